/* The half-band by 2 in integers: output j is
 * acc = sum q[k] c[2j + k - 31] over the 17 taps that are not zero, in an
 * accumulator of A bits that wraps or saturates, then
 * y = sat(round(acc, T)) to O bits. */
#include <string.h>

#include "pdmfw_internal.h"

/* The sum over the window w = c[2j - 31 .. 2j - 1]. Wrapping is a sum
 * modulo 2^A, so the products may be added in any order and wrapped once;
 * saturating is not, so when a sum could reach the limit the taps are
 * added in their order, each sum held to A bits. */
static int64_t window_sum(const pdmfw_instance* s, const int32_t* w) {
    const int32_t* q = s->q;
    int64_t acc = (int64_t)q[8] * w[15];
    int k;
    if (s->acc_bound >= s->acc_limit && s->config.acc_saturate) {
        const int bits = s->config.acc_bits;
        acc = 0;
        for (k = 0; k < 8; ++k) acc = pdmfw_saturate(acc + (int64_t)q[k] * w[2 * k], bits);
        acc = pdmfw_saturate(acc + (int64_t)q[8] * w[15], bits);
        for (k = 7; k >= 0; --k) acc = pdmfw_saturate(acc + (int64_t)q[k] * w[30 - 2 * k], bits);
        return acc;
    }
    if (s->folded)
        for (k = 0; k < 8; ++k) acc += (int64_t)q[k] * (w[2 * k] + w[30 - 2 * k]);
    else
        for (k = 0; k < 8; ++k) acc += (int64_t)q[k] * w[2 * k] + (int64_t)q[k] * w[30 - 2 * k];
    if (s->acc_bound >= s->acc_limit) {
        /* Keep the low A bits, read as two's complement. */
        const uint64_t mask = ((uint64_t)s->acc_limit << 1) - 1u, sign = (uint64_t)s->acc_limit;
        acc = (int64_t)((((uint64_t)acc & mask) ^ sign) - sign);
    }
    return acc;
}

size_t pdmfw_halfband(const pdmfw_instance* s, pdmfw_channel* ch, const int32_t* c, size_t n, int32_t* y) {
    int32_t buffer[32 + PDMFW_CHUNK];
    const size_t held = 31 + (size_t)ch->hb_count, total = (size_t)ch->hb_count + n, outs = total / 2;
    const int shift = s->hb_shift, rule = s->config.rounding, bits = s->config.output_bits;
    size_t j;
    memcpy(buffer, ch->hb, held * sizeof *buffer);
    memcpy(buffer + held, c, n * sizeof *buffer);
    for (j = 0; j < outs; ++j)
        y[j] = (int32_t)pdmfw_saturate(pdmfw_round_shift(window_sum(s, buffer + 2 * j), shift, rule), bits);
    ch->hb_count = (int32_t)(total % 2);
    memcpy(ch->hb, buffer + 2 * outs, (31 + total % 2) * sizeof *buffer);
    return outs;
}
