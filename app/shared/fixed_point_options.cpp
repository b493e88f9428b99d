/*
 * Registers --chain, --arithmetic and the fixed-point details with CLI11, binding the integer
 * widths straight into chain.fixed while the word-valued choices stay as strings in
 * fixed_point_options. After parsing, apply_fixed_point_options turns those strings into
 * chain_config's enums. The stored CLI::Option pointers let later code ask whether an option was
 * given: chain_given asks about --chain, and apply_fixed_point_options rejects fixed-only details
 * under floating arithmetic. --print-coefficients builds its table from the values parsed so far,
 * then ends parsing by throwing CLI::Success.
 */
#include "app/shared/fixed_point_options.hpp"

#include <CLI/CLI.hpp>

#include <ostream>

#include "app/shared/cli_parse.hpp"
#include "output/stage_text_writer.hpp"

namespace pdm::app {

// With a null `out` the --print-coefficients flag is not registered at all.
void add_fixed_point_options(CLI::App& app, chain_config& chain, fixed_point_options& words, std::ostream* out) {
    fixed_point_config& f = chain.fixed;
    words.chain_option = app.add_option("--chain", words.chain,
                   "default: a fifth-order CIC by D/2 and a half-band by 2 (D even, 16 to 128); flat: a "
                   "sixth-order CIC by D/4, two half-bands and a droop compensator, flat within 0.05 dB to 0.4167 "
                   "of the rate with every alias 100 dB down (D a multiple of 4, 16 to 128); with --rate and no "
                   "--decimation, flat")
        ->check(CLI::IsMember({"default", "flat"}))
        ->capture_default_str();
    words.arithmetic_option =
        app.add_option("--arithmetic", words.arithmetic,
                       "float: the chain in floating point; fixed: the same stages in integers, as hardware "
                       "computes them (the widths and roundings below; docs/libraries.md defines every step)")
            ->check(CLI::IsMember({"float", "fixed"}))
            ->capture_default_str();
    // The seven detail slots are what apply_fixed_point_options scans, in this order. When several
    // are given without --arithmetic fixed, the first one in this order is the one the message
    // names.
    words.detail[0] = app.add_option("--cic-bits", f.cic_bits,
                                     "fixed: the CIC's output pruned to W bits, 8 to 32 (lower bits dropped, "
                                     "truncating)")
                          ->type_name("W")
                          ->transform(decimal_number())
                          ->check(CLI::Range(8, 32))
                          ->capture_default_str();
    words.detail[1] = app.add_option("--coeff-bits", f.coeff_bits,
                                     "fixed: the half-band's coefficients in B bits, 4 to 24: h * 2^(B-1), "
                                     "rounded to nearest, ties away from zero")
                          ->type_name("B")
                          ->transform(decimal_number())
                          ->check(CLI::Range(4, 24))
                          ->capture_default_str();
    words.detail[2] = app.add_option("--acc-bits", f.acc_bits, "fixed: the half-band's accumulator, 16 to 63 bits")
                          ->type_name("A")
                          ->transform(decimal_number())
                          ->check(CLI::Range(16, 63))
                          ->capture_default_str();
    words.detail[3] = app.add_option("--acc-overflow", words.overflow,
                                     "fixed: the accumulator wraps (two's complement) or saturates at each addition")
                          ->check(CLI::IsMember({"wrap", "saturate"}))
                          ->capture_default_str();
    words.detail[4] = app.add_option("--output-bits", f.output_bits,
                                     "fixed: the half-band's, DC blocker's and output's integers, 8 to 24 bits, "
                                     "saturated")
                          ->type_name("O")
                          ->transform(decimal_number())
                          ->check(CLI::Range(8, 24))
                          ->capture_default_str();
    words.detail[5] = app.add_option("--rounding", words.round,
                                     "fixed: how the half-band and the DC blocker drop bits: truncate (toward minus "
                                     "infinity), half-up, half-even")
                          ->check(CLI::IsMember({"truncate", "half-up", "half-even"}))
                          ->capture_default_str();
    words.detail[6] = app.add_option("--dc-fraction-bits", f.dc_fraction_bits,
                                     "fixed: bits the DC blocker keeps below the output's LSB, 0 to 16")
                          ->type_name("F")
                          ->transform(decimal_number())
                          ->check(CLI::Range(0, 16))
                          ->capture_default_str();
    // The callback reads `words` and `f` as parsing has filled them, which is why the header asks
    // for this flag to be added after the other options.
    if (out != nullptr)
        app.add_flag_callback(
            "--print-coefficients",
            [out, &f, &chain, &words] {
                // The flat table depends on the decimation and the word options, so these are
                // applied to a copy, leaving the caller's chain untouched. The message about
                // fixed-only details is discarded, so printing goes ahead even then.
                if (words.chain == "flat") {
                    chain_config flat = chain;
                    (void)apply_fixed_point_options(words, flat);
                    // A configuration the flat chain cannot take, such as a decimation it does not
                    // support, is reported against this flag rather than printed.
                    if (const char* problem = chain_config_error(flat))
                        throw CLI::ValidationError("--print-coefficients", problem);
                    *out << flat_coefficient_table(flat);
                } else {
                    *out << coefficient_table(f.coeff_bits);
                }
                // CLI11 treats CLI::Success as a successful early end of parsing, so the run stops
                // after the table.
                throw CLI::Success();
            },
            "print the fixed-point half-band's 31 integer coefficients for --coeff-bits, one per line, and end; "
            "with --chain flat, each of its filters for --decimation (floats in hex, or integers with "
            "--arithmetic fixed)");
}

// Null when add_fixed_point_options was never called, which counts as not given.
bool chain_given(const fixed_point_options& words) {
    return words.chain_option != nullptr && words.chain_option->count() > 0;
}

// The enums are set before the check below, so chain is updated even when a message is returned.
// Any chain word but "flat" maps to the standard chain.
std::string apply_fixed_point_options(const fixed_point_options& words, chain_config& chain) {
    chain.chain = words.chain == "flat" ? chain_kind::flat : chain_kind::standard;
    chain.arith = words.arithmetic == "fixed" ? arithmetic::fixed : arithmetic::floating;
    chain.fixed.acc_saturate = words.overflow == "saturate";
    chain.fixed.round = choice<rounding>(
        words.round,
        {{"half-even", rounding::half_even}, {"half-up", rounding::half_up}, {"truncate", rounding::truncate}});
    // Only floating arithmetic is checked. For example, --acc-bits 40 alone returns "--acc-bits
    // applies to the fixed-point chain: add --arithmetic fixed".
    if (chain.arith == arithmetic::floating)
        for (const CLI::Option* option : words.detail)
            if (option != nullptr && option->count() > 0)
                return option->get_name() + " applies to the fixed-point chain: add --arithmetic fixed";
    return "";
}

// One line per tap, each ending in a newline, for the halfband_taps integers at `bits` bits.
std::string coefficient_table(int bits) {
    int32_t q[halfband_taps];
    halfband_fixed_coefficients(bits, q);
    std::string table;
    for (int32_t v : q) table += std::to_string(v) + "\n";
    return table;
}

// The three stages are matched by index across designs, names and the plan's fixed parameters;
// only the compensator depends on the decimation.
std::string flat_coefficient_table(const chain_config& chain) {
    const fir_design* designs[3] = {&flat_halfband1(), &flat_halfband2(), &flat_compensator(chain.decimation)};
    const char* names[3] = {"halfband1", "halfband2", "compensator"};
    const fixed_point_config& f = chain.fixed;
    // The plan is built even in floating mode, where only the design taps are printed.
    const flat_fixed_plan plan =
        flat_plan(chain.decimation, f.cic_bits, f.coeff_bits, f.acc_bits, f.acc_saturate, f.output_bits, f.round);
    const fir_fixed_params* fixed[3] = {&plan.halfband1, &plan.halfband2, &plan.compensator};
    std::string table;
    for (int s = 0; s < 3; ++s) {
        table += std::string("# ") + names[s] + ": " + std::to_string(designs[s]->taps) + " taps\n";
        // Sized for the largest filter; only the first designs[s]->taps entries are read.
        double h[fir_max_taps];
        fir_full_taps(*designs[s], h);
        for (int k = 0; k < designs[s]->taps; ++k)
            table += (chain.arith == arithmetic::fixed ? std::to_string(fixed[s]->q[k])
                                                       : io::float_text(static_cast<float>(h[k]), io::float_format::hex)) +
                     "\n";
    }
    return table;
}

}  // namespace pdm::app
