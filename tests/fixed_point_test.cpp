// The fixed-point chain against the plain per-sample integer model
// (fixed_point_model.hpp), over a table of widths and rounding rules chosen
// so that the accumulator overflows and the outputs saturate where the case
// says so; split feeding; the rounding rules on hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "engine/stream_decoder.hpp"
#include "filters/chain.hpp"
#include "fixed_point_model.hpp"

namespace {

using bit_streams::bits_t;
using pdm::rounding;
using fixed_model::model;
using fixed_model::model_out;

// One row of the table below, read positionally: the widths and rounding go into
// chain_config.fixed, and the last two flags say whether the model must count accumulator
// overflows and saturated outputs for this input.
struct fixed_case {
    const char* name;
    int decimation, cic_bits, coeff_bits, acc_bits;
    bool acc_saturate;
    int output_bits;
    rounding round;
    int dc_fraction_bits;
    bool highpass, invert;
    // What the input makes the model do: full-scale steps saturate most
    // outputs; a saturating accumulator clips before the output does.
    bool overflows, saturates;
};

// Rows initialise fixed_case in field order, so the final pair is overflows then saturates. For
// example, both narrow cases use a 20-bit accumulator and expect overflow without output
// saturation.
const fixed_case cases[] = {
    {"defaults", 128, 25, 18, 48, false, 24, rounding::half_even, 8, true, false, false, true},
    {"unpruned, truncating", 128, 32, 24, 63, false, 24, rounding::truncate, 0, true, false, false, true},
    {"narrow wrapping accumulator", 128, 16, 12, 20, false, 16, rounding::half_up, 4, true, false, true, false},
    {"narrow saturating accumulator", 128, 16, 12, 20, true, 16, rounding::half_up, 4, true, false, true, false},
    {"ratio 32, output saturates", 64, 20, 16, 40, true, 12, rounding::half_even, 16, false, false, false, true},
    {"ratio 24, inverted", 48, 24, 18, 48, false, 16, rounding::truncate, 8, true, true, false, true},
    {"8-bit output, DC blocker saturates", 128, 25, 18, 48, false, 8, rounding::half_even, 3, true, false, false, true},
};

pdm::chain_config config_of(const fixed_case& t) {
    pdm::chain_config c;
    c.decimation = t.decimation;
    c.highpass = t.highpass;
    c.invert = t.invert;
    c.arith = pdm::arithmetic::fixed;
    // Positional braces, so this order must match the members of c.fixed: CIC, coefficient and
    // accumulator widths, saturate flag, output width, rounding, DC fraction bits.
    c.fixed = {t.cic_bits, t.coeff_bits, t.acc_bits, t.acc_saturate, t.output_bits, t.round, t.dc_fraction_bits};
    return c;
}

// Long steady runs (full scale, and steps between the two extremes) and
// busy random bits.
bits_t test_bits(std::mt19937& rng, size_t count) {
    // The first half comes from random_bits. The loop then tops up with coin-flip bits until count
    // is reached, and adds nothing if random_bits already returned that many.
    bits_t bits = bit_streams::random_bits(rng, count / 2);
    while (bits.size() < count) bits.push_back(static_cast<int>(rng() % 2));
    return bits;
}

// Tap values gathered across every feed call. The CIC tap is integer and the later stages are
// float.
struct engine_out {
    std::vector<int32_t> cic;
    std::vector<float> halfband, dc, frames;
};

// The bits as lsb-first bytes through one stream decoder with taps, in
// pieces of the given sizes (the rest in one more piece).
engine_out run_engine(const bits_t& bits, const pdm::chain_config& c, const std::vector<size_t>& pieces = {}) {
    const std::string bytes = bit_streams::as_bytes(bits);
    pdm::stream_decoder dec(1, pdm::interleave::bit, c, true);
    engine_out e;
    size_t at = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
        // Each piece takes pieces[k] while entries remain, then the whole rest, clamped to what is
        // left. With 100 bytes and pieces {30, 0, 50}, the feeds are 30, 0, 50 and 20; a
        // zero-length piece feeds nothing.
        const size_t len = std::min(k < pieces.size() ? pieces[k] : bytes.size(), bytes.size() - at);
        std::vector<float> frames(dec.max_frames(len));
        const size_t got = dec.feed_bytes(reinterpret_cast<const uint8_t*>(bytes.data()) + at, len,
                                          pdm::bit_order::lsb_first, frames.data());
        e.frames.insert(e.frames.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(got));
        // Each tap is read from its start after every call, taking only this call's frames: two
        // CIC values per frame, and one half-band and one DC value.
        e.cic.insert(e.cic.end(), dec.tap_cic(), dec.tap_cic() + 2 * got);
        e.halfband.insert(e.halfband.end(), dec.tap_halfband(), dec.tap_halfband() + got);
        e.dc.insert(e.dc.end(), dec.tap_dc(), dec.tap_dc() + got);
        at += len;
    }
    return e;
}

