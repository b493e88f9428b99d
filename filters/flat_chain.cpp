/*
 * Turns the flat chain's stored single-precision bit patterns into filter designs once at load
 * time, derives the fixed-point plan from the configured widths, and runs blocks of the chain in
 * float or in integers. Both block runners take one path: the sixth-order CIC by R = D/4 yields 12
 * integers a block, negated with invert, which are scaled to float or shifted right by S. They
 * then pass through half-band 1 and half-band 2, each halving the rate, and through the
 * compensator at the output rate. Each filter keeps its own history in flat_state, the float and
 * fixed ones apart, so successive calls continue one stream. A plan's compensator taps and final
 * shift hold for one decimation, which flat_fixed_blocks must also be given.
 */
#include "filters/flat_chain.hpp"

#include <array>
#include <bit>
#include <algorithm>
#include <cmath>

namespace pdm {
namespace {

// The block runners' stack buffers hold this many blocks, so n must not exceed 256.
constexpr int max_blocks = 256;  // per call: the chain's chunk
// 12 CIC integers a block: three output samples, each taking four CIC outputs because the two
// half-bands each halve the rate.
constexpr int cic_per_block = 3 * flat_cic_per_sample;

// Expands a centre-outward table of non-zero outer taps into pairs listed outside in; a
// half-band's zero taps are not listed at all, and its centre is fixed at 1/2.
template <size_t Pairs>
fir_design halfband_design(int taps, const std::array<uint32_t, Pairs>& outer) {
    fir_design d{};
    d.taps = taps;
    d.step = 2;
    d.pairs = static_cast<int>(Pairs);
    const int m = (taps - 1) / 2;
    // Outside in: the table runs centre outwards.
    for (size_t t = 0; t < Pairs; ++t) {
        // Worked: half-band 1 has 23 taps, m = 11 and 6 pairs, so t = 0 gives k = 0 from table
        // entry 5 (the outermost) and t = 5 gives k = 10 from entry 0, next to the centre.
        d.index[t] = m - 1 - 2 * static_cast<int>(Pairs - 1 - t);
        d.value[t] = static_cast<double>(std::bit_cast<float>(outer[Pairs - 1 - t]));
    }
    d.centre = 0.5;
    return d;
}

// One design per R from flat_min_ratio to flat_max_ratio, indexed by R - flat_min_ratio; with 9
// taps, half = 4 pairs, each listed as a pair.
std::array<fir_design, flat_max_ratio - flat_min_ratio + 1> make_compensators() {
    std::array<fir_design, flat_max_ratio - flat_min_ratio + 1> all{};
    constexpr int half = (flat_compensator_taps - 1) / 2;
    for (size_t r = 0; r < all.size(); ++r) {
        fir_design& d = all[r];
        d.taps = flat_compensator_taps;
        d.step = 1;
        d.pairs = half;
        for (int t = 0; t < half; ++t) {
            d.index[t] = t;  // h[t] is the tap half - t away from the centre
            // The table runs centre outwards, so t = 0 (k = 0, the outermost) reads entry 4 and t
            // = 3 reads entry 1.
            d.value[t] = static_cast<double>(std::bit_cast<float>(flat_compensator_bits[r][static_cast<size_t>(half - t)]));
        }
        d.centre = static_cast<double>(std::bit_cast<float>(flat_compensator_bits[r][0]));
    }
    return all;
}

// Built once at namespace scope and shared by every chain; the accessors below return references
// to these.
const fir_design halfband1_design = halfband_design(flat_halfband1_taps, flat_halfband1_bits);
const fir_design halfband2_design = halfband_design(flat_halfband2_taps, flat_halfband2_bits);
const std::array<fir_design, flat_max_ratio - flat_min_ratio + 1> compensator_designs = make_compensators();

// Ties away from zero, as std::round does; h * 2^k is exact in double.
int32_t quantise(double h, int bits) { return static_cast<int32_t>(std::round(std::ldexp(h, bits))); }

// Copies only the widths and the shift; q stays zero here and flat_plan fills it afterwards.
fir_fixed_params fixed_params(const fir_design& d, int acc_bits, bool acc_saturate, int shift, rounding round,
                              int out_bits) {
    fir_fixed_params p{};
    p.taps = d.taps;
    p.step = d.step;
    p.acc_bits = acc_bits;
    p.acc_saturate = acc_saturate;
    p.shift = shift;
    p.round = round;
    p.out_bits = out_bits;
    return p;
}

// The comb's integers of n blocks, negated with invert (|v| <= 2^30).
void cic_blocks(flat_state& state, int decimation, bool invert, const uint32_t* words, size_t first_bit,
                int32_t* cic, int32_t n) {
    const int32_t count = n * cic_per_block;
    cic6_decimate(state.cic, decimation / 4, words, first_bit, cic, count);
    // Negating cannot overflow int32 because |v| <= 2^30.
    if (invert)
        for (int32_t k = 0; k < count; ++k) cic[k] = -cic[k];
}

// Four values a sample: half-band 1's two outputs, half-band 2's, the compensator's.
template <typename T, typename U>
void interleave_filters(const U* hb1, const U* hb2, const U* comp, T* filters, int samples) {
    for (int k = 0; k < samples; ++k) {
        filters[4 * k] = static_cast<T>(hb1[2 * k]);
        filters[4 * k + 1] = static_cast<T>(hb1[2 * k + 1]);
        filters[4 * k + 2] = static_cast<T>(hb2[k]);
        filters[4 * k + 3] = static_cast<T>(comp[k]);
    }
}

}  // namespace

bool flat_decimation_supported(int decimation) {
    // D must be a multiple of 4 so that R is whole; D = 64 gives R = 16, inside 4 to 32.
    return decimation % 4 == 0 && decimation / 4 >= flat_min_ratio && decimation / 4 <= flat_max_ratio;
}

const fir_design& flat_halfband1() { return halfband1_design; }
const fir_design& flat_halfband2() { return halfband2_design; }
const fir_design& flat_compensator(int decimation) {
    // No range check: D must pass flat_decimation_supported, or the index falls outside the array.
    return compensator_designs[static_cast<size_t>(decimation / 4 - flat_min_ratio)];
}

double flat_cic_scale(int decimation) {
    // D = 64: R = 16, R^6 = 2^24, s = 64, so a full-scale CIC value R^6 becomes 2^30.
    const double r = decimation / 4;
    return 0x1p30 / (r * r * r * r * r * r);  // r^6 <= 2^30 is exact in double
}

flat_fixed_plan flat_plan(int decimation, int cic_bits, int coeff_bits, int acc_bits, bool acc_saturate,
                          int output_bits, rounding round) {
    flat_fixed_plan plan{};
    const auto r = static_cast<uint64_t>(decimation / 4);
    const uint64_t full = r * r * r * r * r * r;
    int g = 0;
    while (g < 62 && (uint64_t{1} << g) < full) ++g;
    // g ends as the smallest with 2^g >= R^6; R = 16 gives g = 24, G = 26, and R = 5 gives R^6 =
    // 15625, g = 14, G = 16.
    plan.cic_width = g + 2;
    // S drops only the bits beyond the configured CIC width: G = 26 with W = 25 gives S = 1.
    plan.cic_shift = std::max(0, plan.cic_width - cic_bits);
    // The filters carry at most 25 bits, so that every value is exact in a
    // float tap; the first half-band drops what the CIC has beyond that.
    const int m = std::min(plan.cic_width - plan.cic_shift, flat_filter_max_bits);
    // E is non-zero only when more than 25 bits remain: R = 32, W = 32 gives G = 32, S = 0, M =
    // 25, E = 7, which half-band 1's shift removes.
    const int extra = plan.cic_width - plan.cic_shift - m;
    const int b = coeff_bits;
    plan.halfband1 = fixed_params(halfband1_design, acc_bits, acc_saturate, b - 1 + extra, round, m);
    plan.halfband2 = fixed_params(halfband2_design, acc_bits, acc_saturate, b - 1, round, m);
    // Worked with R = 16, W = 25, B = 18, O = 24: S = 1, E = 0, T = 16 + 24 - 1 - 0 - 23 = 16,
    // which exactly undoes the compensator's tap scale 2^(B+G-4) / R^6 = 2^40 / 2^24 = 2^16.
    const int t = (b - 2) + (plan.cic_width - 2) - plan.cic_shift - extra - (output_bits - 1);
    plan.compensator = fixed_params(flat_compensator(decimation), acc_bits, acc_saturate, t, round, output_bits);
    double h[fir_max_taps];
    fir_full_taps(halfband1_design, h);
    for (int k = 0; k < halfband1_design.taps; ++k) plan.halfband1.q[k] = quantise(h[k], b - 1);
    fir_full_taps(halfband2_design, h);
    for (int k = 0; k < halfband2_design.taps; ++k) plan.halfband2.q[k] = quantise(h[k], b - 1);
    const fir_design& comp = flat_compensator(decimation);
    fir_full_taps(comp, h);
    const auto r6 = static_cast<double>(full);  // exact: at most 2^30
    for (int k = 0; k < comp.taps; ++k)
        plan.compensator.q[k] = static_cast<int32_t>(std::round(std::ldexp(h[k], b + plan.cic_width - 4) / r6));
    return plan;
}

void flat_float_blocks(flat_state& state, int decimation, bool invert, const uint32_t* words, size_t first_bit,
                       int32_t* cic, float* filters, float* out, int32_t n) {
    const int32_t count = n * cic_per_block;
    cic_blocks(state, decimation, invert, words, first_bit, cic, n);
    const double s = flat_cic_scale(decimation);
    // n blocks give 12n CIC values, 6n half-band 1 outputs and 3n half-band 2 outputs, which is
    // what these sizes hold.
    float c[max_blocks * cic_per_block], hb1[max_blocks * 6], hb2[max_blocks * 3];
    // The product is formed in double and rounded once to float.
    for (int32_t k = 0; k < count; ++k) c[k] = static_cast<float>(static_cast<double>(cic[k]) * s);
    fir_filter(state.halfband1, halfband1_design, c, hb1, count);
    fir_filter(state.halfband2, halfband2_design, hb1, hb2, count / 2);
    // Half-band 1 takes 12n inputs to 6n and half-band 2 takes 6n to 3n; the compensator keeps all
    // 3n at its step of 1.
    fir_filter(state.compensator, flat_compensator(decimation), hb2, out, count / 4);
    // filters may be null, which skips the interleave.
    if (filters) interleave_filters(hb1, hb2, out, filters, count / 4);
}

void flat_fixed_blocks(flat_state& state, const flat_fixed_plan& plan, int decimation, bool invert,
                       const uint32_t* words, size_t first_bit, int32_t* cic, int32_t* filters, int32_t* out,
                       int32_t n) {
    const int32_t count = n * cic_per_block;
    cic_blocks(state, decimation, invert, words, first_bit, cic, n);
    // Shifts the caller's cic buffer in place, so after the call it holds floor(v / 2^S): v = -3,
    // S = 1 gives -2.
    for (int32_t k = 0; k < count; ++k) cic[k] >>= plan.cic_shift;  // floor: truncation
    int32_t hb1[max_blocks * 6], hb2[max_blocks * 3];
    fir_filter_fixed(state.halfband1_fixed, plan.halfband1, cic, hb1, count);
    fir_filter_fixed(state.halfband2_fixed, plan.halfband2, hb1, hb2, count / 2);
    fir_filter_fixed(state.compensator_fixed, plan.compensator, hb2, out, count / 4);
    if (filters) interleave_filters(hb1, hb2, out, filters, count / 4);
}

}  // namespace pdm
