// The whole decimation chain for one stream: CIC by 64, half-band by 2,
// DC blocker. 384 PDM bits (12 packed words) give 3 samples.
//
// A chain_config chooses a variant of the chain: another decimation ratio, a
// gain, the opposite polarity, no DC blocker. Every variant is defined to the
// last bit (see chain_config); the default configuration is the chain above.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/cic.hpp"
#include "filters/dc_block.hpp"
#include "filters/fixed_point.hpp"
#include "filters/flat_chain.hpp"
#include "filters/halfband.hpp"

namespace pdm {

constexpr int words_per_block = 12;
constexpr int bits_per_block = 32 * words_per_block;
constexpr int samples_per_block = 3;

struct chain_state {
    cic_state cic;  // the CIC's integrators and combs, for decimations other than 128
    halfband_state halfband;
    dc_state dc;
    cic5_fir64_state cic64;  // the CIC by 64 of decimation 128, in its FIR form
    // The fixed-point arithmetic's own stages.
    halfband_fixed_state halfband_fixed;
    dc_fixed_state dc_fixed;
    flat_state flat;  // the flat chain's CIC and filters
};

// Decodes `blocks` blocks: reads 12*blocks words, writes 3*blocks samples.
void chain_decode(chain_state& state, const uint32_t* words, float* out, int32_t blocks);

// A variant of the chain. What each field computes, to the rounding:
//
// decimation D (even, 16 to 128): a fifth-order CIC decimating by R = D/2,
//   then the half-band by 2. The CIC's comb output v (an exact integer,
//   |v| <= R^5 <= 2^30, so 32-bit modular arithmetic stays exact) becomes
//   float(double(v) * s) with s = 2^30 / R^5 rounded to the nearest double:
//   the product is rounded to double, then to float. For R a power of two
//   (D = 16, 32, 64, 128) s is exact and so is the product; for every R a run
//   of clear bits settles at exactly 2^30, the chain's full scale. With
//   D = 128, s = 1 and the chain is the default one bit for bit.
// highpass: false bypasses the DC blocker; the half-band's output goes on.
// highpass_corner: the DC blocker's -3 dB corner in cycles per PDM bit (the
//   corner in Hz over the bit clock), so that a corner stays put in Hz
//   whatever the decimation; 0 takes the default, the corner of the pole
//   63/64 at D = 128 (dc_block_corner_of(63/64) / 128: 59.22 Hz at a
//   3.072 MHz clock, 39.48 Hz at 2.048 MHz). The pole is
//   dc_block_pole_for(highpass_corner * D): 63/64 exactly for the default
//   at D = 128, so that chain is the default one bit for bit.
// invert: a set bit counts +1. The CIC's comb integers are negated (-v), and
//   the later stages run on those, as in a hardware chain of that polarity.
//   Every stage is odd-symmetric, rounding included, so the output is the
//   exact negation of the same chain without it, with one exception that
//   only float output shows: a zero stays +0, where -x would give -0.
// gain_db: after the DC blocker (or the half-band, without it) each sample x
//   becomes float(double(x) * g), with g = pow(10.0, gain_db / 20.0) in
//   double. When g is exactly 1 (0 dB) the step is skipped: it would change
//   nothing.
// arithmetic: floating (the chain above) or fixed (fixed_point_config).
// A block is 3 output samples, made from 3*D bits.
enum class arithmetic { floating, fixed };

// Which stages run before the DC blocker:
//   standard: the fifth-order CIC by D/2 and the half-band by 2 above;
//   flat: a sixth-order CIC by D/4, two half-bands by 2 and a droop
//     compensator (flat_chain.hpp), flat within +-0.05 dB to 0.4167 of the
//     output rate with every alias 100 dB down; D a multiple of 4 from 16 to
//     128. The DC blocker, the gain and the fixed-point output stages are
//     the same in both.
enum class chain_kind { standard, flat };

// The widths and roundings of the fixed-point arithmetic: the same stages in
// integers, as a hardware chain computes them. With R = D/2 and the CIC's
// full width G = 2 + ceil(log2 R^5) (32 for R = 64; for R not a power of
// two, one bit more than the narrowest register holding +-R^5):
//   CIC: the comb's exact integer v (negated with invert), pruned to
//     cic_bits: c = floor(v / 2^S), S = max(0, G - cic_bits) (truncation,
//     as Hogenauer's pruning does).
//   Half-band: coefficients of coeff_bits bits (halfband_fixed_coefficients),
//     an accumulator of acc_bits bits that wraps or saturates, the sum
//     shifted right by T = (coeff_bits - 1) + (G - 2) - S - (output_bits - 1)
//     with `round`, saturated to output_bits. T makes R^5's full scale
//     2^(output_bits - 1) for R a power of two; for other R, the output is
//     R^5 / 2^(G-2) of that (no multiplier makes it up).
//   DC blocker: dc_block_fixed with dc_fraction_bits, `round` and
//     output_bits; or bypassed (highpass false).
//   Output: the last stage's integers y. Frames hold y * 2^(31 - output_bits)
//     (exact in float), so a full-scale output sits where the floating chain's
//     does and every sample format takes it unchanged: 24-bit PCM of a 24-bit
//     chain holds y itself. No gain: gain_db must be 0.
// The defaults are a 24-bit microphone chain on the common DSP slice (an
// 18 x 25 multiplier into a 48-bit accumulator): the CIC pruned to 25 bits,
// 18-bit coefficients, a wrapping 48-bit accumulator, round half to even, 8
// fraction bits in the DC blocker.
struct fixed_point_config {
    int cic_bits = 25;          // 8..32
    int coeff_bits = 18;        // 4..24
    int acc_bits = 48;          // 16..63
    bool acc_saturate = false;  // false: the accumulator wraps
    int output_bits = 24;       // 8..24
    rounding round = rounding::half_even;
    int dc_fraction_bits = 8;  // 0..16
};

struct chain_config {
    int decimation = 128;   // even, 16..128: fifth-order CIC by decimation/2, then the half-band by 2
    double gain_db = 0.0;   // after the DC blocker: factor 10^(gain_db/20) in double, product rounded to float
    bool invert = false;    // a set bit counts +1: the negation of the default output
    bool highpass = true;   // false bypasses the DC blocker
    double highpass_corner = 0.0;  // the DC blocker's corner in cycles per PDM bit; 0: the default
    arithmetic arith = arithmetic::floating;
    fixed_point_config fixed;  // used with arithmetic::fixed
    chain_kind chain = chain_kind::standard;

