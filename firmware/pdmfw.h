/* pdmfw: pdmdec's fixed-point chain for microcontrollers.
 *
 * Freestanding C99, integers only: no heap, no global state, nothing from
 * the C library but memcpy and memset. Every sample equals what
 * `pdmdec --arithmetic fixed` gives with the same options, to the bit; the
 * chain is defined in docs/libraries.md ("The fixed-point chain") and the
 * wiring into a firmware is in docs/firmware.md.
 *
 *     pdmfw_config config;
 *     pdmfw_config_init(&config);             // D = 64, one microphone, the 24-bit chain
 *     pdmfw_instance mic;
 *     const char* why;
 *     if (pdmfw_init(&mic, &config, &why) != PDMFW_OK) fail(why);
 *     size_t n = pdmfw_decode(&mic, dma_half, sizeof dma_half, samples);
 *
 * An instance is the caller's: the library keeps nothing elsewhere, so any
 * number of instances run side by side, from any number of threads or
 * interrupt handlers, one caller per instance at a time.
 *
 * MIT licence, as the rest of pdmdec. */
#ifndef PDMFW_H
#define PDMFW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Which chain: today the one chain that `pdmdec --arithmetic fixed` runs
 * (fifth-order CIC, 31-tap half-band, DC blocker). */
enum { PDMFW_CHAIN_DEFAULT = 0 };

/* The input's bit order in a byte: the earliest bit in bit 0 (pdmdec's
 * raw-lsb) or in bit 7 (raw-msb). */
enum { PDMFW_LSB_FIRST = 0, PDMFW_MSB_FIRST = 1 };

/* How the half-band and the DC blocker drop their low bits. */
enum { PDMFW_ROUND_TRUNCATE = 0, PDMFW_ROUND_HALF_UP = 1, PDMFW_ROUND_HALF_EVEN = 2 };

typedef struct {
    int chain;            /* PDMFW_CHAIN_DEFAULT */
    int decimation;       /* D: even, 16..128; one output sample from every D bits of a microphone */
    int microphones;      /* 1, or 2 on one line: bit 2i is the first microphone's, bit 2i+1 the second's */
    int bit_order;        /* PDMFW_LSB_FIRST or PDMFW_MSB_FIRST */
    int invert;           /* 1: a set bit counts +1 (pdmdec --invert) */
    int highpass;         /* 0 bypasses the DC blocker (pdmdec --highpass off) */
    /* The widths, as pdmdec's options of the same names. */
    int cic_bits;         /* --cic-bits: 8..32 */
    int coeff_bits;       /* --coeff-bits: 4..24 */
    int acc_bits;         /* --acc-bits: 16..63 */
    int acc_saturate;     /* --acc-overflow saturate (1) or wrap (0) */
    int output_bits;      /* --output-bits: 8..24 */
    int rounding;         /* --rounding: PDMFW_ROUND_... */
    int dc_fraction_bits; /* --dc-fraction-bits: 0..16 */
} pdmfw_config;

typedef enum {
    PDMFW_OK = 0,
    PDMFW_ERROR_ARGUMENT,     /* a null pointer */
    PDMFW_ERROR_CHAIN,        /* no such chain */
    PDMFW_ERROR_DECIMATION,   /* not an even number from 16 to 128 */
    PDMFW_ERROR_MICROPHONES,  /* neither 1 nor 2 */
    PDMFW_ERROR_LAYOUT,       /* bit order, invert or highpass not one of its values */
    PDMFW_ERROR_WIDTH         /* a width or rounding out of its range, or widths that do not fit together */
} pdmfw_status;

/* One microphone's state. */
typedef struct {
    int32_t lane[5];      /* the CIC's byte-table sums: the current step's output and the next four */
    uint32_t integ[5];    /* integrators: the CIC's second stage, or the whole CIC bit by bit */
    uint32_t comb[5];
    int32_t hb[32];       /* the half-band's window: the last 31 CIC values, and one waiting for its pair */
    int64_t dc_acc;       /* the DC blocker's register a */
    int32_t dc_last;      /* and its previous input */
    int32_t step_byte;    /* bytes of the current table step seen */
    int32_t phase;        /* inputs since the last comb: table outputs, or bits bit by bit */
    int32_t hb_count;     /* CIC values in hb beyond the 31 (0 or 1) */
} pdmfw_channel;

/* The whole decoder of one data line; pdmfw_init fills it. */
typedef struct {
    pdmfw_channel ch[2];
    pdmfw_config config;
    const int32_t* table;      /* the CIC's byte table (shared, read-only), or null: bit by bit */
    int64_t acc_limit;         /* 2^(A-1): a half-band sum below it in size needs no wrap or saturation */
    int64_t acc_bound;         /* the largest half-band sum a stream can give, in size */
    int32_t q[9];              /* the half-band's coefficients: taps 0, 2, ..., 14 (and 30, 28, ..., 16), the centre */
    int32_t step_bytes;        /* bytes a table step takes, 0 without a table */
    int32_t stage2;            /* the integrators' ratio after a table step (R = 8 * step_bytes * stage2), or R */
    int32_t cic_shift;         /* S: the pruning of the CIC to cic_bits */
    int32_t hb_shift;          /* T: the half-band's rounding shift */
    int32_t folded;            /* the half-band may add a symmetric pair before multiplying */
    int32_t pending;           /* two microphones: a byte waiting for its second half, or -1 */
} pdmfw_instance;

/* The defaults: pdmdec's fixed-point chain (W 25, B 18, A 48 wrapping,
 * O 24, half-even, F 8) at D = 64, one microphone, earliest bit in bit 0,
 * DC blocker on. */
void pdmfw_config_init(pdmfw_config* config);

/* Checks the configuration and readies the instance for a new stream.
 * PDMFW_OK, or a code; *reason (when reason is not null) is a sentence
 * saying why ("" with PDMFW_OK). The instance is untouched on an error. */
pdmfw_status pdmfw_init(pdmfw_instance* instance, const pdmfw_config* config, const char** reason);

/* Starts a new stream with the same configuration. */
void pdmfw_reset(pdmfw_instance* instance);

/* Decodes `count` bytes of the line, any number (a DMA half-buffer, a
 * single byte), and writes the samples they complete to out: one int32_t
 * per microphone and sample, the O-bit integer y itself, two microphones
 * interleaved (first, second, first, ...). Returns the samples completed
 * per microphone; sample m is complete once the microphone's first
 * (m + 1) * D bits are in. out needs room for pdmfw_max_samples(count)
 * samples per microphone. */
size_t pdmfw_decode(pdmfw_instance* instance, const uint8_t* in, size_t count, int32_t* out);

/* The most samples per microphone that `count` bytes can complete. */
size_t pdmfw_max_samples(const pdmfw_instance* instance, size_t count);

/* A sentence for a status code. */
const char* pdmfw_status_text(pdmfw_status status);

#ifdef __cplusplus
}
#endif

#endif /* PDMFW_H */
