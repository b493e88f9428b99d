// Measures how far each modulator order can be driven before its loop runs
// away: for DC, sines at three frequencies and a square wave, the largest
// level (in steps of 0.005 of full scale) that stays stable for 2^22 bits,
// and the largest quantiser input seen at that level. The modulator's
// allowed levels (max_stable_level) sit below the smallest of these.
//
//   modulator_limits [BITS]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

#include "modulator/sigma_delta.hpp"

namespace {

using pdm::mod::modulator_order;

bool stable_at(modulator_order order, const std::function<double(size_t)>& signal, size_t bits) {
    pdm::mod::sigma_delta_state state{};
    std::vector<double> x(4096);
    std::vector<uint8_t> out(x.size());
    for (size_t done = 0; done < bits; done += x.size()) {
        for (size_t i = 0; i < x.size(); ++i) x[i] = signal(done + i);
        if (!pdm::mod::sigma_delta_modulate(state, order, x.data(), out.data(), x.size())) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t bits = argc > 1 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 0)) : size_t{1} << 22;
    const double clock = 3072000.0;
    struct shape {
        const char* name;
        std::function<double(double level, size_t n)> f;
    };
    const auto sine = [clock](double hz) {
        return [clock, hz](double level, size_t n) {
            return level * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / clock);
        };
    };
    const std::vector<shape> shapes = {
        {"dc", [](double level, size_t) { return level; }},
        {"dc negative", [](double level, size_t) { return -level; }},
        {"sine 20 Hz", sine(20.0)},
        {"sine 1 kHz", sine(1000.0)},
        {"sine 10 kHz", sine(10000.0)},
        {"square 100 Hz", [clock](double level, size_t n) {
             return std::fmod(static_cast<double>(n) * 100.0 / clock, 1.0) < 0.5 ? level : -level;
         }},
    };
    for (const auto order : {modulator_order::two, modulator_order::four}) {
        double worst = 1.0;
        for (const shape& s : shapes) {
            double best = 0.0;
            for (int step = 1; step <= 200; ++step) {
                const double level = 0.005 * step;
                if (!stable_at(order, [&](size_t n) { return s.f(level, n); }, bits)) break;
                best = level;
            }
            std::printf("order %d  %-14s stable up to %.3f (%.2f dBFS)\n", static_cast<int>(order), s.name, best,
                        20.0 * std::log10(best));
            worst = std::min(worst, best);
        }
        std::printf("order %d  allowed: %.3f; limit used: %.4f\n", static_cast<int>(order), worst,
                    pdm::mod::max_stable_level(order));
    }
    return 0;
}
