// The flat chain's tables as docs/chain.md gives them, read from the page
// itself, and its CIC in the page's convolution form: what the tests that
// rebuild the flat chain from its definition share.
#pragma once

#include <bit>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.hpp"

namespace flat_page {

// The page's tables: the half-bands' b_k and w_k, the compensator's rows.
struct tables {
    std::vector<double> b, w;
    std::map<int, std::vector<double>> e;  // D -> e_0 .. e_4
};

inline double float_of(const std::string& hex) {
    return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(std::stoul(hex, nullptr, 16))));
}

inline tables read_tables() {
    std::ifstream in(std::string(PDMDEC_SOURCE_DIR) + "/docs/chain.md");
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    text = text.substr(text.find("## The flat chain, to the bit"));
    text = text.substr(0, text.find("\n## "));
    tables t;
    std::vector<double>* into = nullptr;
    std::istringstream lines(text);
    const std::regex coefficient(R"(^\| \d+ \| (0x[0-9A-F]{8}) \|)");
    const std::regex row(R"(^\| (\d+) \| (0x[0-9A-F]{8}) \| (0x[0-9A-F]{8}) \| (0x[0-9A-F]{8}) \| (0x[0-9A-F]{8}) \| (0x[0-9A-F]{8}) \|$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.starts_with("| k | b_k")) into = &t.b;
        if (line.starts_with("| k | w_k")) into = &t.w;
        if (std::regex_search(line, m, row)) {
            for (int j = 2; j <= 6; ++j) t.e[std::stoi(m[1])].push_back(float_of(m[j]));
        } else if (into != nullptr && std::regex_search(line, m, coefficient)) {
            into->push_back(float_of(m[1]));
        }
    }
    return t;
}

// v[m] = the sum over k of g[k] * x[mR + R - 6 - k], g the coefficients of
// (1 + z^-1 + ... + z^-(R-1))^6, x[n] = +1 for a clear bit and -1 for a set
// one (0 before the first); negated with invert. One value per R bits.
template <typename Bits>
std::vector<int32_t> cic6_values(const Bits& bits, int r, bool invert) {
    std::vector<int64_t> g{1};
    for (int stage = 0; stage < 6; ++stage) {
        std::vector<int64_t> next(g.size() + static_cast<size_t>(r) - 1, 0);
        for (size_t i = 0; i < g.size(); ++i)
            for (int k = 0; k < r; ++k) next[i + static_cast<size_t>(k)] += g[i];
        g = next;
    }
    std::vector<int32_t> v;
    for (size_t m = 0; m < bits.size() / static_cast<size_t>(r); ++m) {
        int64_t sum = 0;
        for (size_t k = 0; k < g.size(); ++k) {
            const long n = static_cast<long>(m * static_cast<size_t>(r)) + r - 6 - static_cast<long>(k);
            if (n >= 0) sum += g[k] * (bits[static_cast<size_t>(n)] ? -1 : 1);
        }
        v.push_back(static_cast<int32_t>(invert ? -sum : sum));
    }
    return v;
}

}  // namespace flat_page
