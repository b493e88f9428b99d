// The numbers a generated design is built from, derived once from the
// chain's configuration, and small helpers that spell Verilog expressions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filters/chain.hpp"
#include "gateware/verilog_chain.hpp"

namespace pdm::gateware {

struct design_plan {
    int channels;
    std::string module;
    int ratio;          // the CIC's decimation R = D / 2
    int cic_width;      // G: holds +-R^5 exactly, so the integrators may wrap
    int cic_shift;      // S: the CIC's output is v >> S
    int cic_out;        // G - S bits
    int coeff_bits;     // B
    int acc_bits;       // A
    bool acc_saturate;
    int hb_shift;       // T
    int out_bits;       // O
    rounding round;
    bool highpass;
    bool invert;
    int dc_fraction;    // F
    int dc_bits;        // O + F + 2: the DC blocker's register
    std::vector<fir_step> steps;
    int operand_bits;   // the multiplier's data input: the CIC's width, plus one when pairs are pre-added
    int product_bits;   // operand_bits + B
};

design_plan make_design_plan(const chain_config& config, const design_options& options);

// A number in the Verilog text, and a vector's range "[bits-1:0]".
inline std::string n(int64_t v) { return std::to_string(v); }
inline std::string range(int bits) { return std::string("[") + n(bits - 1) + ":0]"; }

// Bits to count 0 .. n - 1 (at least 1).
int bits_for(int n);

// "{{N{x[M]}}, x}": `name` (`bits` wide) sign-extended to `to` bits.
std::string sign_extend(const std::string& name, int bits, int to);

// The constant a rounding adds before `shift` low bits of `name` (its
// A-bit value sign-extended by one bit) are dropped, as a Verilog
// expression of `width` bits: 0 to truncate, 2^(s-1) for half-up,
// 2^(s-1) - 1 + the kept value's low bit for half-even (floor then gives
// the nearest, ties to even).
std::string rounding_bias(rounding round, const std::string& name, int shift, int width);

// Verilog that sets `out` (`out_bits`) to `in` (`in_bits`, signed) held to
// out_bits, and raises `flag` when it clamps; for use inside an always block.
std::string saturate_to(const std::string& in, int in_bits, const std::string& out, int out_bits,
                        const std::string& flag, const std::string& indent);

}  // namespace pdm::gateware