    // The floating-point fields in their order, so that a configuration
    // reads {decimation, gain_db, invert, highpass, highpass_corner} as it
    // always has.
    chain_config() = default;
    chain_config(int decimation_, double gain_db_ = 0.0, bool invert_ = false, bool highpass_ = true,
                 double highpass_corner_ = 0.0)
        : decimation(decimation_), gain_db(gain_db_), invert(invert_), highpass(highpass_),
          highpass_corner(highpass_corner_) {}
};

// The default corner, in cycles per PDM bit.
double chain_default_highpass_corner();
// The DC blocker's pole defined above.
double chain_dc_pole(const chain_config& config);

// The fixed-point chain's derived numbers for a configuration: the CIC's
// full width G, the pruning shift S, the half-band's shift T and its
// coefficients.
struct fixed_point_plan {
    int cic_width;
    int cic_shift;
    halfband_fixed_params halfband;
};
fixed_point_plan chain_fixed_plan(const chain_config& config);

// Null when the configuration is usable, otherwise why not, as a sentence
// for the user: the decimation must be even and within 16..128, the gain
// finite with a finite, non-zero factor, a high-pass corner positive and at
// most dc_block_max_corner() of the output rate; in fixed point, every width
// within its range, a half-band shift T of 0 or more, no gain and no corner
// (its DC blocker's pole is 63/64).
const char* chain_config_error(const chain_config& config);

// PDM bits per block of 3 samples: 3 * config.decimation.
inline int chain_block_bits(const chain_config& config) { return 3 * config.decimation; }

// The CIC's scale s and the final factor g defined above.
double chain_cic_scale(const chain_config& config);
double chain_output_factor(const chain_config& config);

// The chain's last step alone, for callers that run the stages themselves:
// each of the n samples times g, rounded to float; nothing when g is 1.
void chain_scale_output(const chain_config& config, float* samples, size_t n);

// Decodes `blocks` blocks of the configured chain: reads the blocks'
// 3*D*blocks bits from bit 0 of words[0] on (stream bit k is bit k % 32 of
// words[k / 32]), writes 3*blocks samples. A default configuration gives
// chain_decode above. The decimation must be usable (see
// chain_config_error); with another the call does nothing.
void chain_decode(chain_state& state, const chain_config& config, const uint32_t* words, float* out,
                  int32_t blocks);

// Every stage's values on the way to the output, for checking another
// implementation of the chain stage by stage. Per output sample (3 a block):
// chain_tap_counts' CIC outputs, the comb's exact integers before the scale s
// (what a hardware CIC register holds): 2 in the standard chain, 4 in the
// flat one; its filter values: the half-band's output (1), or in the flat
// chain the first half-band's two outputs, the second's and the
// compensator's (4); the DC blocker's output (the filters' again when the
// high-pass is off), before the gain. In fixed point every value is the
// stage's integer: the pruned CIC value c, and the filters' and DC blocker's
// integers (exact in float).
struct chain_taps {
    int32_t* cic;
    float* halfband;  // the filter values
    float* dc;
};
struct chain_tap_count {
    int cic;
    int filters;
};
chain_tap_count chain_tap_counts(const chain_config& config);

// chain_decode, the same outputs to the bit, also writing the stages' values
// for the blocks to the arrays of `taps` (6, 3 and 3 per block). The default
// ratio then takes cic5_decimate, which gives the integers, instead of the
// word-pair form.
void chain_decode_taps(chain_state& state, const chain_config& config, const uint32_t* words, float* out,
                       const chain_taps& taps, int32_t blocks);

// A sample as a 32-bit integer: truncated toward zero, and clamped to the
// int32 range (a plain cast of an out-of-range float is undefined).
// Inline: the text writer calls it once per sample.
inline int32_t sample_to_int32(float sample) {
    if (!(sample < 2147483648.0f)) return INT32_MAX;
    if (sample < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(sample);
}

}  // namespace pdm
