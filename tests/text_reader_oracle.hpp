// Reading text through the reader under test, and through fscanf.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/text_bit_reader.hpp"
#include "naive_decoder.hpp"
#include "temp_stream.hpp"

namespace text_reader_oracle {

// A parser to force, named for the failure messages.
struct parser_choice {
    pdm::io::text_parser parser;
    bool fast_layouts;
    const char* name;
};

// Every parser this build and CPU can run, each block parser with and
// without its one-digit shortcuts; the scalar parser first.
inline std::vector<parser_choice> available_parsers() {
    const parser_choice all[] = {
        {pdm::io::text_parser::scalar, false, "scalar"},
        {pdm::io::text_parser::portable, false, "portable general"},
        {pdm::io::text_parser::portable, true, "portable"},
        {pdm::io::text_parser::sse2, false, "sse2 general"},
        {pdm::io::text_parser::sse2, true, "sse2"},
        {pdm::io::text_parser::avx2, false, "avx2 general"},
        {pdm::io::text_parser::avx2, true, "avx2"},
    };
    std::vector<parser_choice> found;
    for (const auto& p : all)
        if (pdm::io::parser_available(p.parser)) found.push_back(p);
    return found;
}

struct parsed {
    std::vector<int> bits;  // of all complete words
    pdm::io::input_end end;
    uint64_t stop_byte = 0, stop_line = 0;  // where text that is not a number begins
    std::string stop_text;                  // its first bytes, as many as the buffer at hand holds
    // The same whatever the parser and the buffer: all but the shown text.
    bool operator==(const parsed& o) const {
        return bits == o.bits && end == o.end && stop_byte == o.stop_byte && stop_line == o.stop_line;
    }
};

// Reads `text` from a temporary file through a reader with the given buffer
// size, `words_per_call` words at a time, with the reader's own choice of
// parser unless one is given.
inline parsed parse(const std::string& text, size_t buffer_size, size_t words_per_call = 7,
                    const parser_choice* choice = nullptr) {
    std::FILE* f = open_temp_stream();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    std::rewind(f);
    pdm::io::text_bit_reader reader(fileno(f), buffer_size);
    if (choice != nullptr && !reader.use_parser(choice->parser, choice->fast_layouts)) std::abort();
    parsed result;
    std::vector<uint32_t> words(words_per_call);
    size_t got;
    do {
        got = reader.read_words(words.data(), words.size());
        for (size_t w = 0; w < got; ++w)
            for (int b = 0; b < 32; ++b) result.bits.push_back((words[w] >> b) & 1);
    } while (got == words.size());
    result.end = reader.end();
    result.stop_byte = reader.stop().byte;
    result.stop_line = reader.stop().line;
    result.stop_text = reader.stop().text;
    std::fclose(f);
    return result;
}

// fscanf over the same text, complete words only.
inline std::vector<int> oracle(const std::string& text) {
    std::FILE* f = open_temp_stream();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    std::vector<int> bits = naive::scan_bits(f);
    std::fclose(f);
    bits.resize(bits.size() / 32 * 32);
    return bits;
}

}  // namespace text_reader_oracle
