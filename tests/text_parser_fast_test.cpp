// Every parser against fscanf("%d"): the block parsers with and without their
// one-digit shortcuts, at every alignment of the text to their 64-byte
// blocks and at every split of a value between two reads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "input/text_bit_reader.hpp"
#include "text_reader_oracle.hpp"

namespace {

using pdm::io::input_end;
using text_reader_oracle::available_parsers;
using text_reader_oracle::oracle;
using text_reader_oracle::parsed;
using text_reader_oracle::parser_choice;

// Reads the text with the given parser, `words_per_call` words at a time.
parsed parse(const std::string& text, const parser_choice& p, size_t buffer_size, size_t words_per_call = 1000) {
    return text_reader_oracle::parse(text, buffer_size, words_per_call, &p);
}

// Values in the layouts real files have, and in messy ones.
enum class layout { lf, crlf, space, tab, mixed_single, messy };

std::string make_text(layout l, size_t values, std::mt19937& rng) {
    const char* seps[] = {"\n", "\r\n", " ", "\t", "\v", "\f", "\r", "  ", " \n", "\n\n"};
    std::string text;
    bool glued = false;  // a sign already starts this value
    for (size_t v = 0; v < values; ++v) {
        switch (l) {
            case layout::lf: text += static_cast<char>('0' + rng() % 2); text += '\n'; break;
            case layout::crlf: text += static_cast<char>('0' + rng() % 2); text += "\r\n"; break;
            case layout::space: text += static_cast<char>('0' + rng() % 2); text += ' '; break;
            case layout::tab: text += static_cast<char>('0' + rng() % 10); text += '\t'; break;
            case layout::mixed_single:
                text += static_cast<char>('0' + rng() % 10);
                text += seps[rng() % 4];
                break;
            case layout::messy: {
                const auto kind = glued ? 7 : rng() % 8;
                if (kind == 0) text += '+';
                if (kind == 1) text += '-';
                const auto digits = kind < 4 ? 1 + rng() % 18 : 1;  // glibc clamps beyond 64 bits
                for (size_t d = 0; d < digits; ++d) text += static_cast<char>('0' + rng() % 10);
                // A sign may follow digits directly: it starts the next value.
                glued = rng() % 6 == 0 && v + 1 < values;
                if (glued) text += rng() % 2 ? '+' : '-';
                else text += seps[rng() % std::size(seps)];
                break;
            }
        }
    }
    return text;
}

// Text that ends the input, in the middle of a stream, or that tests the
// edges of a value.
const std::vector<std::string> tails = {
    "",           "x 1 1 1",      "1x 1",       "+ 1 1",      "- 1",          "+-1 1",  "1+",  "1 -",
    "12345678901234567890123456789 1", "1.5 1",  "0x1 1", std::string("1\0 1", 4), "\xff 1",  "1-2+3-4",
    "   \r\n\t\v\f", "9",           "+9",         "-",          "1\n+",         "7\r\n",  "#",   "1\n\n\n\n",
};

// Every parser gives fscanf's bits and the scalar parser's end, over each
// layout followed by each tail, at every alignment to the blocks.
TEST(TextParserPaths, LayoutsAndTailsAtEveryAlignment) {
    std::mt19937 rng(7);
    const auto parsers = available_parsers();
    for (layout l : {layout::lf, layout::crlf, layout::space, layout::tab, layout::mixed_single, layout::messy}) {
        const std::string body = make_text(l, 300, rng);
        for (const std::string& tail : tails) {
            for (size_t shift = 0; shift < 65; shift += (l == layout::lf ? 1 : 5)) {
                const std::string text = std::string(shift, ' ') + body + tail;
                const std::vector<int> expected = oracle(text);
                const parsed reference = parse(text, parsers[0], 4096);
                ASSERT_EQ(reference.bits, expected) << "layout " << static_cast<int>(l) << ", tail '" << tail << "'";
                for (const auto& p : parsers)
                    ASSERT_EQ(parse(text, p, 4096), reference)
                        << p.name << ", layout " << static_cast<int>(l) << ", tail '" << tail << "', shift " << shift;
            }
        }
    }
}

// One byte changed in a clean layout must stop or divert every shortcut at
// exactly that byte, whatever the byte: near-misses of the separator, signs,
// a second digit, other white space.
TEST(TextParserPaths, OneByteChangedInACleanLayout) {
    std::mt19937 rng(3);
    const auto parsers = available_parsers();
    const char replacements[] = {'!', '\x0E', '\x0B', '\x0C', '\x08', 'x', '\0', '+', '-', ' ', '\n', '\r', '\t', '5', '/', ':'};
    for (layout l : {layout::lf, layout::crlf, layout::space, layout::tab}) {
        const std::string body = make_text(l, 400, rng);
        for (int trial = 0; trial < 60; ++trial) {
            std::string text = body;
            text[64 + rng() % 600] = replacements[rng() % std::size(replacements)];
            const std::vector<int> expected = oracle(text);
            for (const auto& p : parsers) {
                const parsed got = parse(text, p, 4096);
                ASSERT_EQ(got.bits, expected) << p.name << ", layout " << static_cast<int>(l) << ", trial " << trial;
                ASSERT_EQ(got, parse(text, parsers[0], 4096)) << p.name << ", layout " << static_cast<int>(l);
            }
        }
    }
}

// Layouts change from one stretch to the next, as when files are joined.
TEST(TextParserPaths, RandomMixturesMatchFscanf) {
    std::mt19937 rng(2024);
    const auto parsers = available_parsers();
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int stretches = 1 + static_cast<int>(rng() % 6);
        for (int s = 0; s < stretches; ++s)
            text += make_text(static_cast<layout>(rng() % 6), 1 + rng() % 400, rng);
        if (rng() % 4 == 0) text += tails[rng() % tails.size()];
        const std::vector<int> expected = oracle(text);
        const parsed reference = parse(text, parsers[0], 1 << 16);
        ASSERT_EQ(reference.bits, expected) << "round " << round;
        for (const auto& p : parsers) {
            for (size_t buffer : {size_t{97}, size_t{1} << 16})
                ASSERT_EQ(parse(text, p, buffer, 1 + rng() % 40), reference)
                    << p.name << ", round " << round << ", buffer " << buffer;
        }
    }
}

