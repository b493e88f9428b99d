// The whole decode of an in-memory text against the naive decoder: reader,
// chain in batches of varying size, writer into a memfd, every output byte.
//
// Input: byte 0 picks the reader's buffer size, byte 1 how many blocks each
// chain call takes, the rest is the text (capped so that each run is fast).
#include <cstdint>
#include <cstdio>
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

std::string decode(const uint8_t* data, size_t size, size_t buffer_size, size_t blocks_per_call) {
    static fuzz_files::memfd input;
    static fuzz_files::memfd output;
    input.load(data, size);
    output.clear();

    pdm::io::text_bit_reader reader(input.fd(), buffer_size);
    pdm::io::text_sample_writer writer(output.fd(), 64);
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
    data += 2;
    size -= 2;

    const std::string got = decode(data, size, buffer_size, blocks_per_call);

    std::string expected;
    char line[32];
    for (long v : naive::decode(fuzz_oracle::scanf_bits(data, size).bits)) {
        std::snprintf(line, sizeof line, "%ld\n", v);
        expected += line;
    }
    if (got != expected) __builtin_trap();
    return 0;
}
