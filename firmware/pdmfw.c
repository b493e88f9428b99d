/* The library's entry points: the configuration, the instance, and the
 * passes of a decode call over the line's bytes. */
#include <string.h>

#include "pdmfw_internal.h"

/* A null config is ignored; the defaults pass check, e.g. D = 64 is even and within 16 to 128. */
void pdmfw_config_init(pdmfw_config* config) {
    if (!config) return;
    config->chain = PDMFW_CHAIN_DEFAULT;
    config->decimation = 64;
    config->microphones = 1;
    config->bit_order = PDMFW_LSB_FIRST;
    config->invert = 0;
    config->highpass = 1;
    config->cic_bits = 25;
    config->coeff_bits = 18;
    config->acc_bits = 48;
    config->acc_saturate = 0;
    config->output_bits = 24;
    config->rounding = PDMFW_ROUND_HALF_EVEN;
    config->dc_fraction_bits = 8;
}

const char* pdmfw_status_text(pdmfw_status status) {
    switch (status) {
        /* The empty text for PDMFW_OK is what pdmfw_init hands back as the reason on success. */
        case PDMFW_OK: return "";
        case PDMFW_ERROR_ARGUMENT: return "a pointer argument is null";
        case PDMFW_ERROR_CHAIN: return "the chain must be PDMFW_CHAIN_DEFAULT";
        case PDMFW_ERROR_DECIMATION: return "the decimation must be an even number from 16 to 128";
        case PDMFW_ERROR_MICROPHONES: return "the microphones on one line must be 1 or 2";
        case PDMFW_ERROR_LAYOUT: return "the bit order must be PDMFW_LSB_FIRST or PDMFW_MSB_FIRST, invert and highpass 0 or 1";
        case PDMFW_ERROR_WIDTH: return "a width or the rounding is out of its range";
    }
    /* Reached for any value the switch does not name. */
    return "unknown status";
}

/* The half-band's taps a_0 .. a_7 as the float bits that define them
 * (docs/chain.md); h[15 - (2k+1)] = h[15 + (2k+1)] = a_k, h[15] = 1/2. */
static const uint32_t halfband_float_bits[8] = {0x3EA10FF9u, 0xBDC33FFEu, 0x3D40FFF5u, 0xBCCBFFE9u,
                                                0x3C4FFFF3u, 0xBBC0000Bu, 0x3B180011u, 0xBA400002u};

/* h * 2^(bits-1) rounded to the nearest integer, ties away from zero. */
static int32_t coefficient(uint32_t float_bits, int bits) {
    const int64_t mantissa = (int64_t)((float_bits & 0x7FFFFFu) | 0x800000u);
    const int shift = 150 - (int)((float_bits >> 23) & 0xFFu) - (bits - 1);  /* h = mantissa / 2^(150 - exponent) */
    /* A non-positive shift scales up exactly; otherwise adding half before the right shift rounds
       the magnitude half up, and the sign is applied afterwards, so ties go away from zero.
       Example: 0.5 has exponent field 126 and mantissa 2^23; with bits = 18 the shift is 7 and the
       result 2^16 = 2^(bits-2). */
    const int64_t magnitude = shift <= 0 ? mantissa << -shift : (mantissa + (INT64_C(1) << (shift - 1))) >> shift;
    return (int32_t)((float_bits >> 31) ? -magnitude : magnitude);
}

/* Returns the message for the first range broken, in this order, or a null pointer when every
   width is valid. */
static const char* width_error(const pdmfw_config* c) {
    if (c->cic_bits < 8 || c->cic_bits > 32) return "the CIC's width must be from 8 to 32 bits";
    if (c->coeff_bits < 4 || c->coeff_bits > 24) return "the coefficients' width must be from 4 to 24 bits";
    if (c->acc_bits < 16 || c->acc_bits > 63) return "the accumulator's width must be from 16 to 63 bits";
    if (c->acc_saturate != 0 && c->acc_saturate != 1) return "acc_saturate must be 0 (wrap) or 1 (saturate)";
    if (c->output_bits < 8 || c->output_bits > 24) return "the output's width must be from 8 to 24 bits";
    if (c->dc_fraction_bits < 0 || c->dc_fraction_bits > 16) return "the DC blocker's fraction bits must be from 0 to 16";
    if (c->rounding != PDMFW_ROUND_TRUNCATE && c->rounding != PDMFW_ROUND_HALF_UP && c->rounding != PDMFW_ROUND_HALF_EVEN)
        return "the rounding must be truncate, half-up or half-even";
    return 0;
}

/* The groups are checked in a fixed order and only the first failure is reported; *why is written
   only once the width check is reached, and is null if that passes. */
static pdmfw_status check(const pdmfw_config* c, const char** why) {
    if (c->chain != PDMFW_CHAIN_DEFAULT) return PDMFW_ERROR_CHAIN;
    if (c->decimation < 16 || c->decimation > 128 || c->decimation % 2 != 0) return PDMFW_ERROR_DECIMATION;
    if (c->microphones != 1 && c->microphones != 2) return PDMFW_ERROR_MICROPHONES;
    if ((c->bit_order != PDMFW_LSB_FIRST && c->bit_order != PDMFW_MSB_FIRST) || (c->invert != 0 && c->invert != 1) ||
        (c->highpass != 0 && c->highpass != 1))
        return PDMFW_ERROR_LAYOUT;
    if ((*why = width_error(c)) != 0) return PDMFW_ERROR_WIDTH;
    return PDMFW_OK;
}

