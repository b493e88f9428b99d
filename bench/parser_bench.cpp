// The text reader alone: bytes of input per second, for each layout and
// each parser, reading a 16 MB temporary file from the page cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input/text_bit_reader.hpp"

namespace {

using pdm::io::text_parser;

// Indexed by the layout argument 0 to 3, matching the cases of make_text.
const char* const layout_names[] = {"lf", "crlf", "space", "messy"};
// Indexed by the integer value of text_parser, so the order here must follow that enum's values.
const char* const parser_names[] = {"scalar", "portable", "sse2", "avx2"};

// Seed 1 makes the same text every run. Layouts 0 to 2 give one digit and a separator per bit. Any
// other layout signs one value in eight and writes 1 to 8 digits, followed by one of six
// separators.
std::string make_text(int layout, size_t bytes) {
    std::mt19937_64 rng(1);
    const char* const spaces[] = {" ", "\n", "\r\n", "\t", "  ", "\n\n"};
    std::string text;
    // The last value can overshoot by at most a sign, 8 digits and "\r\n" (11 bytes), so 64 extra
    // bytes avoid a regrowth.
    text.reserve(bytes + 64);
    // The loop stops once the size reaches bytes, so the text is at least that long.
    while (text.size() < bytes) {
        const uint64_t r = rng();
        switch (layout) {
            case 0: text += static_cast<char>('0' + (r & 1)); text += '\n'; break;
            case 1: text += static_cast<char>('0' + (r & 1)); text += "\r\n"; break;
            case 2: text += static_cast<char>('0' + (r & 1)); text += ' '; break;
            default:
                if ((r >> 8) % 8 == 0) text += (r & 2) ? '+' : '-';
                for (unsigned d = 0; d <= (r >> 12) % 8; ++d) text += static_cast<char>('0' + (r >> (16 + 4 * d)) % 10);
                text += spaces[(r >> 4) % 6];
        }
    }
    return text;
}

// A temporary file holding the text, removed when the object goes.
struct text_file {
    std::FILE* f;
    size_t size;
    // tmpfile gives a file that is deleted when closed.
    explicit text_file(const std::string& text) : f(std::tmpfile()), size(text.size()) {
        std::fwrite(text.data(), 1, text.size(), f);
        // The flush moves the text from the stdio buffer into the file, so reads through the raw
        // descriptor see all of it.
        std::fflush(f);
    }
    ~text_file() { std::fclose(f); }
};

void parse_text(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    const auto parser = static_cast<text_parser>(state.range(1));
    // Parsers this build or CPU lacks are skipped rather than timed.
    if (!pdm::io::parser_available(parser)) {
        state.SkipWithError("parser not available on this machine");
        return;
    }
    // 16 MiB, built once outside the timed loop.
    text_file file(make_text(layout, 16 << 20));
    std::vector<uint32_t> words(12 * 1024);
    for (auto _ : state) {
        ::lseek(fileno(file.f), 0, SEEK_SET);
        // A new reader per iteration carries no state over from the previous pass.
        pdm::io::text_bit_reader reader(fileno(file.f), 1 << 20);
        reader.use_parser(parser);
        while (reader.read_words(words.data(), words.size()) == words.size()) benchmark::DoNotOptimize(words.data());
    }
    // Each iteration reads the whole file, so its size is the byte count.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size));
    state.SetLabel(std::string(layout_names[layout]) + ", " + parser_names[state.range(1)]);
}

// The block parsers alone on 1 MB of text in memory: no read(2) copy, no
// scalar tail beyond the buffer's last block.
void parse_blocks_in_memory(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    const auto parser = static_cast<text_parser>(state.range(1));
    // The scalar parser has no block form to call.
    if (parser == text_parser::scalar || !pdm::io::parser_available(parser)) {
        state.SkipWithError("no block parser of this kind here");
        return;
    }
    // The portable form is the default; sse2 and avx2 replace it only where PDM_IO_X86_PARSERS is
    // defined.
    pdm::io::detail::block_parser parse = pdm::io::detail::parse_blocks_portable;
#if defined(PDM_IO_X86_PARSERS)
    if (parser == text_parser::sse2) parse = pdm::io::detail::parse_blocks_sse2;
    if (parser == text_parser::avx2) parse = pdm::io::detail::parse_blocks_avx2;
#endif
    const std::string text = make_text(layout, 1 << 20);
    // Room for one bit per text byte, 32 to a word: 1 MiB gives 32769 words. Every value takes at
    // least one byte, so the output cannot run out first.
    std::vector<uint32_t> words(text.size() / 32 + 1);
    size_t consumed = 0;
    for (auto _ : state) {
        // A fresh cursor starts each pass at the beginning of the text and the output.
        pdm::io::detail::parse_cursor c;
        c.in = text.data();
        c.in_end = text.data() + text.size();
        c.out = words.data();
        c.out_end = words.data() + words.size();
        parse(c, true);
        // A block parser may stop short of the end, so only the bytes it consumed are counted.
        consumed = static_cast<size_t>(c.in - text.data());
        benchmark::DoNotOptimize(words.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(consumed));
    state.SetLabel(std::string(layout_names[layout]) + ", " + parser_names[state.range(1)]);
}

void parser_args(benchmark::internal::Benchmark* b) {
    // Four layouts by four parsers give 16 rows per benchmark. Unavailable combinations skip
    // themselves inside the run.
    b->ArgNames({"layout", "parser"});
    for (int layout = 0; layout < 4; ++layout)
        for (auto parser : {text_parser::scalar, text_parser::portable, text_parser::sse2, text_parser::avx2})
            b->Args({layout, static_cast<int64_t>(parser)});
}

// Milliseconds suit a pass over 16 MiB.
BENCHMARK(parse_text)->Apply(parser_args)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_blocks_in_memory)->Apply(parser_args);

}  // namespace