// The model's integer stages become floats so they can be compared with the float taps by exact
// equality.
std::vector<float> as_floats(const std::vector<int32_t>& v) { return {v.begin(), v.end()}; }

TEST(FixedPoint, EveryStageMatchesThePerSampleModel) {
    std::mt19937 rng(2101);
    for (const fixed_case& t : cases) {
        const pdm::chain_config c = config_of(t);
        ASSERT_EQ(pdm::chain_config_error(c), nullptr) << t.name;
        // 3·D·500 bits, which is 192000 at D = 128. The generator is shared across cases, so each
        // case sees different bits, while the fixed seed makes runs repeat.
        const bits_t bits = test_bits(rng, 3 * static_cast<size_t>(t.decimation) * 500);
        const model_out m = model(bits, c);
        // Checking the table's flags first means a case that stops overflowing or saturating
        // fails, rather than passing without exercising that path.
        EXPECT_EQ(m.counts.acc_overflows > 0, t.overflows) << t.name;
        EXPECT_EQ(m.counts.output_saturated > 0, t.saturates) << t.name;
        const engine_out e = run_engine(bits, c);
        EXPECT_EQ(e.cic, m.cic) << t.name;
        EXPECT_EQ(e.halfband, as_floats(m.halfband)) << t.name;
        EXPECT_EQ(e.dc, as_floats(m.dc)) << t.name;
        EXPECT_EQ(e.frames, m.frames) << t.name;
    }
}

TEST(FixedPoint, SplitFeedingGivesTheSameFramesAndTaps) {
    std::mt19937 rng(2102);
    // Cases 0, 3 and 5 are the defaults, the narrow saturating accumulator and the inverted
    // ratio-24 chain.
    for (const fixed_case& t : {cases[0], cases[3], cases[5]}) {
        const pdm::chain_config c = config_of(t);
        const bits_t bits = test_bits(rng, 3 * static_cast<size_t>(t.decimation) * 300);
        std::vector<size_t> pieces;
        // Up to 200 pieces of 0 to 96 bytes, rarely on frame boundaries, so the decoder must carry
        // partial state between calls. At D = 128 there are 14400 bytes, so the last piece takes
        // what the 200 leave.
        for (int k = 0; k < 200; ++k) pieces.push_back(rng() % 97);
        const engine_out whole = run_engine(bits, c), split = run_engine(bits, c, pieces);
        EXPECT_EQ(split.frames, whole.frames) << t.name;
        EXPECT_EQ(split.cic, whole.cic) << t.name;
        EXPECT_EQ(split.halfband, whole.halfband) << t.name;
        EXPECT_EQ(split.dc, whole.dc) << t.name;
    }
}