/* The derived numbers: G, the smallest width holding +-R^5; the shifts S
 * and T; the coefficients; which CIC form runs; the half-band's bounds. */
static void plan(pdmfw_instance* s, const pdmfw_config* c) {
    /* Here R = D/2 with a fifth-order bound: D from 16 to 128 gives R from 8 to 64 and R^5 at most
       2^30. */
    const int64_t r = c->decimation / 2, full = r * r * r * r * r;
    int g = 0, k;
    int64_t cmax, qsum = 0;
    while ((INT64_C(1) << g) < full) ++g;
    /* g is the smallest with 2^g >= R^5, and G = g + 2: D = 64 gives R = 32, R^5 = 2^25, G = 27,
       and the default W = 25 then gives S = 2. */
    g += 2;
    s->cic_shift = g > c->cic_bits ? g - c->cic_bits : 0;
    /* With the defaults at D = 64: 17 + 25 - 2 - 23 = 17; pdmfw_init rejects a negative result. */
    s->hb_shift = (c->coeff_bits - 1) + (g - 2) - s->cic_shift - (c->output_bits - 1);
    /* q[0..7] run outside in, q[0] from a_7 and q[7] from a_0, then q[8] is the centre 2^(B-2). */
    for (k = 0; k < 8; ++k) s->q[k] = coefficient(halfband_float_bits[7 - k], c->coeff_bits);
    s->q[8] = (int32_t)1 << (c->coeff_bits - 2);
    /* Sums |q| over all 17 non-zero taps, counting each outer tap twice for its mirror. */
    for (k = 0; k < 8; ++k) qsum += 2 * (int64_t)(s->q[k] < 0 ? -s->q[k] : s->q[k]);
    qsum += s->q[8];
    cmax = (full + (INT64_C(1) << s->cic_shift) - 1) >> s->cic_shift; /* |floor(v / 2^S)| for |v| <= R^5 */
    /* Every product is at most |q| * cmax, so this bounds |acc| for any window; at D = 64 with S =
       2, cmax = 2^23. */
    s->acc_bound = qsum * cmax;
    s->acc_limit = INT64_C(1) << (c->acc_bits - 1);
    /* True when the sum of two CIC values within cmax still fits an int32. */
    s->folded = 2 * cmax <= INT32_MAX;
    /* R divisible by 32 (32 or 64) takes pdmfw_cic32 with 4-byte steps, other multiples of 8 take
       pdmfw_cic8 with 1-byte steps, and stage2 keeps the remaining factor of R; other R, e.g. 10
       for D = 20, leave the table null, which cic_pass tests. */
    if (r % 32 == 0) {
        s->table = &pdmfw_cic32[0][0][0];
        s->step_bytes = 4;
        s->stage2 = (int32_t)(r / 32);
    } else if (r % 8 == 0) {
        s->table = &pdmfw_cic8[0][0][0];
        s->step_bytes = 1;
        s->stage2 = (int32_t)(r / 8);
    } else {
        s->table = 0;
        s->step_bytes = 0;
        s->stage2 = (int32_t)r;
    }
}

/* Plans into a local copy and writes *instance only on success, so a failed call leaves it
   unchanged; reason, if given, receives the specific message or else the status text. */
pdmfw_status pdmfw_init(pdmfw_instance* instance, const pdmfw_config* config, const char** reason) {
    const char* why = 0;
    pdmfw_status status = PDMFW_ERROR_ARGUMENT;
    pdmfw_instance s;
    if (instance && config) status = check(config, &why);
    if (status == PDMFW_OK) {
        memset(&s, 0, sizeof s);
        s.config = *config;
        plan(&s, config);
        /* Only planning yields this shift, since it depends on G, S and the widths together. */
        if (s.hb_shift < 0) {
            status = PDMFW_ERROR_WIDTH;
            why = "the output is wider than the half-band's products: fewer output bits, or more CIC or coefficient bits";
        }
    }
    if (reason) *reason = why ? why : pdmfw_status_text(status);
    if (status != PDMFW_OK) return status;
    *instance = s;
    /* The memset left pending at 0, which split_line would read as a held byte; the reset sets it
       to -1. */
    pdmfw_reset(instance);
    return PDMFW_OK;
}

void pdmfw_reset(pdmfw_instance* instance) {
    if (!instance) return;
    /* Clears every channel's state and drops any held line byte; null does nothing. */
    memset(instance->ch, 0, sizeof instance->ch);
    instance->pending = -1;
}

