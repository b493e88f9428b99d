// A PDM decimator in fixed point, as pdmdec's fixed-point chain defines it
// (docs/libraries.md): a fifth-order CIC by R pruned to W bits, the 31-tap
// half-band by 2 with B-bit coefficients into an A-bit accumulator, the DC
// blocker with F bits below the output's LSB, O-bit outputs. One channel, one
// PDM bit per clock at most. An example to check against the model, not
// production IP: the half-band adds its 31 products within one clock.
//
// HALFBAND_Q is the coefficient table that `pdmdec --print-coefficients
// --coeff-bits B` prints, h[0] first.
module pdm_decimator #(
    parameter int R = 64,             // CIC ratio: the decimation is 2R
    parameter int W = 25,             // CIC output width (pruned)
    parameter int B = 18,             // coefficient width
    parameter int A = 48,             // accumulator width
    parameter bit ACC_SATURATE = 0,   // 0: the accumulator wraps
    parameter int O = 24,             // output width
    parameter int ROUNDING = 2,       // 0: truncate, 1: half up, 2: half to even
    parameter int F = 8,              // DC blocker fraction bits
    parameter bit HIGHPASS = 1,       // 0: no DC blocker
    parameter int HALFBAND_Q[31] = '{31{0}}
) (
    input  logic                clk,
    input  logic                rst,
    input  logic                bit_valid,
    input  logic                pdm_bit,     // a set bit counts -1
    output logic                cic_valid,
    output logic signed [31:0]  cic_out,     // c: the pruned comb output
    output logic                hb_valid,
    output logic signed [O-1:0] hb_out,
    output logic                dc_valid,
    output logic signed [O-1:0] dc_out       // the output (the half-band's without the DC blocker)
);
    // G holds +-R^5; the comb's output is exact modulo 2^G.
    localparam int G = 2 + $clog2(R ** 5);
    localparam int S = G > W ? G - W : 0;
    localparam int T = (B - 1) + (G - 2) - S - (O - 1);
    localparam int DC_BITS = O + F + 2;
`ifdef INJECT_FAULT
    // The fault that the example's second run puts in: the DC blocker
    // rounds its ties up instead of by the chain's rule.
    localparam int DC_ROUNDING = 1;
`else
    localparam int DC_ROUNDING = ROUNDING;
`endif

    // x / 2^s rounded by `rule`.
    function automatic longint round_shift(longint x, int s, int rule);
        longint q, rest, half;
        if (s == 0) return x;
        q = x >>> s;
        if (rule == 0) return q;
        rest = x - (q <<< s);
        half = 64'sd1 <<< (s - 1);
        if (rest > half || (rest == half && (rule == 1 || q[0]))) return q + 1;
        return q;
    endfunction

    function automatic longint saturate(longint x, int bits);
        longint high = (64'sd1 <<< (bits - 1)) - 1;
        if (x > high) return high;
        if (x < -high - 1) return -high - 1;
        return x;
    endfunction

    // The low `bits` bits of x as two's complement.
    function automatic longint wrap(longint x, int bits);
        if (bits >= 64) return x;
        return (x <<< (64 - bits)) >>> (64 - bits);
    endfunction

    // CIC: five integrators at the bit rate, updated together, so each adds
    // the previous bit's value of the one before it.
    logic [G-1:0] integ [5];
    logic [G-1:0] delay [5];
    int phase;
    logic comb_due;
    always_ff @(posedge clk) begin
        if (rst) begin
            for (int i = 0; i < 5; i++) integ[i] <= '0;
            phase <= 0;
            comb_due <= 0;
        end else begin
            comb_due <= 0;
            if (bit_valid) begin
                integ[0] <= integ[0] + (pdm_bit ? {G{1'b1}} : G'(1));
                for (int i = 1; i < 5; i++) integ[i] <= integ[i] + integ[i - 1];
                comb_due <= phase == R - 1;
                phase <= phase == R - 1 ? 0 : phase + 1;
            end
        end
    end

    // Comb: the clock after the R-th bit, on the last integrator's value.
    logic [G-1:0] comb [6];
    always_comb begin
        comb[0] = integ[4];
        for (int i = 0; i < 5; i++) comb[i + 1] = comb[i] - delay[i];
    end
    always_ff @(posedge clk) begin
        if (rst) begin
            for (int i = 0; i < 5; i++) delay[i] <= '0;
            cic_valid <= 0;
        end else begin
            cic_valid <= comb_due;
            if (comb_due) begin
                for (int i = 0; i < 5; i++) delay[i] <= comb[i];
                cic_out <= 32'(signed'(comb[5]) >>> S);
            end
        end
    end

    // Half-band: at every even-numbered CIC output, the sum over the 31
    // outputs before it, oldest times h[0], added in that order.
    logic signed [31:0] history [31];  // history[0]: the newest
    logic even;
    longint acc;
    always_comb begin
        acc = 0;
        for (int k = 0; k < 31; k++) begin
            acc = acc + longint'(HALFBAND_Q[k]) * longint'(history[30 - k]);
            acc = ACC_SATURATE ? saturate(acc, A) : wrap(acc, A);
        end
    end
    always_ff @(posedge clk) begin
        if (rst) begin
            for (int i = 0; i < 31; i++) history[i] <= 0;
            even <= 1;
            hb_valid <= 0;
        end else begin
            hb_valid <= cic_valid && even;
            if (cic_valid) begin
                if (even) hb_out <= O'(saturate(round_shift(acc, T, ROUNDING), O));
                for (int i = 30; i > 0; i--) history[i] <= history[i - 1];
                history[0] <= cic_out;
                even <= !even;
            end
        end
    end

    // DC blocker: a = (x - x1) * 2^F + a - floor(a / 64), y = sat(round(a, F)).
    logic signed [DC_BITS-1:0] dc_acc;
    logic signed [O-1:0] x1;
    longint next_acc;
    always_comb next_acc = ((longint'(hb_out) - longint'(x1)) <<< F) + longint'(dc_acc) - (longint'(dc_acc) >>> 6);
    always_ff @(posedge clk) begin
        if (rst) begin
            dc_acc <= 0;
            x1 <= 0;
            dc_valid <= 0;
        end else begin
            dc_valid <= hb_valid;
            if (hb_valid) begin
                if (HIGHPASS) begin
                    dc_acc <= DC_BITS'(next_acc);
                    x1 <= hb_out;
                    dc_out <= O'(saturate(round_shift(next_acc, F, DC_ROUNDING), O));
                end else begin
                    dc_out <= hb_out;
                end
            end
        end
    end
endmodule
