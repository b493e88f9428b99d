/*
 * Turns packed PDM bits into output samples, block by block, through one of two chains. The
 * standard chain runs a CIC decimating by D/2, a half-band filter decimating by 2, an optional DC
 * blocker and a gain, in float or in fixed point. The flat chain runs its own stages, then the
 * same DC blocker and gain. chain_config_error is the gate for a config; decode_blocks, behind
 * every chain_decode entry, rechecks the decimation and fixed-point widths and writes nothing when
 * they fail. Work goes in chunks of at most chunk_blocks blocks, so per-chunk buffers can live on
 * the stack, while chain_state carries every stage's history across chunks and calls.
 */
#include "filters/chain.hpp"

#include <algorithm>
#include <cmath>

namespace pdm {
namespace {

// Sizes every stack buffer below, so no stage may be given more than this many blocks at once.
constexpr int32_t chunk_blocks = 256;
// The CIC runs at twice the output rate, because the half-band filter after it halves the rate.
constexpr int cic_per_block = 2 * samples_per_block;

// The CIC outputs of n blocks from bit first_bit on, scaled to the chain's
// full scale; the comb's integers go to `values` too when it is not null.
// The default ratio, 64, runs in its FIR form, the others on integrators.
// Inverted, a set bit counts +1: the comb's integers are negated (|v| <= 2^30,
// so -v cannot overflow), and every later stage works on the values a
// hardware chain of that polarity holds.
void cic_integers(chain_state& state, int ratio, bool invert, const uint32_t* words, size_t first_bit,
                  int32_t* values, int32_t n) {
    // A chunk's buffers hold chunk_blocks blocks, so n must not exceed chunk_blocks.
    const int32_t count = n * cic_per_block;
    // ratio is decimation / 2, so this branch is decimation 128. It takes a word pointer, so the
    // bit offset is passed in whole words.
    if (ratio == 64)
        cic5_fir_decimate64(state.cic64, words + first_bit / 32, values, count);
    else
        cic5_decimate(state.cic, ratio, words, first_bit, values, count);
    // Negation happens after the CIC, so both CIC forms share it.
    if (invert)
        for (int32_t k = 0; k < count; ++k) values[k] = -values[k];
}

// Float CIC: the integers are scaled by chain_cic_scale. A non-null values keeps them for the
// taps; otherwise the local buffer holds them.
void cic_stage(chain_state& state, int ratio, bool invert, const uint32_t* words, size_t first_bit, float* out,
               int32_t n, double scale, int32_t* values) {
    const int32_t count = n * cic_per_block;
    int32_t own[chunk_blocks * cic_per_block];
    if (values == nullptr) values = own;
    cic_integers(state, ratio, invert, words, first_bit, values, n);
    for (int32_t k = 0; k < count; ++k) out[k] = static_cast<float>(static_cast<double>(values[k]) * scale);
}

// Even, because the half-band stage takes exactly half of it; 16..128 keeps r^5 within 2^30 (r =
// 64 gives exactly 2^30).
bool decimation_usable(int d) { return d >= 16 && d <= 128 && d % 2 == 0; }

bool decimation_usable(const chain_config& config) {
    return config.chain == chain_kind::flat ? flat_decimation_supported(config.decimation)
                                            : decimation_usable(config.decimation);
}

// coeff_bits is clamped here as in chain_fixed_plan, so a plan can be built before
// fixed_point_error has ruled on the width.
flat_fixed_plan flat_fixed(const chain_config& config) {
    const fixed_point_config& f = config.fixed;
    return flat_plan(config.decimation, f.cic_bits, std::clamp(f.coeff_bits, 4, 24), f.acc_bits, f.acc_saturate,
                     f.output_bits, f.round);
}

// The range checks come before the plan's shift is tested, so that shift is only computed from
// widths already known to be in range.
const char* fixed_point_error(const chain_config& config) {
    const fixed_point_config& f = config.fixed;
    if (f.cic_bits < 8 || f.cic_bits > 32) return "the CIC's width must be from 8 to 32 bits";
    if (f.coeff_bits < 4 || f.coeff_bits > 24) return "the coefficients' width must be from 4 to 24 bits";
    if (f.acc_bits < 16 || f.acc_bits > 63) return "the accumulator's width must be from 16 to 63 bits";
    if (f.output_bits < 8 || f.output_bits > 24) return "the output's width must be from 8 to 24 bits";
    if (f.dc_fraction_bits < 0 || f.dc_fraction_bits > 16)
        return "the DC blocker's fraction bits must be from 0 to 16";
    if (f.round != rounding::truncate && f.round != rounding::half_up && f.round != rounding::half_even)
        return "the rounding must be truncate, half-up or half-even";
    // A negative shift would mean the products have fewer fraction bits than the output needs.
    if (config.chain == chain_kind::flat ? flat_fixed(config).compensator.shift < 0
                                         : chain_fixed_plan(config).halfband.shift < 0)
        return "the output is wider than the half-band's products: fewer output bits, or more CIC or coefficient bits";
    if (config.gain_db != 0.0) return "the fixed-point chain has no gain stage: the gain must be 0 dB";
    if (config.highpass_corner != 0.0)
        return "the fixed-point DC blocker's pole is 63/64 at every decimation: the high-pass is on or off, "
               "without a corner";
    return nullptr;
}

// The frames' values of the fixed-point chain's last integers: y * 2^(31 - O).
void fixed_output(const chain_config& config, const int32_t* y, float* out, int count) {
    // Puts an O-bit integer at the top of a 32-bit word: for O = 24, unit = 2^7 = 128, so y = 1
    // becomes 128.
    const float unit = std::ldexp(1.0f, 31 - config.fixed.output_bits);
    for (int k = 0; k < count; ++k) out[k] = static_cast<float>(y[k]) * unit;
}

// The fixed-point stages over n blocks. The CIC's integers in `cic` are
// pruned in place; the half-band's and DC blocker's integers go to the
// taps when asked for, the output's to out, scaled to the frames' scale.
void fixed_stages(chain_state& state, const chain_config& config, const fixed_point_plan& plan, int32_t* cic,
                  float* out, int32_t n, const chain_taps* taps, size_t done) {
    const int count = n * samples_per_block;
    // Arithmetic right shift floors, e.g. -5 >> 1 = -3; the half-band's shift was computed with
    // this pruning subtracted.
    for (int k = 0; k < 2 * count; ++k) cic[k] >>= plan.cic_shift;  // floor: truncation
    int32_t halfband[chunk_blocks * samples_per_block], dc[chunk_blocks * samples_per_block];
    // 2 * count CIC values in, count half-band values out.
    halfband_decimate2_fixed(state.halfband_fixed, plan.halfband, cic, halfband, 2 * count);
    const int32_t* y = halfband;
    if (config.highpass) {
        dc_block_fixed(state.dc_fixed, config.fixed.dc_fraction_bits, config.fixed.output_bits, config.fixed.round,
                       halfband, dc, static_cast<size_t>(count));
        y = dc;
    }
    fixed_output(config, y, out, count);
    if (taps)
        for (int k = 0; k < count; ++k) {
            taps->halfband[done + static_cast<size_t>(k)] = static_cast<float>(halfband[k]);
            // With the high-pass off, y is the half-band output, so the dc tap repeats it.
            taps->dc[done + static_cast<size_t>(k)] = static_cast<float>(y[k]);
        }
}

}  // namespace

// The bit growth of a 5-stage CIC at ratio r is ceil(log2 r^5). For D = 64, r = 32, r^5 = 2^25, g
// = 25, cic_width = 27; with 24 CIC bits, cic_shift = 3.
fixed_point_plan chain_fixed_plan(const chain_config& config) {
    const fixed_point_config& f = config.fixed;
    fixed_point_plan plan{};
    const uint64_t r = static_cast<uint64_t>(config.decimation / 2);
    const uint64_t full = r * r * r * r * r;
    int g = 0;
    while (g < 62 && (uint64_t{1} << g) < full) ++g;
    plan.cic_width = g + 2;
    plan.cic_shift = std::max(0, plan.cic_width - f.cic_bits);
    const int coeff_bits = std::clamp(f.coeff_bits, 4, 24);
    halfband_fixed_coefficients(coeff_bits, plan.halfband.q);
    plan.halfband.acc_bits = f.acc_bits;
    plan.halfband.acc_saturate = f.acc_saturate;
    // Fraction bits of the products less those of the output. Example: coeff_bits 16, cic_width
    // 27, cic_shift 3, O = 24 gives 15 + 25 - 3 - 23 = 14.
    plan.halfband.shift = (coeff_bits - 1) + (plan.cic_width - 2) - plan.cic_shift - (f.output_bits - 1);
    plan.halfband.round = f.round;
    plan.halfband.out_bits = f.output_bits;
    return plan;
}

const char* chain_config_error(const chain_config& config) {
    if (config.chain != chain_kind::standard && config.chain != chain_kind::flat) return "the chain must be default or flat";
    // The flat check comes first, so a flat config gets its own message; the even-range check
    // below applies to both chains.
    if (config.chain == chain_kind::flat && !decimation_usable(config))
        return "the flat chain's decimation must be a multiple of 4 from 16 to 128";
    if (!decimation_usable(config.decimation)) return "the decimation must be an even number from 16 to 128";
    // Fixed point returns here, so the float gain and corner checks never apply to it;
    // fixed_point_error rejects any gain or corner instead.
    if (config.arith == arithmetic::fixed) return fixed_point_error(config);
    if (!std::isfinite(config.gain_db)) return "the gain must be a finite number of dB";
    const double g = chain_output_factor(config);
    // Catches gains that are finite in dB but not in the factor: 7000 dB overflows to infinity,
    // -8000 dB underflows to 0.
    if (!std::isfinite(g) || g == 0.0) return "the gain is out of range: 10^(dB/20) must be a finite, non-zero number";
    // Written as !(>= 0) so a NaN corner fails too; the corner times the decimation is what
    // dc_block_max_corner bounds.
    if (!(config.highpass_corner >= 0.0) || config.highpass_corner * config.decimation > dc_block_max_corner())
        return "the high-pass corner must lie above 0 and at most 6.5 % of the output rate";
    // A corner small enough that its pole rounds to 1.0 is rejected here.
    if (chain_dc_pole(config) >= 1.0) return "the high-pass corner is too low to tell from 0";
    return nullptr;
}

double chain_cic_scale(const chain_config& config) {
    const double r = config.decimation / 2;
    // Brings the CIC's full scale r^5 to 2^30: D = 128 gives 1, D = 64 gives 2^30 / 2^25 = 32. The
    // decimation is even, so the integer halving is exact.
    return 0x1p30 / (r * r * r * r * r);  // r^5 <= 2^30 is exact in double
}

// Divided by 128, so at decimation 128 chain_dc_pole passes dc_block_pole_for exactly
// dc_block_corner_of(dc_block_pole).
double chain_default_highpass_corner() { return dc_block_corner_of(dc_block_pole) / 128; }

double chain_dc_pole(const chain_config& config) {
    // Asked for every few hundred samples of every channel: the sine and the
    // arcsine behind the answer cost more than those samples' DC blocker, so
    // each thread keeps its last answer.
    thread_local double last_corner = -1.0, last_pole = 0.0;
    thread_local int last_decimation = 0;
    // The key is the raw corner, 0 included, and the decimation; the initial -1 matches no valid
    // corner, so each thread computes on its first call.
    if (config.highpass_corner != last_corner || config.decimation != last_decimation) {
        const double corner = config.highpass_corner > 0.0 ? config.highpass_corner : chain_default_highpass_corner();
        last_pole = dc_block_pole_for(corner * config.decimation);
        last_corner = config.highpass_corner;
        last_decimation = config.decimation;
    }
    return last_pole;
}

double chain_output_factor(const chain_config& config) {
    // pow(10, 0) is exactly 1; the shortcut only saves the call.
    return config.gain_db == 0.0 ? 1.0 : std::pow(10.0, config.gain_db / 20.0);
}

void chain_scale_output(const chain_config& config, float* samples, size_t n) {
    const double factor = chain_output_factor(config);
    // Unit gain leaves the samples as they are, skipping a pass over them.
    if (factor == 1.0) return;
    for (size_t k = 0; k < n; ++k) samples[k] = static_cast<float>(static_cast<double>(samples[k]) * factor);
}

// The flat chain over n blocks: its own stages, then the DC blocker and the
// gain (or the fixed-point DC blocker) as in the standard chain.
static void flat_blocks(chain_state& state, const chain_config& config, const flat_fixed_plan* plan,
                        const uint32_t* words, size_t first_bit, float* out, int32_t n, const chain_taps* taps,
                        size_t done) {
    constexpr int per_sample = flat_cic_per_sample;
    // n <= chunk_blocks keeps this within int16_t.
    const auto samples = static_cast<int16_t>(n * samples_per_block);
    int32_t cic_own[chunk_blocks * samples_per_block * per_sample];
    // With taps, the CIC values are written straight into their place in the caller's tap array.
    int32_t* cic = taps ? taps->cic + per_sample * done : cic_own;
    if (plan) {
        int32_t filters[chunk_blocks * samples_per_block * flat_filter_values_per_sample];
        int32_t y[chunk_blocks * samples_per_block], dc[chunk_blocks * samples_per_block];
        // The filter tap buffer is passed only when taps were asked for.
        flat_fixed_blocks(state.flat, *plan, config.decimation, config.invert, words, first_bit, cic,
                          taps ? filters : nullptr, y, n);
        const int32_t* last = y;
        if (config.highpass) {
            dc_block_fixed(state.dc_fixed, config.fixed.dc_fraction_bits, config.fixed.output_bits, config.fixed.round,
                           y, dc, static_cast<size_t>(samples));
            last = dc;
        }
        fixed_output(config, last, out, samples);
        if (taps) {
            for (int k = 0; k < samples * flat_filter_values_per_sample; ++k)
                taps->halfband[flat_filter_values_per_sample * done + static_cast<size_t>(k)] = static_cast<float>(filters[k]);
            for (int k = 0; k < samples; ++k) taps->dc[done + static_cast<size_t>(k)] = static_cast<float>(last[k]);
        }
        return;
    }
    flat_float_blocks(state.flat, config.decimation, config.invert, words, first_bit, cic,
                      taps ? taps->halfband + flat_filter_values_per_sample * done : nullptr, out, n);
    // The dc tap is copied before the gain, so neither tap includes it.
    if (config.highpass) dc_block(state.dc, chain_dc_pole(config), out, out, samples);
    if (taps) std::copy_n(out, samples, taps->dc + done);
    chain_scale_output(config, out, static_cast<size_t>(samples));
}

chain_tap_count chain_tap_counts(const chain_config& config) {
    // Values per channel and output sample in the cic and halfband taps; the standard chain has
    // two CIC values and one half-band value per sample.
    if (config.chain == chain_kind::flat) return {flat_cic_per_sample, flat_filter_values_per_sample};
    return {2, 1};
}

// Each stage runs over many blocks per call: the half-band filter costs a
// quarter as much fed a few hundred samples at once as fed six. Every call
// takes an even number of samples, so the outputs are those of six at a time.
// With taps, each stage's values are copied out on the way.
static void decode_blocks(chain_state& state, const chain_config& config, const uint32_t* words, float* out,
                          int32_t blocks, const chain_taps* taps) {
    // Invalid settings return before any state changes or output is written; chain_config_error
    // reports why.
    if (!decimation_usable(config)) return;
    const bool fixed = config.arith == arithmetic::fixed;
    if (fixed && fixed_point_error(config) != nullptr) return;
    const auto block_bits = static_cast<size_t>(chain_block_bits(config));
    if (config.chain == chain_kind::flat) {
        const flat_fixed_plan plan = fixed ? flat_fixed(config) : flat_fixed_plan{};
        size_t first_bit = 0, done = 0;
        // first_bit advances through the caller's words, while out and done advance by the samples
        // written, which index the taps.
        for (; blocks > 0; blocks -= std::min(blocks, chunk_blocks)) {
            const int32_t n = std::min(blocks, chunk_blocks);
            flat_blocks(state, config, fixed ? &plan : nullptr, words, first_bit, out, n, taps, done);
            first_bit += static_cast<size_t>(n) * block_bits;
            out += n * samples_per_block;
            done += static_cast<size_t>(n * samples_per_block);
        }
        return;
    }
    // The plan, the CIC scale and the DC pole depend on the config only, so they are computed once
    // per call rather than per chunk.
    const fixed_point_plan plan = fixed ? chain_fixed_plan(config) : fixed_point_plan{};
    int32_t cic_values[chunk_blocks * cic_per_block];
    const int ratio = config.decimation / 2;
    const double scale = chain_cic_scale(config);
    const double pole = chain_dc_pole(config);
    float cic_out[chunk_blocks * cic_per_block];
    size_t first_bit = 0;
    size_t done = 0;  // samples written so far
    while (blocks > 0) {
        const int32_t n = std::min(blocks, chunk_blocks);
        const auto samples = static_cast<int16_t>(n * samples_per_block);
        if (fixed) {
            // The fixed path prunes the CIC integers in place, so the tap array (or the local
            // buffer) receives the pruned values.
            int32_t* values = taps ? taps->cic + 2 * done : cic_values;
            cic_integers(state, ratio, config.invert, words, first_bit, values, n);
            fixed_stages(state, config, plan, values, out, n, taps, done);
        } else {
            cic_stage(state, ratio, config.invert, words, first_bit, cic_out, n, scale,
                      taps ? taps->cic + 2 * done : nullptr);
            halfband_decimate2(state.halfband, cic_out, out, static_cast<int16_t>(2 * samples));
            if (taps) std::copy_n(out, samples, taps->halfband + done);
            if (config.highpass) dc_block(state.dc, pole, out, out, samples);
            if (taps) std::copy_n(out, samples, taps->dc + done);
            // The gain comes last, after both taps, so they hold values before the gain.
            chain_scale_output(config, out, static_cast<size_t>(samples));
        }
        first_bit += static_cast<size_t>(n) * block_bits;
        out += n * samples_per_block;
        done += static_cast<size_t>(samples);
        blocks -= n;
    }
}

void chain_decode(chain_state& state, const chain_config& config, const uint32_t* words, float* out,
                  int32_t blocks) {
    decode_blocks(state, config, words, out, blocks, nullptr);
}

void chain_decode_taps(chain_state& state, const chain_config& config, const uint32_t* words, float* out,
                       const chain_taps& taps, int32_t blocks) {
    decode_blocks(state, config, words, out, blocks, &taps);
}

// Uses the default chain_config, so the result depends only on state and the words.
void chain_decode(chain_state& state, const uint32_t* words, float* out, int32_t blocks) {
    chain_decode(state, chain_config{}, words, out, blocks);
}

}  // namespace pdm
