/* The library's own declarations, shared by its sources; not for callers. */
#ifndef PDMFW_INTERNAL_H
#define PDMFW_INTERNAL_H

#include "pdmfw.h"

/* Line bytes handled per microphone and stage pass: bounds the stack
 * buffers (about 1.5 KiB in all) and is large enough that the copies
 * between passes cost little. */
#define PDMFW_CHUNK 128

/* The CIC by 8 and by 32 bits as byte tables (tools/firmware-tables.py):
 * [byte of the step][byte value][output: this step's, then the next four]. */
extern const int32_t pdmfw_cic8[1][256][5];
extern const int32_t pdmfw_cic32[4][256][5];
/* A byte with its bits reversed; the two microphones' bits of a line byte
 * (bits 0, 2, 4, 6 to bits 0-3, bits 1, 3, 5, 7 to bits 4-7), as read
 * earliest bit first or after reversing. */
extern const uint8_t pdmfw_reversed[256];
extern const uint8_t pdmfw_deinterleaved[256];
extern const uint8_t pdmfw_deinterleaved_reversed[256];

/* floor(x / 2^s), whatever the compiler does with >> of a negative value. */
static inline int32_t pdmfw_floor_shift32(int32_t x, int s) { return x >= 0 ? x >> s : ~(~x >> s); }
static inline int64_t pdmfw_floor_shift64(int64_t x, int s) { return x >= 0 ? x >> s : ~(~x >> s); }

/* round(x, s) as floor((x + bias + (floor(x / 2^s) & odd)) / 2^s): truncate
 * has bias 0, half-up 2^(s-1), half-even 2^(s-1) - 1 and odd 1 (a tie goes
 * up from an odd quotient alone). */
static inline void pdmfw_round_terms(int s, int rule, int64_t* bias, int64_t* odd) {
    *bias = 0;
    *odd = 0;
    if (s <= 0 || rule == PDMFW_ROUND_TRUNCATE) return;
    *bias = (INT64_C(1) << (s - 1)) - (rule == PDMFW_ROUND_HALF_EVEN ? 1 : 0);
    *odd = rule == PDMFW_ROUND_HALF_EVEN ? 1 : 0;
}

/* x held to a signed register of `bits` bits. */
static inline int64_t pdmfw_saturate(int64_t x, int bits) {
    const int64_t high = (INT64_C(1) << (bits - 1)) - 1;
    return x > high ? high : x < -high - 1 ? -high - 1 : x;
}

/* The CIC's exact comb integers v of one microphone's bytes (earliest bit
 * in bit 0) through its byte table; returns how many. */
size_t pdmfw_cic_table(const pdmfw_instance* s, pdmfw_channel* ch, const uint8_t* bytes, size_t n, int32_t* v);
/* The same bit by bit from the line's bytes as they come, for every
 * microphone: v[m] gets microphone m's values; returns how many each. */
size_t pdmfw_cic_bits(pdmfw_instance* s, const uint8_t* line, size_t n, int32_t* const v[2]);
/* The half-band's outputs for n more CIC values c (pruned); returns how many. */
size_t pdmfw_halfband(const pdmfw_instance* s, pdmfw_channel* ch, const int32_t* c, size_t n, int32_t* y);
/* The DC blocker over n samples, in place. */
void pdmfw_dc_block(const pdmfw_instance* s, pdmfw_channel* ch, int32_t* y, size_t n);

#endif /* PDMFW_INTERNAL_H */
