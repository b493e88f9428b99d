/*
 * Checks the text bit reader, which reads whitespace-separated decimal integers and keeps each
 * value's parity as one bit, packed 32 to a word with the first value in bit 0. Each text goes to
 * an anonymous temporary file and is read back through the oracle header's parse, at several
 * buffer sizes so values, signs and line ends fall across reads. Expected bits are worked out by
 * hand and checked against fscanf through oracle. The tests also cover how input ends (end of
 * file, not a number, read error), where the stop is reported, and the leftover bits of an
 * incomplete last word.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input/text_bit_reader.hpp"
#include "temp_stream.hpp"
#include "text_reader_oracle.hpp"

namespace {

using pdm::io::input_end;

using text_reader_oracle::oracle;
using text_reader_oracle::parse;
using text_reader_oracle::parsed;

// One case: a text, the bits its values give, and how reading it must end.
struct text_case {
    const char* name;
    std::string text;
    std::vector<int> bits;  // the values' bits, worked out by hand
    input_end end;
    bool glibc_agrees = true;  // fscanf clamps values beyond 64 bits
};

const std::vector<text_case> cases = {
    {"every white space", "1 0\t1\n0\r\n1\v0\f1\r0", {1, 0, 1, 0, 1, 0, 1, 0}, input_end::end_of_file},
    {"signs", "+1 -1 +2 -2 -0 +0 -3", {1, 1, 0, 0, 0, 0, 1}, input_end::end_of_file},
    {"sign needs no space before it", "1-2+3", {1, 0, 1}, input_end::end_of_file},
    {"multi-digit parity is the last digit", "10 11 2147483647 -2147483648 98765", {0, 1, 1, 0, 1}, input_end::end_of_file},
    {"leading zeros", "0001 000 -0007", {1, 0, 1}, input_end::end_of_file},
    {"longer than 32 bits", "4294967297 99999999999999", {1, 1}, input_end::end_of_file},
    {"longer than 64 bits", "123456789012345678901234567890 -99999999999999999999999", {0, 1}, input_end::end_of_file,
     false},
    {"letter ends the input", "1 0 1 x 1 1", {1, 0, 1}, input_end::not_a_number},
    {"sign then space ends it", "1 - 2", {1}, input_end::not_a_number},
    {"double sign ends it", "1 +-1", {1}, input_end::not_a_number},
    {"decimal point ends it", "1.5 1", {1}, input_end::not_a_number},
    {"hex prefix reads 0 then stops", "0x1 1", {0}, input_end::not_a_number},
    {"nul byte ends it", std::string("1 1\0 1", 6), {1, 1}, input_end::not_a_number},
    // fscanf fails to match a sign at the end (it returns 0, not EOF).
    {"trailing sign at end", "1 0 -", {1, 0}, input_end::not_a_number},
    {"trailing white space", "1 0 \n\n\t ", {1, 0}, input_end::end_of_file},
    {"empty", "", {}, input_end::end_of_file},
};

TEST(TextBitReader, TrickyInputsAtEverySplitPoint) {
    for (const auto& c : cases) {
        // Lead with zeros so that the case's values complete the last word.
        const size_t pad = (32 - c.bits.size() % 32) % 32;
        std::string text;
        for (size_t i = 0; i < pad; ++i) text += "0\n";
        text += c.text;
        std::vector<int> expected(pad, 0);
        expected.insert(expected.end(), c.bits.begin(), c.bits.end());
        // When fscanf's clamp changes a huge value's parity, the hand-worked bits are trusted
        // alone.
        if (c.glibc_agrees) {
            ASSERT_EQ(oracle(text), expected) << c.name << ": the hand-worked bits are off";
        }
        // Buffers of 1 to 7 bytes cut numbers, signs and "\r\n" across reads; 4096 holds each text
        // whole.
        for (size_t buffer : {1u, 2u, 3u, 5u, 7u, 64u, 4096u}) {
            const parsed p = parse(text, buffer);
            EXPECT_EQ(p.bits, expected) << c.name << ", buffer " << buffer;
            EXPECT_EQ(p.end, c.end) << c.name << ", buffer " << buffer;
        }
    }
}

// The note names the first byte that begins no number; for a sign without
// its digits that is the sign itself. Offsets and lines counted by hand; the
// buffer sizes put the sign at a buffer's end and the next byte in the next.
TEST(TextBitReader, StopNamesWhereTheTextThatIsNotANumberBegins) {
    const struct {
        const char* name;
        std::string text;
        uint64_t byte, line;
        const char* shown;
    } stops[] = {
        {"a letter", "1 0 1 x", 6, 1, "x"},
        {"a sign before a letter", "1 0 1 -x", 6, 1, "-x"},
        {"a sign before white space", "1 - 2", 2, 1, "- 2"},
        {"a sign before a sign", "1 +-1", 2, 1, "+-1"},
        {"a sign at the end", "1 0 -", 4, 1, "-"},
        {"a sign alone on a line", "1\n0\n+\n1\n", 4, 3, "+"},
        {"a sign alone", "-", 0, 1, "-"},
    };
    for (const auto& c : stops) {
        for (size_t buffer : {1u, 2u, 3u, 5u, 4096u}) {
            const parsed p = parse(c.text, buffer);
            EXPECT_EQ(p.end, input_end::not_a_number) << c.name << ", buffer " << buffer;
            EXPECT_EQ(p.stop_byte, c.byte) << c.name << ", buffer " << buffer;
            EXPECT_EQ(p.stop_line, c.line) << c.name << ", buffer " << buffer;
            // A few bytes from the buffer at hand: a small one cuts them short.
            EXPECT_FALSE(p.stop_text.empty()) << c.name << ", buffer " << buffer;
            // The reported text must be a prefix of the expected one, since a tiny buffer may hold
            // only its first byte.
            EXPECT_EQ(std::string(c.shown).substr(0, p.stop_text.size()), p.stop_text) << c.name << ", buffer " << buffer;
            if (buffer == 4096) {
                EXPECT_EQ(p.stop_text, c.shown) << c.name;
            }
        }
    }
}

// Seventy values fill two words, 64 bits, and the six that remain are not returned as bits.
TEST(TextBitReader, IncompleteLastWordIsDropped) {
    std::string text;
    for (int i = 0; i < 70; ++i) text += i % 3 ? "1\n" : "0\n";
    const parsed p = parse(text, 4096);
    EXPECT_EQ(p.bits.size(), 64u);
    EXPECT_EQ(p.end, input_end::end_of_file);
}

// ... and handed over apart, once the input has ended.
TEST(TextBitReader, LeftoverBitsAreTheIncompleteLastWord) {
    struct {
        std::string text;
        unsigned count;
        uint32_t bits;
    } const cases[] = {
        {"", 0, 0},
        {"1 0 1 x 1", 3, 0b101},                        // the input ends at the letter
        {[] { std::string t; for (int i = 0; i < 32; ++i) t += "1 "; return t; }(), 0, 0},  // one whole word
        {"0 1 1 0 1 1 7", 7, 0b1110110},
    };
    for (const auto& c : cases) {
        std::FILE* f = open_temp_stream();
        std::fwrite(c.text.data(), 1, c.text.size(), f);
        std::fflush(f);
        std::rewind(f);
        pdm::io::text_bit_reader reader(fileno(f));
        uint32_t words[4];
        // A call returning fewer than 4 words means the input has ended; only then is
        // leftover_bits asked.
        while (reader.read_words(words, 4) == 4) {
        }
        // Seeded with junk so that a count of 0 must still clear the bits; for "0 1 1 0 1 1 7" the
        // first value is bit 0, giving 0b1110110.
        uint32_t bits = 0xDEADBEEF;
        EXPECT_EQ(reader.leftover_bits(bits), c.count) << c.text;
        EXPECT_EQ(bits, c.bits) << c.text;
        std::fclose(f);
    }
}

// Random text from a fixed seed: optional signs, up to 18 digits so fscanf never clamps, values
// joined by a sign, and sometimes a letter that must stop the reading.
TEST(TextBitReader, RandomTextMatchesFscanf) {
    std::mt19937 rng(42);
    const std::vector<std::string> spaces = {" ", "\t", "\n", "\r\n", "\v", "\f", "  ", "\n\n"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int values = 20 + static_cast<int>(rng() % 200);
        bool glued = false;  // no white space before this value: it needs a sign
        for (int v = 0; v < values; ++v) {
            const auto kind = rng() % 10;
            // A glued value takes '+' because digits written straight after digits would join the
            // previous number.
            if (kind == 0 || glued) text += "+";
            else if (kind == 1) text += "-";
            const auto digits = kind < 5 ? 1 + rng() % 18 : 1;
            for (size_t d = 0; d < digits; ++d) text += static_cast<char>('0' + rng() % 10);
            glued = rng() % 4 == 0;
            if (!glued) text += spaces[rng() % spaces.size()];
        }
        if (rng() % 3 == 0) text += "abc 1 1 1";
        const std::vector<int> expected = oracle(text);
        // 1 << 20 holds each text in one read, while 1 and 3 split nearly every value.
        for (size_t buffer : {1u, 3u, 16u, 1u << 20}) {
            ASSERT_EQ(parse(text, buffer).bits, expected) << "round " << round << ", buffer " << buffer;
        }
    }
}

TEST(TextBitReader, ReadErrorIsNotEndOfFile) {
    // Descriptor -1 makes the first read fail: no word comes back, and the end is read_error with
    // a nonzero error number, not end_of_file.
    pdm::io::text_bit_reader reader(-1);
    uint32_t word;
    EXPECT_EQ(reader.read_words(&word, 1), 0u);
    EXPECT_EQ(reader.end(), input_end::read_error);
    EXPECT_NE(reader.error_number(), 0);
}

}  // namespace