// With every buffer size up to a few blocks, each value, sign and line end
// is split between two reads somewhere, and the block parsers start at
// every offset of a read.
TEST(TextParserPaths, EverySplitBetweenReads) {
    std::mt19937 rng(11);
    std::string text = make_text(layout::lf, 100, rng) + make_text(layout::crlf, 80, rng) +
                       make_text(layout::messy, 120, rng) + " -1234567890123 +00000000000000000000001 7-3+5\n" +
                       make_text(layout::lf, 100, rng);
    const std::vector<int> expected = oracle(text);
    for (const auto& p : available_parsers()) {
        for (size_t buffer = 1; buffer <= 200; ++buffer) {
            const parsed got = parse(text, p, buffer, 3);
            ASSERT_EQ(got.bits, expected) << p.name << ", buffer " << buffer;
            ASSERT_EQ(got.end, input_end::end_of_file) << p.name << ", buffer " << buffer;
        }
    }
}

// Bits parsed ahead of a full word array wait for the next call, and the
// end is reported only once the words before it have been handed out.
TEST(TextParserPaths, OneWordAtATime) {
    std::mt19937 rng(5);
    const std::string text = make_text(layout::lf, 64 * 10, rng) + "5x";  // the 5 is bit 641
    const std::vector<int> expected = oracle(text);
    for (const auto& p : available_parsers()) {
        const parsed got = parse(text, p, 1 << 16, 1);
        EXPECT_EQ(got.bits, expected) << p.name;
        EXPECT_EQ(got.end, input_end::not_a_number) << p.name;
    }
}

}  // namespace
