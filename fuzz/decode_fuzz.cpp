// The whole decode of an in-memory text against the naive decoder: reader,
// chain in batches of varying size, writer into a memfd, every output byte.
//
// Input: byte 0 picks the reader's buffer size, byte 1 how many blocks each
// chain call takes and what the rest is: either the text itself, or runs of
// bits (the top bit of a byte the value, the rest the length in 16-bit
// steps), written out as text. Runs reach the long stretches of one value
// that drive the output to the 32-bit limits; both forms are capped so that
// each input decodes quickly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filters/chain.hpp"
#include "fuzz/memfd.hpp"
#include "fuzz/scanf_oracle.hpp"
#include "io/text_bit_reader.hpp"
#include "io/text_sample_writer.hpp"
#include "tests/naive_decoder.hpp"

namespace {

constexpr size_t max_text = 1 << 16;
constexpr size_t max_run_bits = 1 << 15;

std::string runs_as_text(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && text.size() < 2 * max_run_bits; ++i) {
        const size_t length = 16 * (size_t{data[i]} % 128 + 1);
        for (size_t n = 0; n < length; ++n) text += data[i] >= 128 ? "1\n" : "0\n";
    }
    return text;
}

std::string decode(const uint8_t* data, size_t size, size_t buffer_size, size_t blocks_per_call) {
    static fuzz_files::memfd input;
    static fuzz_files::memfd output;
    input.load(data, size);
    output.clear();

    pdm::io::text_bit_reader reader(input.fd(), buffer_size);
    pdm::io::text_sample_writer writer(output.fd());
    pdm::chain_state chain{};
    std::vector<uint32_t> words(blocks_per_call * pdm::words_per_block);
    std::vector<float> samples(blocks_per_call * pdm::samples_per_block);
    size_t got;
    do {
        got = reader.read_words(words.data(), words.size());
        const size_t blocks = got / pdm::words_per_block;
        pdm::chain_decode(chain, words.data(), samples.data(), static_cast<int32_t>(blocks));
        if (!writer.write(samples.data(), blocks * pdm::samples_per_block)) __builtin_trap();
    } while (got == words.size());
    if (!writer.flush()) __builtin_trap();
    return output.contents();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > max_text) return 0;
    const size_t buffer_size = data[0] == 0 ? size_t{1} << 16 : data[0];
    const size_t blocks_per_call = 1 + data[1] % 4;
    const bool runs = data[1] >= 128;
    data += 2;
    size -= 2;
    std::string text;
    if (runs) {
        text = runs_as_text(data, size);
        data = reinterpret_cast<const uint8_t*>(text.data());
        size = text.size();
    }

    const std::string got = decode(data, size, buffer_size, blocks_per_call);

    std::string expected;
    char line[32];
    for (long v : naive::decode(fuzz_oracle::scanf_bits(data, size).bits)) {
        std::snprintf(line, sizeof line, "%ld\n", v);
        expected += line;
    }
    if (got != expected) {
        size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
        std::fprintf(stderr, "decoded text differs from the naive decoder's at byte %zu of %zu (naive: %zu)\n", at,
                     got.size(), expected.size());
        std::abort();
    }
    return 0;
}
