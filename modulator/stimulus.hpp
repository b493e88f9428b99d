// One channel's stimulus: a test signal through the sigma-delta modulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modulator/sigma_delta.hpp"
#include "modulator/signal.hpp"

namespace pdm::mod {

// Why the modulator of this order cannot make this signal (a level past what
// it keeps stable, an overload that never passes full scale, a frequency
// beyond half the clock); empty when it can.
std::string check_signal(const signal_spec& spec, modulator_order order, double clock_hz);

class channel_stimulus {
public:
    channel_stimulus(const signal_spec& spec, modulator_order order, double clock_hz, int64_t total_clocks,
                     uint64_t seed);
    // Writes the next `count` bits, 0 clear and 1 set. Returns false if the
    // loop ran away (never for a signal that check_signal accepts).
    bool next(uint8_t* bits, size_t count);

private:
    signal_spec spec_;
    modulator_order order_;
    signal_generator signal_;
    sigma_delta_state state_{};
    std::vector<double> samples_;
};

}  // namespace pdm::mod
