// The test bench: plain Verilog-2005 (with one `#5` clock) that Icarus
// Verilog runs as it is and Verilator with --timing. It reads pdmgen's text
// stimulus, one bit a line, the channels' bits alternating, and writes per
// channel one line per output sample: the two CIC values that fed it, the
// half-band's, the DC blocker's (the half-band's again without it) and the
// output at the decoder's text scale, y * 2^(31 - O), each as 32-bit two's
// complement in hex, under the names pdmdec --tap all gives its columns.
#include <sstream>

#include "gateware/design_plan.hpp"
#include "gateware/verilog_chain.hpp"

namespace pdm::gateware {
namespace {


// Declares a wire for every port a design may have and ties off what this one lacks. With one
// channel the channel wires read 0, and without the high-pass the DC wires copy the half-band's
// with no overflow, so the capture blocks and driver are the same for every design.
void instance(std::ostream& o, const design_plan& p) {
    const bool two = p.channels == 2;
    // #5 per half period gives a 10 ns clock under the 1ns timescale.
    o << "    reg clk = 1'b0;\n"
      << "    always #5 clk = !clk;\n"
      << "    reg rst = 1'b1, strobe0 = 1'b0, strobe1 = 1'b0, data = 1'b0;\n"
      << "    wire cic_valid, halfband_valid, out_valid, busy, halfband_overflow;\n"
      << "    wire cic_channel, halfband_channel, dc_channel, out_channel;\n"
      << "    wire dc_valid, dc_overflow;\n"
      << "    wire signed [" << p.cic_out - 1 << ":0] cic_data;\n"
      << "    wire signed [" << p.out_bits - 1 << ":0] halfband_data, dc_data, out_data;\n";
    if (!two) o << "    assign cic_channel = 1'b0;\n    assign halfband_channel = 1'b0;\n    assign out_channel = 1'b0;\n";
    if (!two || !p.highpass) o << "    assign dc_channel = halfband_channel;\n";
    if (!p.highpass)
        o << "    assign dc_valid = halfband_valid;\n    assign dc_data = halfband_data;\n"
          << "    assign dc_overflow = 1'b0;\n";
    // strobe1, the channel outputs and the DC ports are connected only when the design has them.
    o << "    " << p.module << " dut (\n"
      << "        .clk(clk), .rst(rst), .strobe0(strobe0)," << (two ? " .strobe1(strobe1)," : "") << " .data(data),\n"
      << "        .cic_valid(cic_valid)," << (two ? " .cic_channel(cic_channel)," : "") << " .cic_data(cic_data),\n"
      << "        .halfband_valid(halfband_valid)," << (two ? " .halfband_channel(halfband_channel)," : "")
      << " .halfband_data(halfband_data),\n";
    if (p.highpass)
        o << "        .dc_valid(dc_valid)," << (two ? " .dc_channel(dc_channel)," : "") << " .dc_data(dc_data),"
          << " .dc_overflow(dc_overflow),\n";
    o << "        .out_valid(out_valid)," << (two ? " .out_channel(out_channel)," : "") << " .out_data(out_data),\n"
      << "        .halfband_overflow(halfband_overflow), .busy(busy)\n"
      << "    );\n\n";
}

// Channel c's values, kept until its line is complete: a line needs both CIC
// values and the three later stages' values of its sample.
void capture(std::ostream& o, const design_plan& p, int c) {
    // Each stage's values go into a 16-entry ring at its count modulo 16, written with blocking
    // assignments so the check below sees them in the same clock. Line L needs CIC values 2L and
    // 2L+1 and value L of each later stage. An entry is overwritten 16 values later, so its line
    // must be written before then.
    const std::string s = std::string("_") + n(c), ch = std::string("1'd") + n(c), scale = n(31 - p.out_bits);
    // The output is widened to 32 bits as its sign bit, the O-bit value and 31-O zero bits; with O
    // = 16 that is 15 zeros, and with O = 31 there are none.
    o << "    reg signed [31:0] cic_buf" << s << " [0:15], hb_buf" << s << " [0:15], dc_buf" << s << " [0:15], out_buf"
      << s << " [0:15];\n"
      << "    integer dump" << s << ", cics" << s << " = 0, hbs" << s << " = 0, dcs" << s << " = 0, outs" << s
      << " = 0, lines" << s << " = 0;\n"
      << "    always @(posedge clk) begin\n"
      << "        if (cic_valid && cic_channel == " << ch << ") begin cic_buf" << s << "[cics" << s
      << " % 16] = cic_data; cics" << s << " = cics" << s << " + 1; end\n"
      << "        if (halfband_valid && halfband_channel == " << ch << ") begin hb_buf" << s << "[hbs" << s
      << " % 16] = halfband_data; hbs" << s << " = hbs" << s << " + 1; end\n"
      << "        if (dc_valid && dc_channel == " << ch << ") begin dc_buf" << s << "[dcs" << s
      << " % 16] = dc_data; dcs" << s << " = dcs" << s << " + 1; end\n"
      << "        if (out_valid && out_channel == " << ch << ") begin out_buf" << s << "[outs" << s
      << " % 16] = {out_data[" << p.out_bits - 1 << "], out_data" << (p.out_bits < 31 ? std::string(", ") + scale + "'d0" : "")
      << "}; outs" << s << " = outs" << s << " + 1; end\n"
      << "        if (cics" << s << " >= 2 * lines" << s << " + 2 && hbs" << s << " > lines" << s << " && dcs" << s
      << " > lines" << s << " && outs" << s << " > lines" << s << ") begin\n"
      << "            $fwrite(dump" << s << ", \"%h %h %h %h %h\\n\", cic_buf" << s << "[(2 * lines" << s
      << ") % 16], cic_buf" << s << "[(2 * lines" << s << " + 1) % 16],\n"
      << "                    hb_buf" << s << "[lines" << s << " % 16], dc_buf" << s << "[lines" << s
      << " % 16], out_buf" << s << "[lines" << s << " % 16]);\n"
      << "            lines" << s << " = lines" << s << " + 1;\n"
      << "        end\n"
      << "    end\n\n";
}

// Reads the plusargs or their defaults, opens one dump per channel and writes its header, and
// holds reset for three clocks. It then feeds the stimulus and waits for the design to go idle
// before closing.
void driver(std::ostream& o, const design_plan& p) {
    const bool two = p.channels == 2;
    o << "    reg [8*1024-1:0] stimulus_path, dump_path_0, dump_path_1;\n"
      << "    integer spacing, stimulus, got, value, channel, k;\n"
      << "    initial begin\n"
      << "        if (!$value$plusargs(\"stimulus=%s\", stimulus_path)) stimulus_path = \"stimulus.txt\";\n"
      << "        if (!$value$plusargs(\"spacing=%d\", spacing)) spacing = 8;\n";
    const char* names[2][2] = {{"dump", "stages.hex"}, {"dump1", "stages_c1.hex"}};
    // One channel writes stages.hex; two channels write stages_c0.hex and stages_c1.hex, under the
    // plusargs dump and dump1.
    if (two) names[0][1] = "stages_c0.hex";
    for (int c = 0; c < p.channels; ++c) {
        const std::string header = two ? std::string("c") + n(c) + ".cic0 c" + n(c) + ".cic1 c" + n(c) + ".halfband c" + n(c) +
                                             ".dc c" + n(c) + ".output"
                                       : "cic0 cic1 halfband dc output";
        o << "        if (!$value$plusargs(\"" << names[c][0] << "=%s\", dump_path_" << c << ")) dump_path_" << c
          << " = \"" << names[c][1] << "\";\n"
          << "        dump_" << c << " = $fopen(dump_path_" << c << ", \"w\");\n"
          << "        $fwrite(dump_" << c << ", \"" << header << "\\n\");\n";
    }
    // Each value takes one clock to present data with the current channel's strobe, one to drop
    // the strobe and spacing-2 more, so a bit arrives every spacing clocks, or every 2 when
    // spacing is below 2. Only bit 0 of the value is used, and with two channels the strobes
    // alternate starting from channel 0.
    o << "        stimulus = $fopen(stimulus_path, \"r\");\n"
      << "        if (stimulus == 0) begin\n"
      << "            $display(\"" << p.module << "_tb: cannot open the stimulus %0s\", stimulus_path);\n"
      << "            $finish;\n"
      << "        end\n"
      << "        repeat (3) @(posedge clk);\n"
      << "        rst <= 1'b0;\n"
      << "        channel = 0;\n"
      << "        got = $fscanf(stimulus, \"%d\", value);\n"
      << "        while (got == 1) begin\n"
      << "            @(posedge clk);\n"
      << "            data <= value[0];\n"
      << "            if (channel == 0) strobe0 <= 1'b1; else strobe1 <= 1'b1;\n"
      << "            @(posedge clk);\n"
      << "            strobe0 <= 1'b0;\n"
      << "            strobe1 <= 1'b0;\n"
      << "            for (k = 2; k < spacing; k = k + 1) @(posedge clk);\n"
      << "            channel = " << (two ? "1 - channel" : "0") << ";\n"
      << "            got = $fscanf(stimulus, \"%d\", value);\n"
      << "        end\n"
      << "        @(posedge clk);\n"
      << "        while (busy) @(posedge clk);\n"
      << "        repeat (4) @(posedge clk);\n"
      << "        if (halfband_overflow || dc_overflow)\n"
      << "            $display(\"" << p.module << "_tb: overflow flags: half-band %0d, DC blocker %0d\", "
      << "halfband_overflow, dc_overflow);\n"
      << "        $fclose(stimulus);\n";
    // The dumps close only after the stimulus runs out, busy has fallen and four more clocks have
    // passed.
    for (int c = 0; c < p.channels; ++c) o << "        $fclose(dump_" << c << ");\n";
    o << "        $finish;\n"
      << "    end\n";
}

}  // namespace

// Every width and port comes from make_design_plan for the given config and options. The
// default_nettype none line makes any undeclared net an error, and the closing default_nettype
// wire keeps that setting from reaching whatever is compiled next.
std::string testbench_verilog(const chain_config& config, const design_options& options) {
    const design_plan p = make_design_plan(config, options);
    std::ostringstream o;
    o << "// " << p.module << "_tb: reads a pdmgen text stimulus (+stimulus=FILE), feeds one bit every\n"
      << "// +spacing=N clocks (8 unless given), and writes each microphone's stages in hex\n"
      << "// (+dump=FILE" << (p.channels == 2 ? ", +dump1=FILE" : "") << "), compared with pdmdec --tap all by\n"
      << "// pdmcmp --hex-bits 32 (docs/hardware.md). Generated by pdmgen --testbench.\n"
      << "`timescale 1ns/1ns\n"
      << "`default_nettype none\n\n"
      << "module " << p.module << "_tb;\n";
    instance(o, p);
    // There is one capture block per channel, each with its own rings, counters and dump.
    for (int c = 0; c < p.channels; ++c) capture(o, p, c);
    driver(o, p);
    o << "endmodule\n\n`default_nettype wire\n";
    return o.str();
}

}  // namespace pdm::gateware
