// The Verilog generator's own decisions that a simulator run would show only
// as a wrong sample: which taps each multiply reads, and which
// configurations it refuses. The values themselves are checked against
// pdmdec in Icarus Verilog and Verilator by tools/gateware-check.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "filters/chain.hpp"
#include "gateware/verilog_chain.hpp"

namespace {

pdm::chain_config fixed_chain(int coeff_bits, bool saturate) {
    pdm::chain_config config;
    config.arith = pdm::arithmetic::fixed;
    config.fixed.coeff_bits = coeff_bits;
    config.fixed.acc_saturate = saturate;
    return config;
}

// The multiplies of one output, summed as the design sums them, against the
// half-band's definition written out: acc = sum over k of q[k] x[2m + k - 31].
TEST(GatewareSchedule, MultipliesSumToTheHalfbandDefinition) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int32_t> sample(-(1 << 24), (1 << 24) - 1);
    for (const int bits : {4, 10, 18, 24})
        for (const bool paired : {false, true}) {
            const pdm::fixed_point_plan plan = pdm::chain_fixed_plan(fixed_chain(bits, !paired));
            const auto steps = pdm::gateware::halfband_steps(plan, paired);
            // x[0..31]: x[31] is input 2m, the one that starts the output and is not read.
            int32_t x[32];
            for (int32_t& v : x) v = sample(random);
            int64_t defined = 0;
            for (int k = 0; k < 31; ++k) defined += int64_t{plan.halfband.q[k]} * x[k];
            int64_t scheduled = 0;
            for (const auto& s : steps) {
                ASSERT_GE(s.back_a, 1);
                ASSERT_LE(s.back_a, 31);
                const int64_t b = s.back_b == 0 ? 0 : x[31 - s.back_b];
                scheduled += s.coefficient * (x[31 - s.back_a] + b);
            }
            EXPECT_EQ(scheduled, defined) << bits << " bits, paired " << paired;
            // A saturating accumulator must see the taps one by one, oldest first.
            if (!paired) {
                for (size_t i = 1; i < steps.size(); ++i) EXPECT_LT(steps[i].back_a, steps[i - 1].back_a);
            }
            // Narrow coefficients round the outer taps to 0, which take no multiply.
            if (bits >= 18) {
                EXPECT_EQ(steps.size(), paired ? 9u : 17u);
            }
        }
}

TEST(GatewareDesign, RefusesWhatItCannotBuild) {
    struct row {
        const char* what;
        pdm::chain_config config;
        pdm::gateware::design_options options;
        const char* problem;  // a word of the message, or null when usable
    };
    pdm::chain_config floating;
    pdm::chain_config narrow_acc = fixed_chain(18, false);
    narrow_acc.fixed.acc_bits = 16;  // T = 17 + 30 - 7 - 23 = 17 > 16
    pdm::chain_config flat = fixed_chain(18, false);
    flat.chain = pdm::chain_kind::flat;
    flat.decimation = 64;
    pdm::chain_config two_mics_d16 = fixed_chain(18, false);
    two_mics_d16.decimation = 16;
    const row rows[] = {
        {"the default fixed chain", fixed_chain(18, false), {}, nullptr},
        {"two microphones at D = 16", two_mics_d16, {2, "pdm_chain"}, nullptr},
        {"the float chain", floating, {}, "--arithmetic fixed"},
        {"the flat chain", flat, {}, "flat chain"},
        {"three microphones", fixed_chain(18, false), {3, "pdm_chain"}, "one or two"},
        {"a module name that is no identifier", fixed_chain(18, false), {1, "2chain"}, "identifier"},
        {"a module name with a space", fixed_chain(18, false), {1, "my chain"}, "identifier"},
        {"an accumulator narrower than the half-band's shift", narrow_acc, {}, "accumulator"},
    };
    for (const row& r : rows) {
        const char* why = pdm::gateware::design_problem(r.config, r.options);
        if (r.problem == nullptr) {
            EXPECT_EQ(why, nullptr) << r.what << ": " << why;
            EXPECT_NE(pdm::gateware::chain_verilog(r.config, r.options).find("endmodule"), std::string::npos);
        } else {
            ASSERT_NE(why, nullptr) << r.what;
            EXPECT_NE(std::string(why).find(r.problem), std::string::npos) << r.what << ": " << why;
        }
    }
}

}  // namespace
