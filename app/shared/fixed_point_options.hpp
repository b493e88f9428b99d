// The fixed-point arithmetic's options, read the same way by pdmdec and
// pdmgen: --arithmetic fixed and the widths and roundings of its stages.
#pragma once

#include <iosfwd>
#include <string>

#include "filters/chain.hpp"

// CLI11 itself only where the options are read: it is slow to compile.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace pdm::app {

struct fixed_point_options {
    std::string chain = "default", arithmetic = "float", overflow = "wrap", round = "half-even";
    CLI::Option* arithmetic_option = nullptr;
    CLI::Option* chain_option = nullptr;
    CLI::Option* detail[7] = {};  // the options that mean something only in fixed point
};

// Adds --chain and the fixed-point options to `app`; the widths go straight
// to chain.fixed. With `out`, --print-coefficients writes the chain's
// coefficients there and ends the run (add it after the other options).
void add_fixed_point_options(CLI::App& app, chain_config& chain, fixed_point_options& words, std::ostream* out);

// Whether --chain was given.
bool chain_given(const fixed_point_options& words);

// Sets chain.chain, chain.arith, the overflow and the rounding from the words; a message
// when a fixed-point detail is given without --arithmetic fixed, else "".
std::string apply_fixed_point_options(const fixed_point_options& words, chain_config& chain);

// The integer coefficients for `bits` bits, one per line, h[0] first.
std::string coefficient_table(int bits);
// The flat chain's filters for a configuration, each headed by a line
// "# NAME: N taps", then its taps one per line, h[0] first: the floats in
// C99 hex (exact), or in fixed point the integer taps.
std::string flat_coefficient_table(const chain_config& chain);

}  // namespace pdm::app
