// split_decimal and place_decimal against snprintf("%d"): every length, both
// signs, both ends of the range, and a few million random values of every
// magnitude, in runs of every size up to the longest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "output/decimal_format.hpp"

namespace {

// Each value through one run of the given length, so that every value also
// takes each lane position of the vector code.
std::vector<std::string> formatted(const std::vector<int32_t>& values, int run) {
    std::vector<std::string> out;
    pdm::io::decimal_digits d;
    for (size_t start = 0; start < values.size(); start += static_cast<size_t>(run)) {
        const int n = static_cast<int>(std::min(values.size() - start, static_cast<size_t>(run)));
        pdm::io::split_decimal(values.data() + start, n, d);
        for (int k = 0; k < n; ++k) {
            char buf[32];
            out.emplace_back(buf, pdm::io::place_decimal(buf, d, k));
        }
    }
    return out;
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
    std::vector<int32_t> values;
    for (int64_t c : cases)
        if (c >= INT32_MIN && c <= INT32_MAX) values.push_back(static_cast<int32_t>(c));
    for (int run : {1, 7, pdm::io::decimal_run}) {
        const std::vector<std::string> got = formatted(values, run);
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(got[i], printed(values[i])) << values[i];
    }
}

TEST(DecimalFormat, RandomValuesOfEveryMagnitudeMatchPrintf) {
    std::mt19937 rng(11);
    std::vector<int32_t> values(3'000'000);
    // A random shift spreads the values over all lengths evenly.
    for (auto& v : values) v = static_cast<int32_t>(rng()) >> (rng() % 32);
    const std::vector<std::string> got = formatted(values, 253);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(got[i], printed(values[i])) << values[i];
}

// The text may be followed by stray bytes, which the writer overwrites with
// the separator at the returned end; never by more than the room it keeps.
TEST(DecimalFormat, StoresNoMoreThanItsRoom) {
    const std::vector<int32_t> values = {0, -7, 12345678, -99999999, 100000000, -1000000000, INT32_MIN, INT32_MAX};
    pdm::io::decimal_digits d;
    pdm::io::split_decimal(values.data(), static_cast<int>(values.size()), d);
    for (int k = 0; k < static_cast<int>(values.size()); ++k) {
        char buf[2 * pdm::io::max_int32_chars];
        std::memset(buf, '#', sizeof buf);
        pdm::io::place_decimal(buf, d, k);
        for (size_t i = pdm::io::max_int32_chars; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << values[static_cast<size_t>(k)];
    }
}

}  // namespace
