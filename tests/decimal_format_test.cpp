// format_int32 against snprintf("%d"): every length, both signs, both ends
// of the range, and a few million random values of every magnitude.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/decimal_format.hpp"

namespace {

std::string formatted(int32_t v) {
    char buf[32];
    char* end = pdm::io::format_int32(buf, v);
    return std::string(buf, end);
}

std::string printed(int32_t v) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v));
    return std::string(buf, static_cast<size_t>(n));
}

TEST(DecimalFormat, BoundariesMatchPrintf) {
    std::vector<int64_t> cases = {0, 1, 9, 10, 99, 100, INT32_MAX, INT32_MIN, int64_t{INT32_MIN} + 1};
    for (int64_t p = 10; p <= INT32_MAX; p *= 10) {
        // Where the digit count changes, which includes the change to the
        // eight-digit split and to two leading digits.
        for (int64_t d : {-1, 0, 1}) cases.push_back(p + d);
    }
    for (int64_t c : std::vector<int64_t>(cases)) cases.push_back(-c);
    for (int64_t c : cases) {
        if (c < INT32_MIN || c > INT32_MAX) continue;
        const auto v = static_cast<int32_t>(c);
        EXPECT_EQ(formatted(v), printed(v)) << c;
    }
}

TEST(DecimalFormat, RandomValuesOfEveryMagnitudeMatchPrintf) {
    std::mt19937 rng(11);
    for (int i = 0; i < 3'000'000; ++i) {
        // A random shift spreads the values over all lengths evenly.
        const auto v = static_cast<int32_t>(rng()) >> (rng() % 32);
        ASSERT_EQ(formatted(v), printed(v)) << v;
    }
}

// The formatter may store past the end of the number: never past its room,
// and the bytes it leaves there do not matter to the writer, which puts
// the separator at the returned end.
TEST(DecimalFormat, StoresNoMoreThanItsRoom) {
    for (int32_t v : {0, -7, 12345678, -99999999, 100000000, -1000000000, INT32_MIN, INT32_MAX}) {
        char buf[2 * pdm::io::max_int32_chars];
        std::memset(buf, '#', sizeof buf);
        pdm::io::format_int32(buf, v);
        for (size_t i = pdm::io::max_int32_chars; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << v;
    }
}

}  // namespace