size_t pdmfw_max_samples(const pdmfw_instance* instance, size_t count) {
    const size_t mics = instance ? (size_t)instance->config.microphones : 1;
    /* Without an instance it assumes one microphone and D = 16, the smallest decimation, which
       gives a bound at least as large as any valid configuration. */
    const size_t d = instance ? (size_t)instance->config.decimation : 16;
    /* Two microphones may hold half a byte back from the call before. */
    return (count * 8 / mics + 4 * (mics - 1)) / d + 1;
}

/* One microphone's bytes, earliest bit in bit 0, from up to 2 * PDMFW_CHUNK
 * line bytes; returns the bytes each microphone got. */
static size_t split_line(pdmfw_instance* s, const uint8_t* in, size_t n, uint8_t bytes[2][PDMFW_CHUNK]) {
    /* MSB-first lines take the reversed map so that either order yields the earliest bit in bit 0. */
    const uint8_t* map = s->config.bit_order == PDMFW_MSB_FIRST ? pdmfw_deinterleaved_reversed : pdmfw_deinterleaved;
    size_t i = 0, out = 0;
    unsigned first;
    if (s->config.microphones == 1) {
        /* One microphone needs only each byte's bit order reversed. */
        for (; i < n; ++i) bytes[0][i] = pdmfw_reversed[in[i]];
        return n;
    }
    /* A byte held from the previous call pairs with this call's first byte by entering the loop at
       its second half. */
    if (s->pending >= 0 && n > 0) {
        first = (unsigned)s->pending;
        goto second_half;
    }
    while (i < n) {
        first = map[in[i++]];
        if (i == n) {
            /* An odd byte out is held for the next call and yields nothing now: 3 new bytes give
               one pair and hold the third. */
            s->pending = (int32_t)first;
            return out;
        }
    second_half : {
        const unsigned second = map[in[i++]];
        /* The low nibbles of the two mapped bytes form microphone 0's byte and the high nibbles
           microphone 1's, the earlier line byte in the low half. */
        bytes[0][out] = (uint8_t)((first & 15u) | (second & 15u) << 4);
        bytes[1][out] = (uint8_t)((first >> 4) | (second & 0xF0u));
        ++out;
        s->pending = -1;
    }
    }
    return out;
}

/* The CIC's integers of up to PDMFW_CHUNK bytes per microphone, pruned:
 * c = floor(v / 2^S), negated first with invert; returns how many each. */
static size_t cic_pass(pdmfw_instance* s, const uint8_t* in, size_t n, int32_t c[2][PDMFW_CHUNK]) {
    const int mics = s->config.microphones;
    size_t got = 0, k;
    int m;
    /* Three routes: with no table the bit form runs on the raw line for all microphones; a single
       LSB-first microphone feeds the table form directly; anything else is split per microphone
       first. */
    if (!s->table) {
        int32_t* const v[2] = {c[0], c[1]};
        got = pdmfw_cic_bits(s, in, n, v);
    } else if (mics == 1 && s->config.bit_order == PDMFW_LSB_FIRST) {
        got = pdmfw_cic_table(s, &s->ch[0], in, n, c[0]);
    } else {
        uint8_t bytes[2][PDMFW_CHUNK];
        const size_t each = split_line(s, in, n, bytes);
        /* Both microphones receive the same byte count, so got from the last one holds for each. */
        for (m = 0; m < mics; ++m) got = pdmfw_cic_table(s, &s->ch[m], bytes[m], each, c[m]);
    }
    for (m = 0; m < mics; ++m)
        for (k = 0; k < got; ++k) {
            /* Negation precedes the floor shift, and the order matters: v = 3, S = 1 gives
               floor(-3 / 2) = -2, not -floor(3 / 2) = -1. */
            const int32_t v = s->config.invert ? -c[m][k] : c[m][k];
            c[m][k] = pdmfw_floor_shift32(v, s->cic_shift);
        }
    return got;
}

size_t pdmfw_decode(pdmfw_instance* instance, const uint8_t* in, size_t count, int32_t* out) {
    size_t done = 0;
    /* A null in is allowed only with count 0; any other null pointer returns 0 samples. */
    if (!instance || (!in && count > 0) || !out) return 0;
    while (count > 0) {
        const size_t mics = (size_t)instance->config.microphones;
        /* At most PDMFW_CHUNK bytes per microphone a pass, the size of the c and bytes buffers. */
        const size_t take = count < PDMFW_CHUNK * mics ? count : PDMFW_CHUNK * mics;
        int32_t c[2][PDMFW_CHUNK], y[PDMFW_CHUNK / 2 + 1];
        const size_t got = cic_pass(instance, in, take, c);
        size_t m, k, made = 0;
        for (m = 0; m < mics; ++m) {
            pdmfw_channel* ch = &instance->ch[m];
            made = pdmfw_halfband(instance, ch, c[m], got, y);
            if (instance->config.highpass) pdmfw_dc_block(instance, ch, y, made);
            /* Output is interleaved by microphone: sample k of microphone m goes to (done + k) *
               mics + m. */
            for (k = 0; k < made; ++k) out[(done + k) * mics + m] = y[k];
        }
        done += made;
        in += take;
        count -= take;
    }
    /* Counts samples per microphone; with two microphones out receives twice as many values. */
    return done;
}
