/* The fifth-order CIC by R = D/2, to its exact comb integers v.
 *
 * With R a multiple of 8 it runs in two parts. A byte table does the CIC by
 * B = 8 or 32 bits (the largest that divides R) as the FIR it is: each byte
 * of a B-bit step adds its share to this step's output and the next four,
 * one lookup of five sums. Then a textbook CIC by P = R / B (integrators
 * and combs at the table's rate) finishes the job, since
 * (1 + z^-1 + ... + z^-(R-1))^5 = (1 + ... + z^-(B-1))^5 (1 + z^-B + ... + z^-B(P-1))^5.
 * Other ratios take the chain's integrators bit by bit, as defined. Every
 * sum is modulo 2^32 and exact at the end, since |v| <= R^5 <= 2^30. */
#include "pdmfw_internal.h"

/* A table step's output through the integrators and combs by P; true when
 * a value v comes out. */
static int stage2(pdmfw_channel* ch, int32_t p, int32_t u, int32_t* v) {
    uint32_t* i = ch->integ;
    uint32_t* d = ch->comb;
    uint32_t x, t;
    int k;
    i[0] += (uint32_t)u;
    i[1] += i[0];
    i[2] += i[1];
    i[3] += i[2];
    i[4] += i[3];
    if (++ch->phase < p) return 0;
    ch->phase = 0;
    x = i[4];
    for (k = 0; k < 5; ++k) {
        t = x - d[k];
        d[k] = x;
        x = t;
    }
    *v = (int32_t)x;
    return 1;
}

/* Whole steps of four bytes (B = 32): the lanes in registers, the four
 * bytes' entries added lane by lane, the step's output out at the end. */
static size_t steps_of_four(const int32_t (*t)[5], int32_t* lane, const uint8_t* bytes, size_t steps, int32_t* u) {
    int32_t l0 = lane[0], l1 = lane[1], l2 = lane[2], l3 = lane[3];
    size_t k;
    if (steps == 0) return 0; /* a step begun and not finished keeps its fifth lane */
    for (k = 0; k < steps; ++k, bytes += 4) {
        const int32_t* a = t[bytes[0]];
        const int32_t* b = t[256 + bytes[1]];
        const int32_t* c = t[512 + bytes[2]];
        const int32_t* d = t[768 + bytes[3]];
        u[k] = l0 + a[0] + b[0] + c[0] + d[0];
        l0 = l1 + a[1] + b[1] + c[1] + d[1];
        l1 = l2 + a[2] + b[2] + c[2] + d[2];
        l2 = l3 + a[3] + b[3] + c[3] + d[3];
        l3 = a[4] + b[4] + c[4] + d[4];
    }
    lane[0] = l0;
    lane[1] = l1;
    lane[2] = l2;
    lane[3] = l3;
    lane[4] = 0;
    return steps;
}

/* Bytes one at a time, for steps begun in an earlier call or left for the
 * next, and for steps of one byte (B = 8). */
static size_t bytes_one_by_one(const int32_t (*t)[5], pdmfw_channel* ch, int32_t steps, const uint8_t* bytes, size_t n,
                               int32_t* u) {
    int32_t l0 = ch->lane[0], l1 = ch->lane[1], l2 = ch->lane[2], l3 = ch->lane[3], l4 = ch->lane[4];
    int32_t j = ch->step_byte;
    size_t i, out = 0;
    for (i = 0; i < n; ++i) {
        const int32_t* e = t[j * 256 + bytes[i]];
        l0 += e[0];
        l1 += e[1];
        l2 += e[2];
        l3 += e[3];
        l4 += e[4];
        if (++j < steps) continue;
        j = 0;
        u[out++] = l0;
        l0 = l1;
        l1 = l2;
        l2 = l3;
        l3 = l4;
        l4 = 0;
    }
    ch->lane[0] = l0;
    ch->lane[1] = l1;
    ch->lane[2] = l2;
    ch->lane[3] = l3;
    ch->lane[4] = l4;
    ch->step_byte = j;
    return out;
}

size_t pdmfw_cic_table(const pdmfw_instance* s, pdmfw_channel* ch, const uint8_t* bytes, size_t n, int32_t* v) {
    const int32_t(*t)[5] = (const int32_t(*)[5])s->table;
    const int32_t steps = s->step_bytes, p = s->stage2;
    size_t made = 0, k, out = 0;
    if (steps == 4) {
        /* Finish a step begun before, then whole steps, then what is left. */
        size_t head = ch->step_byte == 0 ? 0 : (size_t)(4 - ch->step_byte);
        if (head > n) head = n;
        made = bytes_one_by_one(t, ch, steps, bytes, head, v);
        made += steps_of_four(t, ch->lane, bytes + head, (n - head) / 4, v + made);
        made += bytes_one_by_one(t, ch, steps, bytes + head + (n - head) / 4 * 4, (n - head) % 4, v + made);
    } else {
        made = bytes_one_by_one(t, ch, steps, bytes, n, v);
    }
    if (p == 1) return made;
    for (k = 0; k < made; ++k) out += (size_t)stage2(ch, p, v[k], v + out);
    return out;
}

/* One microphone's integrators over one bit; each stage adds what the one
 * below held before this bit, as the chain defines. */
static int cic_bit(pdmfw_channel* ch, int32_t ratio, unsigned bit, int32_t* v) {
    uint32_t* i = ch->integ;
    uint32_t* d = ch->comb;
    uint32_t x, t;
    int k;
    i[4] += i[3];
    i[3] += i[2];
    i[2] += i[1];
    i[1] += i[0];
    i[0] += bit ? 0xFFFFFFFFu : 1u;
    if (++ch->phase < ratio) return 0;
    ch->phase = 0;
    x = i[4];
    for (k = 0; k < 5; ++k) {
        t = x - d[k];
        d[k] = x;
        x = t;
    }
    *v = (int32_t)x;
    return 1;
}

size_t pdmfw_cic_bits(pdmfw_instance* s, const uint8_t* line, size_t n, int32_t* const v[2]) {
    const int mics = s->config.microphones;
    const int msb = s->config.bit_order == PDMFW_MSB_FIRST;
    size_t got[2] = {0, 0}, i;
    int b;
    for (i = 0; i < n; ++i)
        for (b = 0; b < 8; ++b) {
            const unsigned bit = (line[i] >> (msb ? 7 - b : b)) & 1u;
            const int m = mics == 2 ? b & 1 : 0;
            got[m] += (size_t)cic_bit(&s->ch[m], s->stage2, bit, v[m] + got[m]);
        }
    return got[0];
}
