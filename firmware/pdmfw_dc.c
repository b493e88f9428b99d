/* The DC blocker in integers: per input x, with x1 the previous one and a
 * register a, a = (x - x1) 2^F + a - floor(a / 64), y = sat(round(a, F)).
 * |a| < 2^(O+F+1) <= 2^41: 64 bits. */
#include "pdmfw_internal.h"

void pdmfw_dc_block(const pdmfw_instance* s, pdmfw_channel* ch, int32_t* y, size_t n) {
    const int f = s->config.dc_fraction_bits, bits = s->config.output_bits;
    int64_t a = ch->dc_acc, bias, odd;
    int32_t x1 = ch->dc_last;
    size_t i;
    pdmfw_round_terms(f, s->config.rounding, &bias, &odd);
    for (i = 0; i < n; ++i) {
        const int32_t x = y[i];
        a = (int64_t)(x - x1) * (INT64_C(1) << f) + a - pdmfw_floor_shift64(a, 6);
        x1 = x;
        y[i] = (int32_t)pdmfw_saturate(pdmfw_floor_shift64(a + bias + (pdmfw_floor_shift64(a, f) & odd), f), bits);
    }
    ch->dc_acc = a;
    ch->dc_last = x1;
}
