// Differential fuzzing of the text reader against fscanf("%d"): every parser
// (scalar, and each block parser with and without its shortcuts, where the
// CPU has it) gives the same bits, in complete words and then the leftover
// bits of an incomplete last one, and the same reason for stopping.
//
// Input: byte 0 picks the reader's buffer size (so values straddle refills
// at every offset), byte 1 how many words each read_words call asks for, the
// rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/memfd.hpp"
#include "fuzz/scanf_oracle.hpp"
#include "input/text_bit_reader.hpp"
#include "tests/text_reader_oracle.hpp"

using pdm::io::input_end;

namespace {

struct read_result {
    std::vector<int> bits;
    input_end end;
};

read_result read_all(const fuzz_files::memfd& input, const text_reader_oracle::parser_choice& parser,
                     size_t buffer_size, size_t words_per_call) {
    input.rewind();
    pdm::io::text_bit_reader reader(input.fd(), buffer_size);
    if (!reader.use_parser(parser.parser, parser.fast_layouts)) __builtin_trap();
    read_result r;
    std::vector<uint32_t> words(words_per_call);
    size_t got;
    do {
        got = reader.read_words(words.data(), words.size());
        for (size_t w = 0; w < got; ++w)
            for (unsigned b = 0; b < 32; ++b) r.bits.push_back(static_cast<int>((words[w] >> b) & 1));
    } while (got == words.size());
    uint32_t rest = 0;
    const unsigned leftover = reader.leftover_bits(rest);
    for (unsigned b = 0; b < leftover; ++b) r.bits.push_back(static_cast<int>((rest >> b) & 1));
    r.end = reader.end();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<text_reader_oracle::parser_choice> parsers = text_reader_oracle::available_parsers();
    if (size < 2) return 0;
    const size_t buffer_size = data[0] == 0 ? size_t{1} << 16 : data[0];
    const size_t words_per_call = 1 + data[1] % 8;
    data += 2;
    size -= 2;

    static fuzz_files::memfd input;
    input.load(data, size);
    const fuzz_oracle::scanned expected = fuzz_oracle::scanf_bits(data, size);
    const input_end want = expected.end == fuzz_oracle::scan_end::end_of_file ? input_end::end_of_file
                                                                               : input_end::not_a_number;

    for (const auto& parser : parsers) {
        const read_result got = read_all(input, parser, buffer_size, words_per_call);
        if (got.bits != expected.bits) {
            size_t at = 0;
            while (at < got.bits.size() && at < expected.bits.size() && got.bits[at] == expected.bits[at]) ++at;
            std::fprintf(stderr, "%s parser: %zu bits, fscanf: %zu; first difference at bit %zu\n", parser.name,
                         got.bits.size(), expected.bits.size(), at);
            std::abort();
        }
        if (got.end != want) {
            std::fprintf(stderr, "the %s parser and fscanf stopped for different reasons\n", parser.name);
            std::abort();
        }
    }
    return 0;
}