// round_shift(x, s, rule) divides x by 2^s. Truncate floors toward minus infinity, half_up sends
// ties upward, and half_even sends ties to the even neighbour. For -9 with s = 2 (-2.25), truncate
// gives -3 and both rounding rules give -2; s = 0 returns x unchanged.
TEST(FixedPoint, RoundingRulesOnHandWorkedValues) {
    struct {
        int64_t x;
        int s;
        int64_t truncate, half_up, half_even;
    } const rows[] = {
        {5, 1, 2, 3, 2},     // 2.5
        {7, 1, 3, 4, 4},     // 3.5
        {-5, 1, -3, -2, -2}, // -2.5
        {-7, 1, -4, -3, -4}, // -3.5
        {6, 2, 1, 2, 2},     // 1.5
        {-6, 2, -2, -1, -2}, // -1.5
        {10, 2, 2, 3, 2},    // 2.5
        {-9, 2, -3, -2, -2}, // -2.25
        {11, 2, 2, 3, 3},    // 2.75
        {-1, 4, -1, 0, 0},   // -1/16
        {42, 0, 42, 42, 42},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(pdm::round_shift(r.x, r.s, rounding::truncate), r.truncate) << r.x << " >> " << r.s;
        EXPECT_EQ(pdm::round_shift(r.x, r.s, rounding::half_up), r.half_up) << r.x << " >> " << r.s;
        EXPECT_EQ(pdm::round_shift(r.x, r.s, rounding::half_even), r.half_even) << r.x << " >> " << r.s;
    }
}

// Each row changes one field of a default fixed-point config. The function must report an error
// and the decoder constructor must throw. The last lambda uses the comma operator to set two
// fields.
TEST(FixedPoint, RefusedConfigurations) {
    struct {
        const char* name;
        void (*change)(pdm::chain_config&);
    } const rows[] = {
        {"CIC 7 bits", [](pdm::chain_config& c) { c.fixed.cic_bits = 7; }},
        {"coefficients 25 bits", [](pdm::chain_config& c) { c.fixed.coeff_bits = 25; }},
        {"accumulator 64 bits", [](pdm::chain_config& c) { c.fixed.acc_bits = 64; }},
        {"output 25 bits", [](pdm::chain_config& c) { c.fixed.output_bits = 25; }},
        {"17 fraction bits", [](pdm::chain_config& c) { c.fixed.dc_fraction_bits = 17; }},
        {"a gain", [](pdm::chain_config& c) { c.gain_db = 6.0; }},
        // T = 3 + 30 - 24 - 23 < 0: the output would need bits the products lack.
        {"output wider than the products", [](pdm::chain_config& c) { c.fixed.cic_bits = 8, c.fixed.coeff_bits = 4; }},
    };
    for (const auto& r : rows) {
        pdm::chain_config c;
        c.arith = pdm::arithmetic::fixed;
        r.change(c);
        EXPECT_NE(pdm::chain_config_error(c), nullptr) << r.name;
        EXPECT_THROW(pdm::stream_decoder(1, pdm::interleave::bit, c), std::invalid_argument) << r.name;
    }
}

// Hardware's own numbers: the centre tap is exactly 1/2 and the table is
// symmetric with every other tap zero; at 18 bits, h[14] = 0x3EA10FF9 =
// 0.314575...; times 2^17 that is 41231.9..., so 41232.
TEST(FixedPoint, CoefficientTable) {
    int32_t q[pdm::halfband_taps];
    pdm::halfband_fixed_coefficients(18, q);
    // At 18 bits the unit is 2^17, so a centre tap of 1/2 is 2^16.
    EXPECT_EQ(q[15], 1 << 16);
    EXPECT_EQ(q[14], 41232);
    // Index 15 is the centre, so odd k other than 15 lie at even offsets from it, which a
    // half-band holds at zero.
    for (int k = 0; k < 31; ++k) {
        EXPECT_EQ(q[k], q[30 - k]) << k;
        if (k % 2 == 1 && k != 15) {
            EXPECT_EQ(q[k], 0) << k;
        }
    }
}

}  // namespace
