// The fixed-point chain as synthesizable Verilog-2005, and a test bench
// for it: one implementation of filters/'s fixed-point arithmetic, checked
// against pdmdec's taps value for value (tools/gateware-check.sh).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filters/chain.hpp"

namespace pdm::gateware {

struct design_options {
    int channels = 1;  // 1, or 2: the second microphone's bits on the other clock edge
    std::string module = "pdm_chain";
};

// Null when the design can be made, otherwise why not: the chain must be the
// fixed-point one, with one or two channels and a module name that is a
// Verilog identifier.
const char* design_problem(const chain_config& config, const design_options& options);

// One multiply of a time-multiplexed FIR: the coefficient times the sum of
// the inputs `back_a` and `back_b` places before the newest one (back_b 0:
// the product has one input). Output m of a filter of L taps reads the
// window x[2m + k - L], k = 0 .. L-1, so tap k is 2m - (L - k) back from
// input 2m.
struct fir_step {
    int back_a;
    int back_b;
    int64_t coefficient;
};

// The half-band's multiplies. `paired`: the symmetric taps share one
// multiply of their pre-added inputs (exact for a wrapping accumulator,
// whose sum is the same in any order); otherwise one multiply per non-zero
// tap in the model's order, as a saturating accumulator needs.
std::vector<fir_step> halfband_steps(const fixed_point_plan& plan, bool paired);

// The design: a module with a system clock, a synchronous reset, a strobe
// per PDM bit and channel, the data line; each stage's valid and data, and
// sticky overflow flags. Generated for exactly this configuration.
std::string chain_verilog(const chain_config& config, const design_options& options);

// A Verilog-2005 test bench that reads a pdmgen text stimulus
// (+stimulus=FILE), drives the design one bit every +spacing=N clocks, and
// writes each channel's stages in hex (+dump=PREFIX: PREFIX.hex, or
// PREFIX_c0.hex and PREFIX_c1.hex), with the column names of pdmdec's
// `--tap all`.
std::string testbench_verilog(const chain_config& config, const design_options& options);

}  // namespace pdm::gateware
