/*
 * Derives from a chain configuration every width, shift and rounding choice a generated design
 * needs, plus the list of half-band multiplies, and spells the small Verilog expressions the
 * generators repeat. make_design_plan takes the fixed-point plan from chain_fixed_plan, copies and
 * clamps its numbers and calls halfband_steps. The operand and product widths are set last because
 * they depend on whether any step pre-adds a pair.
 */
#include "gateware/design_plan.hpp"

#include <algorithm>

namespace pdm::gateware {

// Returns the smallest width, never below 1, with 2^bits >= n: n = 5 gives 3, n = 8 gives 3, n = 9
// gives 4, and n of 0 or 1 gives 1.
int bits_for(int n) {
    int bits = 1;
    while ((1 << bits) < n) ++bits;
    return bits;
}

std::string sign_extend(const std::string& name, int bits, int to) {
    // There is no narrowing: a to at or below bits returns the name untouched.
    if (to <= bits) return name;
    // For name x, bits 4 and to 6 this gives {{2{x[3]}}, x}.
    return std::string("{{") + std::to_string(to - bits) + "{" + name + "[" + std::to_string(bits - 1) + "]}}, " + name + "}";
}

std::string rounding_bias(rounding round, const std::string& name, int shift, int width) {
    const std::string w = std::to_string(width);
    if (shift <= 0 || round == rounding::truncate) return w + "'d0";
    // half is 2^(shift-1) as a width-bit literal, e.g. shift 3 and width 10 give 10'd4.
    const std::string half = w + "'d" + std::to_string(uint64_t{1} << (shift - 1));
    if (round == rounding::half_up) return half;
    // Half-even adds 2^(s-1) - 1 plus name[shift], the lowest kept bit; with shift 3 that is 3 +
    // x[3], so a tie rounds up only when the kept value is odd.
    return std::string("(") + half + " - " + w + "'d1 + {" + std::to_string(width - 1) + "'d0, " + name + "[" +
           std::to_string(shift) + "]})";
}

std::string saturate_to(const std::string& in, int in_bits, const std::string& out, int out_bits,
                        const std::string& flag, const std::string& indent) {
    if (in_bits <= out_bits) return indent + out + " <= " + sign_extend(in, in_bits, out_bits) + ";\n";
    // These are the bits from the sign down to bit out_bits-1; all ones or all zeros means the
    // value fits out_bits signed, e.g. in_bits 10 and out_bits 8 test in[9:7].
    const std::string top = in + "[" + std::to_string(in_bits - 1) + ":" + std::to_string(out_bits - 1) + "]";
    const std::string o1 = std::to_string(out_bits - 1);
    return indent + "if (&" + top + " || ~|" + top + ") begin\n" +                                  //
           indent + "    " + out + " <= " + in + "[" + o1 + ":0];\n" +                                //
           indent + "end else begin\n" +                                                             //
           indent + "    " + out + " <= " + in + "[" + std::to_string(in_bits - 1) + "] ? {1'b1, {" + o1 +
           "{1'b0}}} : {1'b0, {" + o1 + "{1'b1}}};\n" +  //
           indent + "    " + flag + " <= 1'b1;\n" +      //
           indent + "end\n";
}

std::vector<fir_step> halfband_steps(const fixed_point_plan& plan, bool paired) {
    const int taps = static_cast<int>(halfband_taps);
    std::vector<fir_step> steps;
    for (int k = 0; k < taps; ++k) {
        const int64_t q = plan.halfband.q[k];
        if (q == 0) continue;
        const int mirror = taps - 1 - k;
        if (paired && k > mirror) break;  // the mirror's product is already taken
        // back_a = taps - k counts places back from input 2j, so k = 0 is the oldest tap. A paired
        // step also reads back_b = taps - mirror, while the centre tap or an unpaired step gets
        // back_b 0, meaning none.
        const bool pair = paired && k < mirror;
        steps.push_back({taps - k, pair ? taps - mirror : 0, q});
    }
    return steps;
}

design_plan make_design_plan(const chain_config& config, const design_options& options) {
    const fixed_point_plan fp = chain_fixed_plan(config);
    design_plan p{};
    p.channels = options.channels;
    p.module = options.module;
    p.ratio = config.decimation / 2;
    p.cic_width = fp.cic_width;
    p.cic_shift = fp.cic_shift;
    p.cic_out = fp.cic_width - fp.cic_shift;
    p.coeff_bits = std::clamp(config.fixed.coeff_bits, 4, 24);
    p.acc_bits = config.fixed.acc_bits;
    p.acc_saturate = config.fixed.acc_saturate;
    p.hb_shift = fp.halfband.shift;
    p.out_bits = config.fixed.output_bits;
    p.round = config.fixed.round;
    p.highpass = config.highpass;
    p.invert = config.invert;
    p.dc_fraction = config.fixed.dc_fraction_bits;
    p.dc_bits = p.out_bits + p.dc_fraction + 2;
    // Pairs are pre-added only when the accumulator wraps rather than saturates.
    p.steps = halfband_steps(fp, !p.acc_saturate);
    const bool pairs = std::any_of(p.steps.begin(), p.steps.end(), [](const fir_step& s) { return s.back_b != 0; });
    // A pre-added pair is the sum of two cic_out-bit values and needs one more bit.
    p.operand_bits = p.cic_out + (pairs ? 1 : 0);
    p.product_bits = p.operand_bits + p.coeff_bits;
    return p;
}

}  // namespace pdm::gateware
