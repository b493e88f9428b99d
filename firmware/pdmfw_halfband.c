/* The half-band by 2 in integers: output j is
 * acc = sum q[k] c[2j + k - 31] over the 17 taps that are not zero, in an
 * accumulator of A bits that wraps or saturates, then
 * y = sat(round(acc, T)) to O bits. */
#include <string.h>

#include "pdmfw_internal.h"

/* The taps in their order, each sum held to A bits: what a saturating
 * accumulator that can reach its limit gives. */
static int64_t saturating_sum(const int32_t* q, const int32_t* w, int bits) {
    int64_t acc = 0;
    int k;
    for (k = 0; k < 8; ++k) acc = pdmfw_saturate(acc + (int64_t)q[k] * w[2 * k], bits);
    acc = pdmfw_saturate(acc + (int64_t)q[8] * w[15], bits);
    for (k = 7; k >= 0; --k) acc = pdmfw_saturate(acc + (int64_t)q[k] * w[30 - 2 * k], bits);
    return acc;
}

/* Any order gives the exact sum when nothing overflows, and a wrapping
 * accumulator's low A bits whatever the order. A symmetric pair is added
 * before its product when the sum fits 32 bits. */
static int64_t folded_sum(const int32_t* q, const int32_t* w) {
    return (int64_t)q[0] * (w[0] + w[30]) + (int64_t)q[1] * (w[2] + w[28]) + (int64_t)q[2] * (w[4] + w[26]) +
           (int64_t)q[3] * (w[6] + w[24]) + (int64_t)q[4] * (w[8] + w[22]) + (int64_t)q[5] * (w[10] + w[20]) +
           (int64_t)q[6] * (w[12] + w[18]) + (int64_t)q[7] * (w[14] + w[16]) + (int64_t)q[8] * w[15];
}

static int64_t plain_sum(const int32_t* q, const int32_t* w) {
    int64_t acc = (int64_t)q[8] * w[15];
    int k;
    for (k = 0; k < 8; ++k) acc += (int64_t)q[k] * w[2 * k] + (int64_t)q[k] * w[30 - 2 * k];
    return acc;
}

size_t pdmfw_halfband(const pdmfw_instance* s, pdmfw_channel* ch, const int32_t* c, size_t n, int32_t* y) {
    int32_t buffer[32 + PDMFW_CHUNK];
    const size_t held = 31 + (size_t)ch->hb_count, total = (size_t)ch->hb_count + n, outs = total / 2;
    const int shift = s->hb_shift, bits = s->config.output_bits, acc_bits = s->config.acc_bits;
    const int exact = s->acc_bound >= s->acc_limit;
    const uint64_t mask = ((uint64_t)s->acc_limit << 1) - 1u, sign = (uint64_t)s->acc_limit;
    const int32_t* q = s->q;
    int64_t bias, odd;
    size_t j;
    pdmfw_round_terms(shift, s->config.rounding, &bias, &odd);
    memcpy(buffer, ch->hb, held * sizeof *buffer);
    memcpy(buffer + held, c, n * sizeof *buffer);
    for (j = 0; j < outs; ++j) {
        const int32_t* w = buffer + 2 * j;
        int64_t acc;
        if (!exact)
            acc = s->folded ? folded_sum(q, w) : plain_sum(q, w);
        else if (s->config.acc_saturate)
            acc = saturating_sum(q, w, acc_bits);
        else /* the low A bits, read as two's complement */
            acc = (int64_t)((((uint64_t)plain_sum(q, w) & mask) ^ sign) - sign);
        y[j] = (int32_t)pdmfw_saturate(pdmfw_floor_shift64(acc + bias + (pdmfw_floor_shift64(acc, shift) & odd), shift), bits);
    }
    ch->hb_count = (int32_t)(total % 2);
    memcpy(ch->hb, buffer + 2 * outs, (31 + total % 2) * sizeof *buffer);
    return outs;
}
