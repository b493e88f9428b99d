// The sample writer's lines against printf("%d\n") of the truncated,
// clamped value, for every digit count, both signs and the clamps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "naive_decoder.hpp"
#include "output/text_sample_writer.hpp"
#include "temp_stream.hpp"

namespace {

// Writes samples to an anonymous temporary file through a writer with the given buffer size, then
// reads the whole file back; flush must come before the rewind so buffered lines reach the file.
std::string written(const std::vector<float>& samples, size_t buffer_size) {
    std::FILE* f = open_temp_stream();
    pdm::io::text_sample_writer writer(fileno(f), 1, buffer_size);
    EXPECT_TRUE(writer.write(samples.data(), samples.size()));
    EXPECT_TRUE(writer.flush());
    std::rewind(f);
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    std::fclose(f);
    return text;
}

TEST(TextSampleWriter, LinesMatchPrintf) {
    // Signed zeros, fractions that truncate toward zero, values at and past the 32-bit limits, and
    // the infinities.
    std::vector<float> samples = {0.0f, -0.0f, 0.75f, -0.75f, 2147483648.0f, 3e9f, -2147483648.0f, -3e9f,
                                  2147483520.0f, -2147483520.0f, INFINITY, -INFINITY};
    // For each power of ten from 1 to 1e9, the values one below, at, one above and 4.2 times it,
    // with both signs, give every digit count.
    for (double power = 1; power <= 1e9; power *= 10)
        for (double v : {power - 1, power, power + 1, 4.2 * power})
            for (double sign : {1.0, -1.0}) samples.push_back(static_cast<float>(sign * v));
    std::mt19937 rng(4);
    for (int n = 0; n < 5000; ++n)
        samples.push_back(static_cast<float>(static_cast<int32_t>(rng())) / static_cast<float>(1u << (rng() % 31)));
    std::string expected;
    for (float s : samples) {
        char line[32];
        std::snprintf(line, sizeof line, "%ld\n", naive::to_line_value(s));
        expected += line;
    }
    // A 1-byte buffer forces a write at almost every byte, 40 bytes cuts lines apart, and 65536
    // holds everything.
    for (size_t buffer : {size_t{1}, size_t{40}, size_t{1} << 16}) EXPECT_EQ(written(samples, buffer), expected) << buffer;
}

}  // namespace
