// The design's filters after the CIC: the half-band on one multiplier, its
// history in a RAM and its coefficients in a ROM, and the DC blocker, one
// engine each, shared by the microphones.
#include <algorithm>
#include <sstream>

#include "gateware/design_plan.hpp"

namespace pdm::gateware {
namespace {


// A value of one register per channel, chosen by `select`.
std::string per_channel(const design_plan& p, const std::string& name, const std::string& select) {
    // One channel always uses the _0 register; two channels give a mux on the 1-bit select, e.g.
    // (cic_channel ? hist_at_1 : hist_at_0).
    return p.channels == 1 ? name + "_0" : std::string("(") + select + " ? " + name + "_1 : " + name + "_0)";
}

// Per channel, hist_at is the 6-bit write pointer, wrapping at 64, hist_have counts earlier
// samples up to 32, and hist_odd alternates. The first sample and every second one after it
// snapshot their own slot as fir_base and the count as fir_count, and raise fir_pending.
void history(std::ostream& o, const design_plan& p) {
    const bool two = p.channels == 2;
    o << "    // The half-band's history: the last 64 CIC outputs of each channel in a RAM (address:\n"
      << "    // channel, slot), so that the newest never overwrites a tap still to be read. Output j is\n"
      << "    // computed when input 2j arrives, from inputs 2j-31 .. 2j-1; those before the first\n"
      << "    // input read as zero.\n"
      << "    reg " << range(p.cic_out) << " hist [0:" << 64 * p.channels - 1 << "];\n";
    // fir_count marks which taps exist: for the first sample it is 0, so every tap reads as zero;
    // for the third it is 2, so only the taps 1 and 2 places back come from the RAM.
    for (int c = 0; c < p.channels; ++c) {
        const std::string s = std::string("_") + n(c), mine = two ? std::string("cic_channel == 1'd") + n(c) : "1'b1";
        // The clear on fir_start comes before the set for a new sample, so when both fall in one
        // clock the later nonblocking assignment wins and the request is kept.
        o << "    reg [5:0] hist_at" << s << ", hist_have" << s << ", fir_base" << s << ", fir_count" << s << ";\n"
          << "    reg hist_odd" << s << ", fir_pending" << s << ";\n"
          << "    always @(posedge clk) begin\n"
          << "        if (rst) begin\n"
          << "            hist_at" << s << " <= 0; hist_have" << s << " <= 0; hist_odd" << s << " <= 1'b0;\n"
          << "            fir_pending" << s << " <= 1'b0; fir_base" << s << " <= 0; fir_count" << s << " <= 0;\n"
          << "        end else begin\n"
          << "            if (fir_start && fir_pick == 1'd" << c << ") fir_pending" << s << " <= 1'b0;\n"
          << "            if (cic_valid && " << mine << ") begin\n"
          << "                hist_at" << s << " <= hist_at" << s << " + 6'd1;\n"
          << "                hist_odd" << s << " <= !hist_odd" << s << ";\n"
          << "                if (hist_have" << s << " != 6'd32) hist_have" << s << " <= hist_have" << s << " + 6'd1;\n"
          << "                if (!hist_odd" << s << ") begin\n"
          << "                    fir_pending" << s << " <= 1'b1;\n"
          << "                    fir_base" << s << " <= hist_at" << s << ";\n"
          << "                    fir_count" << s << " <= hist_have" << s << ";\n"
          << "                end\n"
          << "            end\n"
          << "        end\n"
          << "    end\n";
    }
    // The write uses hist_at before its increment, which is the slot the snapshot named as
    // fir_base; the channel bit picks the upper or lower 64 words.
    o << "    always @(posedge clk) if (cic_valid) hist["
      << (two ? std::string("{cic_channel, ") + per_channel(p, "hist_at", "cic_channel") + "}" : "hist_at_0")
      << "] <= cic_data;\n\n";
}

// Decodes fir_step into the two places-back values and fills a ROM, indexed the same way, with
// each step's coefficient; codes past the last step decode to 0, 0.
void step_tables(std::ostream& o, const design_plan& p, int step_bits) {
    const int count = static_cast<int>(p.steps.size());
    o << "    // The multiplies: the taps each reads (places back from input 2j; 0: none) and, in a ROM,\n"
      << "    // their coefficients, h * 2^" << p.coeff_bits - 1 << " rounded as pdmdec --print-coefficients --coeff-bits "
      << p.coeff_bits << " prints them.\n"
      << "    reg [5:0] step_a, step_b;\n"
      << "    always @* begin\n"
      << "        case (fir_step)\n";
    for (int i = 0; i < count; ++i)
        o << "            " << step_bits << "'d" << i << ": begin step_a = 6'd" << p.steps[i].back_a << "; step_b = 6'd"
          << p.steps[i].back_b << "; end\n";
    o << "            default: begin step_a = 6'd0; step_b = 6'd0; end\n"
      << "        endcase\n"
      << "    end\n"
      << "    reg signed " << range(p.coeff_bits) << " coef_rom [0:" << count - 1 << "];\n"
      << "    initial begin\n";
    for (int i = 0; i < count; ++i) {
        const int64_t q = p.steps[i].coefficient;
        // A negative coefficient is written as a minus sign before the sized signed magnitude,
        // e.g. -16'sd123.
        o << "        coef_rom[" << i << "] = " << (q < 0 ? "-" : "") << p.coeff_bits << "'sd" << (q < 0 ? -q : q)
          << ";\n";
    }
    o << "    end\n";
}

// The ROM and RAM reads are registered, so a value addressed in one clock is usable in the next.
// fir_total is one bit wider than the wider of accumulator and product, so their sum cannot wrap
// before the fit check. fir_rounded has A+1 bits so that adding the bias cannot overflow it.
void fir_registers(std::ostream& o, const design_plan& p, int step_bits) {
    const bool two = p.channels == 2;
    const int xw = std::max(p.acc_bits, p.product_bits) + 1;
    // fir_pick chooses channel 1 only when channel 0 has nothing pending, so channel 0 goes first
    // when both are waiting.
    o << "    reg fir_busy, fir_ch, fir_ok;\n"
      << "    reg [" << step_bits - 1 << ":0] fir_step;\n"
      << "    reg [2:0] fir_phase;\n"
      << "    reg [5:0] fir_base, fir_count;\n"
      << "    reg signed " << range(p.coeff_bits) << " fir_coef;\n"
      << "    always @(posedge clk) fir_coef <= coef_rom[fir_step];\n"
      << "    wire fir_pick = " << (two ? "!fir_pending_0" : "1'b0") << ";\n"
      << "    wire fir_start = !fir_busy && " << (two ? "(fir_pending_0 || fir_pending_1)" : "fir_pending_0") << ";\n"
      << "    wire [5:0] fir_back = fir_phase == 3'd0 ? step_a : step_b;\n"
      << "    wire [5:0] fir_slot = fir_base - fir_back;\n"
      << "    reg " << range(p.cic_out) << " hist_q;\n"
      << "    always @(posedge clk) hist_q <= hist[" << (two ? "{fir_ch, fir_slot}" : "fir_slot") << "];\n"
      << "    reg " << range(p.cic_out) << " fir_a, fir_b;\n"
      << "    reg " << range(p.operand_bits) << " fir_sum;\n"
      << "    reg signed " << range(p.product_bits) << " fir_prod;\n"
      << "    reg " << range(p.acc_bits) << " fir_acc;\n"
      << "    wire " << range(xw) << " fir_total = " << sign_extend("fir_acc", p.acc_bits, xw) << " + "
      << sign_extend("fir_prod", p.product_bits, xw) << ";\n"
      << "    wire " << range(p.acc_bits + 1) << " fir_rounded = " << sign_extend("fir_acc", p.acc_bits, p.acc_bits + 1)
      << " + " << rounding_bias(p.round, "fir_acc", p.hb_shift, p.acc_bits + 1) << ";\n"
      << "    reg " << range(p.acc_bits + 1 - p.hb_shift) << " fir_y;\n";
}

// The sum fits when fir_total's bits from the top down to A-1 are all equal. A sum that does not
// fit raises the sticky halfband_overflow in either mode; wrapping keeps the low A bits, and
// saturating clamps to the A-bit extreme of its sign.
void accumulate(std::ostream& o, const design_plan& p, const std::string& in) {
    const int xw = std::max(p.acc_bits, p.product_bits) + 1;
    const std::string top = std::string("fir_total[") + n(xw - 1) + ":" + n(p.acc_bits - 1) + "]", a1 = n(p.acc_bits - 1);
    o << in << "if (!(&" << top << " || ~|" << top << ")) halfband_overflow <= 1'b1;\n";
    if (!p.acc_saturate) {
        o << in << "fir_acc <= fir_total[" << a1 << ":0];\n";
        return;
    }
    o << in << "if (&" << top << " || ~|" << top << ") fir_acc <= fir_total[" << a1 << ":0];\n"
      << in << "else fir_acc <= fir_total[" << xw - 1 << "] ? {1'b1, {" << a1 << "{1'b0}}} : {1'b0, {" << a1
      << "{1'b1}}};\n";
}

// Each step takes six clocks. Phase 0 addresses tap a and checks it against fir_count; phase 1
// takes tap a or zero, then addresses and checks tap b (back_b 0 means none); phase 2 takes tap b;
// phase 3 pre-adds; phase 4 multiplies by the ROM coefficient; and phase 5 accumulates. After the
// last step, phase 6 drops T bits with rounding and phase 7 holds the result to O bits.
void fir_engine(std::ostream& o, const design_plan& p, int step_bits) {
    const bool two = p.channels == 2;
    const int last = static_cast<int>(p.steps.size()) - 1;
    const std::string sb = n(step_bits) + "'d";
    // halfband_valid is a one-clock pulse: it is cleared every clock and set only in the final
    // phase.
    o << "    always @(posedge clk) begin\n"
      << "        halfband_valid <= 1'b0;\n"
      << "        if (rst) begin\n"
      << "            fir_busy <= 1'b0; fir_ch <= 1'b0; fir_ok <= 1'b0; fir_step <= 0; fir_phase <= 0;\n"
      << "            fir_base <= 0; fir_count <= 0; fir_a <= 0; fir_b <= 0; fir_sum <= 0; fir_prod <= 0;\n"
      << "            fir_acc <= 0; fir_y <= 0; halfband_data <= 0; halfband_overflow <= 1'b0;"
      << (two ? " halfband_channel <= 1'b0;" : "") << "\n"
      << "        end else if (fir_start) begin\n"
      << "            fir_busy <= 1'b1; fir_ch <= fir_pick; fir_step <= 0; fir_phase <= 0; fir_acc <= 0;\n"
      << "            fir_base <= " << per_channel(p, "fir_base", "fir_pick") << ";\n"
      << "            fir_count <= " << per_channel(p, "fir_count", "fir_pick") << ";\n"
      << "        end else if (fir_busy) begin\n"
      << "            fir_phase <= fir_phase + 3'd1;\n"
      << "            case (fir_phase)\n"
      << "                3'd0: fir_ok <= (step_a <= fir_count);\n"
      << "                3'd1: begin\n"
      << "                    fir_a <= fir_ok ? hist_q : " << p.cic_out << "'d0;\n"
      << "                    fir_ok <= (step_b != 6'd0 && step_b <= fir_count);\n"
      << "                end\n"
      << "                3'd2: fir_b <= fir_ok ? hist_q : " << p.cic_out << "'d0;\n"
      << "                3'd3: fir_sum <= " << sign_extend("fir_a", p.cic_out, p.operand_bits) << " + "
      << sign_extend("fir_b", p.cic_out, p.operand_bits) << ";\n"
      << "                3'd4: fir_prod <= $signed(fir_sum) * fir_coef;\n"
      << "                3'd5: begin\n";
    accumulate(o, p, "                    ");
    // This phase assignment follows the increment above and overrides it; on the last step the
    // increment stands and phase 6 follows. An output thus takes six clocks per step plus two,
    // e.g. 50 clocks for 8 steps.
    o << "                    if (fir_step != " << sb << last << ") begin\n"
      << "                        fir_step <= fir_step + " << sb << "1;\n"
      << "                        fir_phase <= 3'd0;\n"
      << "                    end\n"
      << "                end\n"
      << "                3'd6: fir_y <= fir_rounded[" << p.acc_bits << ":" << p.hb_shift << "];\n"
      << "                default: begin\n";
    // fir_y has A+1-T bits; saturate_to sign-extends it if that is at most O, and otherwise clamps
    // it and raises the same sticky flag.
    o << saturate_to("fir_y", p.acc_bits + 1 - p.hb_shift, "halfband_data", p.out_bits, "halfband_overflow",
                     "                    ");
    o << "                    halfband_valid <= 1'b1;\n"
      << (two ? "                    halfband_channel <= fir_ch;\n" : "")
      << "                    fir_busy <= 1'b0;\n"
      << "                end\n"
      << "            endcase\n"
      << "        end\n"
      << "    end\n\n";
}

}  // namespace

void halfband_section(std::ostream& o, const design_plan& p) {
    // step_bits, the width of fir_step, is at least 1, e.g. 3 for 8 steps.
    const int step_bits = bits_for(static_cast<int>(p.steps.size()));
    history(o, p);
    step_tables(o, p, step_bits);
    o << "    // One output: per multiply, read its taps (two clocks), pre-add, multiply, accumulate\n"
      << "    // in " << p.acc_bits << " bits (" << (p.acc_saturate ? "saturating" : "wrapping")
      << "); then drop " << p.hb_shift << " bits and hold the result to " << p.out_bits << " bits.\n";
    fir_registers(o, p, step_bits);
    fir_engine(o, p, step_bits);
}

// Without the high-pass, the half-band's output drives the module's outputs directly. busy
// includes the comb's and half-band's pending flags as well as the running engines, so it stays
// high while any sample is still queued.
void dc_section(std::ostream& o, const design_plan& p) {
    const bool two = p.channels == 2;
    const int ad = p.dc_bits, f = p.dc_fraction, ob = p.out_bits;
    const std::string pend = two ? "comb_pending_0 || comb_pending_1 || fir_pending_0 || fir_pending_1"
                                 : "comb_pending_0 || fir_pending_0";
    if (!p.highpass) {
        o << "    assign out_valid = halfband_valid;\n"
          << (two ? "    assign out_channel = halfband_channel;\n" : "") << "    assign out_data = halfband_data;\n"
          << "    assign busy = comb_busy || fir_busy || " << pend << ";\n";
        return;
    }
    o << "    // The DC blocker, y = x - x1 + (63/64) y: a register a of " << ad << " bits holds y with " << f
      << " bits more,\n    // a = (x - x1) * 2^" << f << " + a - floor(a / 64); then y is a rounded by " << f
      << " bits, held to " << ob << ".\n";
    for (int c = 0; c < p.channels; ++c)
        o << "    reg " << range(ad) << " dc_a_" << c << ";\n    reg " << range(ob) << " dc_x1_" << c << ";\n";
    // Each channel keeps its own a and x1; the shared arithmetic selects them by halfband_channel
    // and uses halfband_data as the new x.
    const std::string a = per_channel(p, "dc_a", "halfband_channel"), x1 = per_channel(p, "dc_x1", "halfband_channel");
    // dc_next has ad+2 bits: the O+1-bit difference with 3 sign bits above and F zeros below, plus
    // a, minus a shifted right by 6 with 8 sign bits on top, i.e. floor(a / 64). With O = 16 and F
    // = 8 that makes a 26 bits and dc_next 28 bits, of which the low 26 are kept. The F zeros are
    // left out when F is 0.
    o << "    wire " << range(ad) << " dc_a = " << a << ";\n"
      << "    wire " << range(ob) << " dc_x1 = " << x1 << ";\n"
      << "    wire " << range(ob + 1) << " dc_diff = " << sign_extend("halfband_data", ob, ob + 1) << " - "
      << sign_extend("dc_x1", ob, ob + 1) << ";\n"
      << "    wire " << range(ad + 2) << " dc_next = {{3{dc_diff[" << ob << "]}}, dc_diff"
      << (f > 0 ? std::string(", ") + n(f) + "'d0" : "") << "} + " << sign_extend("dc_a", ad, ad + 2) << " - {{8{dc_a[" << ad - 1
      << "]}}, dc_a[" << ad - 1 << ":6]};\n"
      << "    reg dc_step, dc_ch;\n"
      << "    reg " << range(ad) << " dc_value;\n"
      << "    wire " << range(ad + 1) << " dc_rounded = " << sign_extend("dc_value", ad, ad + 1) << " + "
      << rounding_bias(p.round, "dc_value", f, ad + 1) << ";\n"
      << "    wire " << range(ad + 1 - f) << " dc_y = dc_rounded[" << ad << ":" << f << "];\n"
      << "    always @(posedge clk) begin\n"
      << "        dc_step <= 1'b0;\n"
      << "        dc_valid <= 1'b0;\n"
      << "        if (rst) begin\n"
      << "            dc_a_0 <= 0; dc_x1_0 <= 0;" << (two ? " dc_a_1 <= 0; dc_x1_1 <= 0; dc_channel <= 1'b0;" : "")
      << "\n            dc_ch <= 1'b0; dc_value <= 0; dc_data <= 0; dc_overflow <= 1'b0;\n"
      << "        end else begin\n"
      << "            if (halfband_valid) begin\n";
    // On each half-band output only that channel's a and x1 change. dc_value takes the same new a,
    // and dc_step makes the next clock round it by F bits and hold it to O, so dc_valid pulses one
    // clock after halfband_valid.
    for (int c = 0; c < p.channels; ++c)
        o << "                if (" << (two ? std::string("halfband_channel == 1'd") + n(c) : "1'b1") << ") begin dc_a_" << c
          << " <= dc_next[" << ad - 1 << ":0]; dc_x1_" << c << " <= halfband_data; end\n";
    o << "                dc_value <= dc_next[" << ad - 1 << ":0];\n"
      << "                dc_step <= 1'b1;\n"
      << "                dc_ch <= " << (two ? "halfband_channel" : "1'b0") << ";\n"
      << "            end\n"
      << "            if (dc_step) begin\n"
      << saturate_to("dc_y", ad + 1 - f, "dc_data", ob, "dc_overflow", "                ")
      << "                dc_valid <= 1'b1;\n"
      << (two ? "                dc_channel <= dc_ch;\n" : "")
      << "            end\n"
      << "        end\n"
      << "    end\n"
      << "    assign out_valid = dc_valid;\n"
      << (two ? "    assign out_channel = dc_channel;\n" : "") << "    assign out_data = dc_data;\n"
      << "    assign busy = comb_busy || fir_busy || dc_step || " << pend << ";\n";
}

}  // namespace pdm::gateware
