// Numbers from the command line: decimal always, clocks with k, M and Hz.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/shared/number_text.hpp"

namespace {

using pdm::app::parse_decimal;
using pdm::app::parse_hz;
// An empty optional, so rows holding it require the parser to return nothing.
constexpr std::optional<int64_t> refused;

// Leading zeros stay decimal, so "010" is 10 and "08" is 8 rather than octal or an error;
// INT64_MAX is accepted and one more refused, and only a leading minus is allowed around the
// digits.
TEST(NumberText, DecimalOnly) {
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"0", 0},           {"8", 8},     {"010", 10},  {"08", 8},           {"-3", -3},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", refused},
        {"0x10", refused},  {"", refused}, {"-", refused}, {"+5", refused},   {"1e3", refused},
        {" 5", refused},    {"5 ", refused}, {"two", refused},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

// k and M scale by a thousand and a million, with an optional Hz in any case; a fraction must land
// on a whole Hz, so "1.0005k" (1000.5 Hz) is refused, and it needs digits on both sides of the
// point and a suffix after it.
TEST(NumberText, ClocksInWholeHz) {
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"3072000", 3072000}, {"03072000", 3072000}, {"3.072M", 3072000}, {"3.0720M", 3072000},
        {"2048k", 2048000},   {"1.5k", 1500},        {"3.072001M", 3072001}, {"3M", 3000000},
        {"3.0721234M", refused},  // a fraction of a Hz
        {"1.0005k", refused},     {"3.M", refused},  {".5M", refused},   {"3.072", refused},
        {"3.072MHz", 3072000}, {"3072kHz", 3072000}, {"3072000Hz", 3072000}, {"3072000hz", 3072000},
        {"2.048MHZ", 2048000},
        {"3072K", refused},       {"3.072m", refused}, {"0x2EE000", refused}, {"1e6", refused},
        {"3.072e6", refused},     {"Hz", refused},     {"kHz", refused},    {"3.072MHzHz", refused},
        {"3072000 Hz", refused},  {"3.072HzM", refused},
        {"-3072000", refused},    {"", refused},     {"k", refused},     {"9223372036854775M", refused},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hz(c.text), c.value) << c.text;
}

}  // namespace
