// A test bench that plays PDM bits onto a clock and up to four data lines
// and dumps them as a VCD, as a simulation of a microphone interface would.
// bits.mem holds the bits, one a line, channels interleaved: data line
// first, then edge (rising before falling when both edges carry a channel).
// Plusargs: n (bits per channel), lines (1 to 4), both (0 or 1).
`timescale 1ps / 1ps
module tb;
    reg clk = 0;
    reg [3:0] dat = 4'b0;
    reg bits [0:(1 << 20) - 1];
    integer n, lines, both, k, l, per_line;
    // A quarter of a 3.072 MHz period.
    localparam integer Q = 81380;
    initial begin
        if (!$value$plusargs("n=%d", n)) n = 0;
        if (!$value$plusargs("lines=%d", lines)) lines = 1;
        if (!$value$plusargs("both=%d", both)) both = 0;
        per_line = both ? 2 : 1;
        $readmemb("bits.mem", bits);
        $dumpfile("bench.vcd");
        $dumpvars(0, tb);
        for (k = 0; k < n; k = k + 1) begin
            // The bits for the rising edge settle in the low half, those for
            // the falling edge in the high half.
            #Q;
            for (l = 0; l < lines; l = l + 1) dat[l] = bits[(k * lines + l) * per_line];
            #Q clk = 1;
            #Q;
            if (both)
                for (l = 0; l < lines; l = l + 1) dat[l] = bits[(k * lines + l) * per_line + 1];
            #Q clk = 0;
        end
        #Q $finish;
    end
endmodule
