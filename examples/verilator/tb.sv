// The test bench: streams a PDM stimulus (raw bytes, the earliest bit in
// bit 0, as `pdmgen --format raw-lsb` writes) into pdm_decimator and checks
// every CIC, half-band and output value against pdmdec's fixed-point model,
// called through DPI-C. Before the design sees a block of 3 * 2R bits, the
// model decodes the same block and its taps are queued; each value the
// design gives is checked against the head of its queue. The first
// difference stops the run, naming the stage and the sample.
//
//   +stimulus=FILE   the raw-lsb stimulus
// The widths are the parameters below (verilator -G...), given alike to the
// design and to the model; halfband_coefficients.svh holds the table that
// `pdmdec --print-coefficients --coeff-bits B` prints, as HALFBAND_Q.
module tb;
    parameter int R = 64, W = 25, B = 18, A = 48, O = 24, ROUNDING = 2, F = 8;
    parameter bit ACC_SATURATE = 0, HIGHPASS = 1;
`include "halfband_coefficients.svh"
    localparam int BLOCK_BYTES = 3 * 2 * R / 8;  // three output samples

    // The model: pdmdec's C interface (pdmdec/pdm.h). bench_model makes the
    // decoder from plain ints (bench_model.c): simulators differ in how they
    // pass a C struct, and Verilator passes no shortreal as a float.
    import "DPI-C" function chandle bench_model(int decimation, int cic_bits, int coeff_bits, int acc_bits,
        int acc_saturate, int output_bits, int rounding, int dc_fraction_bits, int highpass);
    import "DPI-C" function int pdm_feed_bytes(chandle decoder, input byte unsigned bytes[48],
        longint unsigned count, output int frames[6], input longint unsigned capacity, output longint unsigned got);
    import "DPI-C" function int pdm_taps_int32(chandle decoder, output int cic[12], output int halfband[6],
        output int dc[6], output int out[6], input longint unsigned capacity, output longint unsigned got);
    import "DPI-C" function void pdm_destroy(chandle decoder);
    // frames: floats that this bench does not read (the taps give the output);
    // an int array has their size.

    logic clk = 0, rst = 1, bit_valid = 0, pdm_bit = 0;
    logic cic_valid, hb_valid, dc_valid;
    logic signed [31:0] cic_out;
    logic signed [O-1:0] hb_out, dc_out;
    pdm_decimator #(.R(R), .W(W), .B(B), .A(A), .ACC_SATURATE(ACC_SATURATE), .O(O), .ROUNDING(ROUNDING),
                    .F(F), .HIGHPASS(HIGHPASS), .HALFBAND_Q(HALFBAND_Q))
        dut(.clk, .rst, .bit_valid, .pdm_bit, .cic_valid, .cic_out, .hb_valid, .hb_out, .dc_valid, .dc_out);
    always #5 clk = !clk;

    int expect_cic[$], expect_halfband[$], expect_output[$];
    int checked_cic = 0, checked_halfband = 0, checked_output = 0;

    // A stage's value: `left` values were queued for it, `model` the first.
    function automatic void check(string stage, int sample, int left, int model, int rtl);
        if (left == 0) $fatal(1, "the design gave %s sample %0d, which the model has not given", stage, sample);
        if (model != rtl) begin
            $display("MISMATCH %s sample %0d: model %0d, design %0d", stage, sample, model, rtl);
            $fatal(1, "the design differs from the model");
        end
    endfunction

    always @(posedge clk) begin
        int left;
        if (cic_valid) begin
            left = expect_cic.size();
            check("cic", checked_cic++, left, left > 0 ? expect_cic.pop_front() : 0, cic_out);
        end
        if (hb_valid) begin
            left = expect_halfband.size();
            check("halfband", checked_halfband++, left, left > 0 ? expect_halfband.pop_front() : 0, int'(hb_out));
        end
        if (dc_valid) begin
            left = expect_output.size();
            check("output", checked_output++, left, left > 0 ? expect_output.pop_front() : 0, int'(dc_out));
        end
    end

    // verilator lint_off INITIALDLY
    // (the stimulus is driven with <= like any register, so that the checks
    // above sample it after the clock edge)
    initial begin
        string path;
        int fd, c, error;
        chandle model;
        byte unsigned block[48];
        int frames[6], cic[12], halfband[6], dc[6], out[6];
        longint unsigned got, tapped;
        if (!$value$plusargs("stimulus=%s", path)) $fatal(1, "no +stimulus=FILE");
        fd = $fopen(path, "rb");
        if (fd == 0) $fatal(1, "cannot open %s", path);
        model = bench_model(2 * R, W, B, A, int'(ACC_SATURATE), O, ROUNDING, F, int'(HIGHPASS));
        if (model == null) $fatal(1, "the model refused the widths");
        repeat (2) @(posedge clk);
        rst <= 0;
        forever begin
            for (int i = 0; i < BLOCK_BYTES; i++) begin
                c = $fgetc(fd);
                if (c < 0) break;
                block[i] = 8'(c);
            end
            if (c < 0) break;  // a partial block gives no samples
            error = pdm_feed_bytes(model, block, 64'(BLOCK_BYTES), frames, 6, got);
            if (error != 0) $fatal(1, "pdm_feed_bytes: %0d", error);
            error = pdm_taps_int32(model, cic, halfband, dc, out, 6, tapped);
            if (error != 0 || tapped != got) $fatal(1, "pdm_taps_int32: %0d", error);
            for (int i = 0; i < int'(got); i++) begin
                expect_cic.push_back(cic[2 * i]);
                expect_cic.push_back(cic[2 * i + 1]);
                expect_halfband.push_back(halfband[i]);
                expect_output.push_back(out[i]);
            end
            for (int i = 0; i < BLOCK_BYTES * 8; i++) begin
                @(posedge clk);
                bit_valid <= 1;
                pdm_bit <= block[i / 8][i % 8];
            end
        end
        @(posedge clk);
        bit_valid <= 0;
        repeat (8) @(posedge clk);
        pdm_destroy(model);
        if (expect_cic.size() != 0 || expect_halfband.size() != 0 || expect_output.size() != 0)
            $fatal(1, "the design gave fewer values than the model: %0d CIC, %0d half-band, %0d output left",
                   expect_cic.size(), expect_halfband.size(), expect_output.size());
        $display("MATCH %0d CIC, %0d half-band and %0d output values", checked_cic, checked_halfband,
                 checked_output);
        $finish;
    end
    // verilator lint_on INITIALDLY
endmodule
