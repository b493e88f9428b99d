// Outside text in messages and JSON: readable, bounded, valid.
#include <gtest/gtest.h>

#include <string>

#include "app/shared/message_text.hpp"

namespace {

TEST(MessageText, PrintableEscapesControlAndBrokenBytesAndShortens) {
    const struct {
        std::string in;
        size_t max;
        std::string out;
    } cases[] = {
        {"plain name.txt", 256, "plain name.txt"},
        {"a\nb\tc\x01", 256, "a\\nb\\tc\\x01"},
        {"caf\xc3\xa9", 256, "caf\xc3\xa9"},           // UTF-8 kept
        {"x\xff\xc3", 256, "x\\xff\\xc3"},               // a stray byte, a sequence cut short
        {"\xc0\xaf", 256, "\\xc0\\xaf"},                 // an overlong '/'
        {"\xed\xa0\x80", 256, "\\xed\\xa0\\x80"},        // a surrogate
        {"\x7f", 256, "\\x7f"},
        {"abcdef", 3, "abc... (6 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(pdm::app::printable(c.in, c.max), c.out) << c.in;
}

TEST(MessageText, JsonStringIsValidUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\x01\n", "\"\\u0001\\u000a\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"n\xff.txt", "\"n\\ufffd.txt\""},
        {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},  // four bytes
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(pdm::app::json_string(c.in), c.out) << c.in;
}

}  // namespace
