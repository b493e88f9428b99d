// Headerless PCM output: the very bytes that a WAV file of the same sample
// format holds in its data chunk.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "test_files.hpp"

namespace {

using namespace bit_streams;
using namespace testing_files;

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// The payload of the "data" chunk, found by walking the chunks after the
// RIFF header (a data size that does not fit, as RF64 writes it, runs to
// the end of the file).
std::string data_chunk(const std::string& wav) {
    for (size_t at = 12; at + 8 <= wav.size();) {
        const uint32_t size = le32(wav, at + 4);
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return "";
}

TEST(RawOutput, IsTheWavDataChunkForEverySampleFormat) {
    temp_dir dir;
    std::mt19937 rng(100);
    struct raw_case {
        const char* sample_format;
        size_t bytes;
    };
    for (const int channels : {1, 3}) {
        // Long runs: the swings overshoot full scale, so the integers saturate too.
        write_file(dir / "in.bin", as_bytes(random_bits(rng, 384 * 400 * static_cast<size_t>(channels), 40000)));
        for (const raw_case c : {raw_case{"s16", 2}, raw_case{"s24", 3}, raw_case{"s32", 4}, raw_case{"f32", 4}}) {
            const std::string name = std::string(c.sample_format) + ", " + std::to_string(channels) + " channels";
            const std::vector<std::string> common = {"-q", "--input-format", "raw-lsb", "--channels",
                                                     std::to_string(channels), "--sample-format", c.sample_format};
            std::vector<std::string> wav = common, raw = common;
            wav.insert(wav.end(), {"--output-format", "wav", dir / "in.bin", dir / "out.wav"});
            raw.insert(raw.end(), {"--output-format", "raw", dir / "in.bin", dir / "out.pcm"});
            ASSERT_EQ(run_pdmdec(wav).status, 0) << name;
            ASSERT_EQ(run_pdmdec(raw).status, 0) << name;
            const std::string pcm = read_file(dir / "out.pcm");
            EXPECT_EQ(pcm.size(), 1200 * static_cast<size_t>(channels) * c.bytes) << name;
            EXPECT_TRUE(pcm == data_chunk(read_file(dir / "out.wav"))) << name;
        }
    }
}

TEST(RawOutput, ChosenByTheRawExtensionUnlessTheFormatIsGiven) {
    temp_dir dir;
    std::mt19937 rng(101);
    write_file(dir / "in.txt", as_text(random_bits(rng, 384 * 20)));
    ASSERT_EQ(run_pdmdec({"--output-format", "raw", dir / "in.txt", dir / "given"}).status, 0);
    ASSERT_EQ(run_pdmdec({dir / "in.txt", dir / "out.raw"}).status, 0);
    ASSERT_EQ(run_pdmdec({dir / "in.txt", dir / "OUT.Raw"}).status, 0);
    ASSERT_EQ(run_pdmdec({"--output-format", "text", dir / "in.txt", dir / "text.raw"}).status, 0);
    ASSERT_EQ(run_pdmdec({dir / "in.txt", dir / "text.txt"}).status, 0);
    EXPECT_EQ(read_file(dir / "given").size(), 60u * 3);  // s24 by default
    EXPECT_EQ(read_file(dir / "out.raw"), read_file(dir / "given"));
    EXPECT_EQ(read_file(dir / "OUT.Raw"), read_file(dir / "given"));
    EXPECT_EQ(read_file(dir / "text.raw"), read_file(dir / "text.txt"));
}

}  // namespace
