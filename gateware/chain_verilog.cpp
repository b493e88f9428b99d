// The design, section by section: the ports, each channel's CIC
// integrators, the combs they share, the half-band on one multiplier, the
// DC blocker. Every section is plain Verilog-2005 with the configuration's
// numbers written in, so that any tool reads it and nothing is left to
// parameters a user could set inconsistently.
#include <cctype>
#include <sstream>

#include "gateware/design_plan.hpp"
#include "gateware/verilog_chain.hpp"

namespace pdm::gateware {
namespace {

// Any rounding other than truncate and half_up is named half-even; the name only goes into the
// design's header comment.
const char* rounding_name(rounding r) {
    return r == rounding::truncate ? "truncate" : r == rounding::half_up ? "half-up" : "half-even";
}

// A channel's suffix and its selection by the shared engines' channel register.
std::string channel_is(const design_plan& p, const std::string& reg, int c) {
    // With one microphone there is nothing to choose, so the test is the constant 1'b1; with two
    // it compares the register with the channel number, so reg "comb_pick" and c = 1 give
    // "(comb_pick == 1'd1)".
    return p.channels == 1 ? "1'b1" : std::string("(") + reg + " == 1'd" + n(c) + ")";
}

// The per-channel strobe1 and every *_channel output appear only for two microphones, and the dc
// outputs and dc_overflow only with the high-pass. Every port but busy ends in a comma, so busy
// must stay the last port written: it closes the list.
void ports(std::ostream& o, const design_plan& p) {
    const bool two = p.channels == 2;
    o << "module " << p.module << " (\n"
      << "    input  wire clk,\n"
      << "    input  wire rst,              // synchronous, active high: clears every register and flag\n"
      << "    input  wire strobe0,          // one clock: `data` holds microphone 0's next bit\n";
    if (two) o << "    input  wire strobe1,          // one clock: `data` holds microphone 1's next bit\n";
    o << "    input  wire data,\n";
    // Each tapped stage gets a one-clock valid flag, a channel bit when there are two microphones,
    // and signed data of that stage's width.
    const auto stage = [&](const char* name, int bits) {
        o << "    output reg  " << name << "_valid,\n";
        if (two) o << "    output reg  " << name << "_channel,\n";
        o << "    output reg  signed " << range(bits) << " " << name << "_data,\n";
    };
    stage("cic", p.cic_out);
    stage("halfband", p.out_bits);
    if (p.highpass) stage("dc", p.out_bits);
    o << "    output wire out_valid,\n";
    if (two) o << "    output wire out_channel,\n";
    // The overflow port's comment follows the accumulator setting: with acc_saturate it says
    // "saturated", otherwise "wrapped".
    o << "    output wire signed " << range(p.out_bits) << " out_data,\n"
      << "    output reg  halfband_overflow,  // sticky: the accumulator " << (p.acc_saturate ? "saturated" : "wrapped")
      << " or the output saturated\n";
    if (p.highpass) o << "    output reg  dc_overflow,        // sticky: the output saturated\n";
    o << "    output wire busy                // a stage is still working on its input\n);\n\n";
}

// Each microphone gets five integrators updated together with nonblocking assignments, so each one
// adds the value the stage below held before this bit. The width holds R^5, so the modular wrap
// cancels in the combs. A set bit (after the optional inversion) adds all ones, which is -1 in
// two's complement, and a clear bit adds 1. The phase counter wraps after ratio strobes; with
// ratio 32, the 32nd strobe copies integ5_next, the value including this bit, into comb_in and
// raises comb_pending. The clear of comb_pending on comb_start comes before the strobe block, so
// if a new sample lands on the same clock, the later assignment wins and the new sample stays
// pending.
void cic_channel(std::ostream& o, const design_plan& p, int c) {
    const std::string s = std::string("_") + n(c), g = n(p.cic_width), G = range(p.cic_width);
    o << "    // Microphone " << c << ": five integrators at the bit rate, each adding the stage below as\n"
      << "    // it was before this bit (one adder between registers), modulo 2^" << g
      << ", which holds R^5 = " << p.ratio << "^5.\n"
      << "    reg " << G << " integ1" << s << ", integ2" << s << ", integ3" << s << ", integ4" << s << ", integ5" << s
      << ";\n"
      << "    reg " << range(bits_for(p.ratio)) << " phase" << s << ";\n"
      << "    reg comb_pending" << s << ";\n"
      << "    reg " << G << " comb_in" << s << ";\n"
      << "    wire " << G << " integ5_next" << s << " = integ5" << s << " + integ4" << s << ";\n"
      << "    // A clear bit counts +1, a set bit -1" << (p.invert ? " (inverted: a set bit +1)" : "") << ".\n"
      << "    wire " << G << " bit_value" << s << " = (data ^ 1'b" << (p.invert ? 1 : 0) << ") ? {" << g
      << "{1'b1}} : " << g << "'d1;\n"
      << "    always @(posedge clk) begin\n"
      << "        if (rst) begin\n"
      << "            integ1" << s << " <= 0; integ2" << s << " <= 0; integ3" << s << " <= 0; integ4" << s
      << " <= 0; integ5" << s << " <= 0;\n"
      << "            phase" << s << " <= 0; comb_pending" << s << " <= 1'b0; comb_in" << s << " <= 0;\n"
      << "        end else begin\n"
      << "            if (comb_start && " << channel_is(p, "comb_pick", c) << ") comb_pending" << s << " <= 1'b0;\n"
      << "            if (strobe" << c << ") begin\n"
      << "                integ5" << s << " <= integ5_next" << s << ";\n"
      << "                integ4" << s << " <= integ4" << s << " + integ3" << s << ";\n"
      << "                integ3" << s << " <= integ3" << s << " + integ2" << s << ";\n"
      << "                integ2" << s << " <= integ2" << s << " + integ1" << s << ";\n"
      << "                integ1" << s << " <= integ1" << s << " + bit_value" << s << ";\n"
      << "                if (phase" << s << " == " << bits_for(p.ratio) << "'d" << p.ratio - 1 << ") begin\n"
      << "                    phase" << s << " <= 0;\n"
      << "                    comb_in" << s << " <= integ5_next" << s << ";\n"
      << "                    comb_pending" << s << " <= 1'b1;\n"
      << "                end else begin\n"
      << "                    phase" << s << " <= phase" << s << " + 1'b1;\n"
      << "                end\n"
      << "            end\n"
      << "        end\n"
      << "    end\n\n";
}

// One comb engine serves every channel and takes five clocks a sample, stages 0 to 4. comb_u
// starts as the captured integrator value. Each clock it becomes comb_u minus that stage's stored
// delay, and the old comb_u is written back as the new delay. The RAM read is registered, so the
// read address runs one stage ahead of the write: stage 0 is read on the start clock and stage k+1
// while stage k works. The RAM has no reset, so comb_seen masks the delays to zero until a
// channel's first pass is done. Channel 0 has priority: comb_pick chooses channel 1 only while
// channel 0 has nothing pending. cic_valid drops every clock and pulses only on stage 4, with the
// top bits from cic_shift up, which is an arithmetic floor division.
void combs(std::ostream& o, const design_plan& p) {
    const bool two = p.channels == 2;
    const std::string G = range(p.cic_width), addr = two ? "4" : "3";
    o << "    // The five combs, one subtraction a clock, their delays in a small RAM (address: channel,\n"
      << "    // stage). A channel's delays read as zero until its first comb has run.\n"
      << "    reg comb_busy;\n"
      << "    reg [2:0] comb_stage;\n"
      << "    reg comb_ch;\n"
      << "    reg " << G << " comb_u;\n"
      << "    reg " << range(p.channels) << " comb_seen;\n"
      << "    reg " << G << " comb_delays [0:" << (two ? 15 : 7) << "];\n"
      << "    reg " << G << " comb_q;\n"
      << "    wire comb_pick = " << (two ? "!comb_pending_0" : "1'b0") << ";\n"
      << "    wire comb_start = !comb_busy && " << (two ? "(comb_pending_0 || comb_pending_1)" : "comb_pending_0")
      << ";\n"
      << "    wire [2:0] comb_read_stage = comb_busy ? comb_stage + 3'd1 : 3'd0;\n"
      << "    wire [" << addr << "-1:0] comb_read = "
      << (two ? "{comb_busy ? comb_ch : comb_pick, comb_read_stage}" : "comb_read_stage") << ";\n"
      << "    wire [" << addr << "-1:0] comb_write = " << (two ? "{comb_ch, comb_stage}" : "comb_stage") << ";\n"
      << "    always @(posedge clk) comb_q <= comb_delays[comb_read];\n"
      << "    always @(posedge clk) if (comb_busy) comb_delays[comb_write] <= comb_u;\n"
      << "    wire " << G << " comb_diff = comb_u - (comb_seen[" << (two ? "comb_ch" : "0") << "] ? comb_q : "
      << p.cic_width << "'d0);\n"
      << "    always @(posedge clk) begin\n"
      << "        cic_valid <= 1'b0;\n"
      << "        if (rst) begin\n"
      << "            comb_busy <= 1'b0; comb_stage <= 0; comb_ch <= 1'b0; comb_u <= 0; comb_seen <= 0;\n"
      << "            cic_data <= 0;" << (two ? " cic_channel <= 1'b0;" : "") << "\n"
      << "        end else if (comb_start) begin\n"
      << "            comb_busy <= 1'b1; comb_stage <= 0; comb_ch <= comb_pick;\n"
      << "            comb_u <= " << (two ? "comb_pick ? comb_in_1 : comb_in_0" : "comb_in_0") << ";\n"
      << "        end else if (comb_busy) begin\n"
      << "            comb_u <= comb_diff;\n"
      << "            comb_stage <= comb_stage + 3'd1;\n"
      << "            if (comb_stage == 3'd4) begin\n"
      << "                comb_busy <= 1'b0;\n"
      << "                comb_seen[" << (two ? "comb_ch" : "0") << "] <= 1'b1;\n"
      << "                cic_valid <= 1'b1;\n"
      << (two ? "                cic_channel <= comb_ch;\n" : "")
      << "                cic_data <= comb_diff[" << p.cic_width - 1 << ":" << p.cic_shift
      << "];  // floor(v / 2^" << p.cic_shift << ")\n"
      << "            end\n"
      << "        end\n"
      << "    end\n\n";
}

}  // namespace

void halfband_section(std::ostream& o, const design_plan& p);
void dc_section(std::ostream& o, const design_plan& p);

// The checks return the first reason found, in order, or nullptr when the design can be generated.
// chain_fixed_plan is reached only after chain_config_error has passed and the chain is the
// standard one.
const char* design_problem(const chain_config& config, const design_options& options) {
    if (config.arith != arithmetic::fixed)
        return "the Verilog design is the fixed-point chain: add --arithmetic fixed (and its widths)";
    if (const char* why = chain_config_error(config)) return why;
    if (config.chain != chain_kind::standard)
        return "the Verilog design is the default chain (CIC, half-band, DC blocker); the flat chain has no gateware "
               "form yet";
    if (chain_fixed_plan(config).halfband.shift >= config.fixed.acc_bits)
        return "the half-band drops more bits than its accumulator holds: more accumulator bits or fewer CIC bits";
    if (options.channels < 1 || options.channels > 2)
        return "the Verilog design takes one or two microphones on one data line";
    // A module name must start with a letter or underscore and continue with letters, digits or
    // underscores. So "pdm_chain" passes, while "2ch", "a-b" and the empty name are refused. The
    // unsigned char casts keep the <cctype> calls defined for bytes above 127.
    const std::string& m = options.module;
    bool ok = !m.empty() && (std::isalpha(static_cast<unsigned char>(m[0])) || m[0] == '_');
    for (char ch : m) ok = ok && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
    if (!ok) return "the Verilog module's name must be a Verilog identifier";
    return nullptr;
}

// The design is written in a fixed order: a header comment with the plan's numbers, the ports, one
// CIC section per microphone, the shared combs, the half-band, the DC section, then endmodule.
// `default_nettype none makes an undeclared net an error inside the module, and the closing
// `default_nettype wire restores the default for any file read after it.
std::string chain_verilog(const chain_config& config, const design_options& options) {
    const design_plan p = make_design_plan(config, options);
    std::ostringstream o;
    // The header gives the total decimation as twice the CIC ratio: a ratio of 32 reads
    // "Decimation 64 (CIC by 32, half-band by 2)".
    o << "// " << p.module << ": pdmdec's fixed-point chain in Verilog-2005, generated by pdmgen --verilog.\n"
      << "// Decimation " << 2 * p.ratio << " (CIC by " << p.ratio << ", half-band by 2), " << p.channels
      << (p.channels == 1 ? " microphone" : " microphones") << "; CIC " << p.cic_width << " bits pruned to "
      << p.cic_out << ", coefficients " << p.coeff_bits << " bits, accumulator " << p.acc_bits << " bits "
      << (p.acc_saturate ? "saturating" : "wrapping") << ", output " << p.out_bits << " bits, "
      << rounding_name(p.round) << ", " << (p.highpass ? std::string("DC blocker with ") + n(p.dc_fraction) + " fraction bits"
                                                       : "no DC blocker")
      << (p.invert ? ", inverted" : "") << ".\n"
      << "// Every value equals pdmdec --arithmetic fixed --tap all with the same options (docs/hardware.md).\n"
      << "`default_nettype none\n\n";
    ports(o, p);
    // Each pass writes the registers and signals with suffix _c that the comb engine reads as
    // comb_in_c and comb_pending_c.
    for (int c = 0; c < p.channels; ++c) cic_channel(o, p, c);
    combs(o, p);
    halfband_section(o, p);
    dc_section(o, p);
    o << "endmodule\n\n`default_nettype wire\n";
    return o.str();
}

}  // namespace pdm::gateware
