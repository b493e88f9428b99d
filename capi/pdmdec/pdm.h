/* pdmdec's C interface: a PDM stream decoder for C, C++ and anything that
 * calls C (SystemVerilog DPI-C, Verilator, Python ctypes).
 *
 *     pdm_config config;
 *     pdm_config_init(&config);            defaults: one channel, lsb-first bytes
 *     config.channels = 2;
 *     pdm_decoder* dec;
 *     if (pdm_create(&config, &dec) != PDM_OK) ...
 *     float frames[...];                   pdm_max_frames(dec, n) frames of 2 floats
 *     size_t got;
 *     pdm_feed_bytes(dec, data, n, frames, capacity, &got);
 *     ...
 *     pdm_destroy(dec);
 *
 * The decoder takes the PDM stream in pieces of any size and gives back the
 * frames that each piece completed: a frame holds one sample of every
 * channel, channel 0 first. Whatever the split of the input into calls, the
 * frames are those of one call with all of it; an incomplete frame at the
 * end never comes out. Samples are floats in the chain's scale (a run of
 * clear bits settles at 2^30); pdm_to_int32 gives the integers pdmdec prints.
 *
 * With config.taps set, pdm_taps copies every stage's values for the frames
 * of the last feed, so a test bench checks its design stage by stage.
 * With config.arithmetic = PDM_ARITHMETIC_FIXED the chain runs in integers of
 * the configured widths, as a hardware chain does (docs/libraries.md defines
 * each stage to the bit).
 *
 * No global state: any number of decoders, each used by one thread at a time.
 * Bad arguments give an error code, never an abort. Memory is fixed when the
 * decoder is created.
 */
#ifndef PDMDEC_PDM_H
#define PDMDEC_PDM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the caller feeds. */
enum pdm_input {
    PDM_INPUT_LSB_FIRST = 0, /* bytes in time order, the earliest bit in bit 0 */
    PDM_INPUT_MSB_FIRST = 1, /* bytes in time order, the earliest bit in bit 7 */
    PDM_INPUT_WORDS = 2      /* uint32_t words in time order, the earliest bit in bit 0 */
};

/* How several channels share the stream. */
enum pdm_interleave {
    PDM_INTERLEAVE_BIT = 0, /* bit i belongs to channel i mod channels */
    PDM_INTERLEAVE_BYTE = 1 /* byte j belongs to channel j mod channels */
};

/* The chain's arithmetic. */
enum pdm_arithmetic {
    PDM_ARITHMETIC_FLOAT = 0, /* pdmdec's default chain */
    PDM_ARITHMETIC_FIXED = 1  /* integers of the widths below */
};

/* Which chain (docs/chain.md defines both to the bit). */
enum pdm_chain {
    PDM_CHAIN_DEFAULT = 0, /* a fifth-order CIC by D/2, the half-band by 2, the DC blocker */
    PDM_CHAIN_FLAT = 1     /* a sixth-order CIC by D/4, two half-bands, a droop compensator, the DC
                              blocker: flat to 0.4167 of the rate; D a multiple of 4 */
};

/* How the fixed-point chain drops low bits (x / 2^s to an integer). */
enum pdm_rounding {
    PDM_ROUNDING_TRUNCATE = 0,  /* floor, an arithmetic shift right */
    PDM_ROUNDING_HALF_UP = 1,   /* nearest, ties toward plus infinity */
    PDM_ROUNDING_HALF_EVEN = 2  /* nearest, ties to the even integer */
};

/* What the half-band's accumulator does past its width. */
enum pdm_overflow {
    PDM_OVERFLOW_WRAP = 0,    /* keeps the low acc_bits bits, two's complement */
    PDM_OVERFLOW_SATURATE = 1 /* clamps after every addition */
};

typedef struct pdm_config {
    int channels;   /* 1 to 64 */
    int input;      /* enum pdm_input */
    int interleave; /* enum pdm_interleave */
    int decimation; /* even, 16 to 128: bits per output sample */
    double gain_db; /* applied after the DC blocker; 0 in fixed point */
    int invert;     /* non-zero: a set bit counts +1; the output is negated (a zero stays +0) */
    int highpass;   /* zero: no DC blocker */
    int taps;       /* non-zero: keep the stages' values for pdm_taps (the CIC then steps bit by bit, slower) */
    int arithmetic; /* enum pdm_arithmetic */
    /* The fixed-point chain's widths, read with PDM_ARITHMETIC_FIXED only;
     * pdm_config_init sets a 24-bit microphone chain on an 18 x 25 multiplier. */
    int cic_bits;         /* 8 to 32 (25): the CIC's output, pruned by truncation */
    int coeff_bits;       /* 4 to 24 (18): the half-band's coefficients */
    int acc_bits;         /* 16 to 63 (48): the half-band's accumulator */
    int acc_overflow;     /* enum pdm_overflow (wrap) */
    int output_bits;      /* 8 to 24 (24): the half-band's, DC blocker's and output's integers */
    int rounding;         /* enum pdm_rounding (half-even) */
    int dc_fraction_bits; /* 0 to 16 (8): bits the DC blocker keeps below the output's LSB */
    int chain;            /* enum pdm_chain (PDM_CHAIN_DEFAULT); read in either arithmetic */
} pdm_config;

enum pdm_error {
    PDM_OK = 0,
    PDM_ERROR_NULL_ARGUMENT = -1,     /* a required pointer is null */
    PDM_ERROR_CHANNELS = -2,          /* channels outside 1..64 */
    PDM_ERROR_INPUT = -3,             /* input is not an enum pdm_input value */
    PDM_ERROR_INTERLEAVE = -4,        /* interleave is not an enum pdm_interleave value */
    PDM_ERROR_DECIMATION = -5,        /* decimation odd or outside 16..128, or not a multiple of 4 in the flat chain; chain not an enum pdm_chain value */
    PDM_ERROR_GAIN = -6,              /* gain_db not finite, or its factor not a finite non-zero number */
    PDM_ERROR_OUTPUT_TOO_SMALL = -7,  /* fewer frames of room than pdm_max_frames asks for */
    PDM_ERROR_WRONG_FEED = -8,        /* bytes fed to a word decoder, or words to a byte decoder */
    PDM_ERROR_OUT_OF_MEMORY = -9,
    PDM_ERROR_FIXED_POINT = -10,      /* arithmetic, a width or a rule out of its range */
    PDM_ERROR_NO_TAPS = -11,          /* pdm_taps on a decoder made without taps */
    PDM_ERROR_BUS_WORD = -12,         /* a word size other than 0, 8, 16, 32, 64, or a byte order not enum pdm_byte_order */
    PDM_ERROR_SELECT = -13            /* a selected channel outside the stream, or named twice */
};

/* How a bus word's bytes are stored. */
enum pdm_byte_order {
    PDM_LITTLE_ENDIAN = 0, /* least significant byte first */
    PDM_BIG_ENDIAN = 1     /* most significant byte first */
};

/* The chain field came after the first release of this interface. So that
 * a program built against the struct without it keeps working with this
 * library, the functions that read or write a pdm_config have second
 * versions for the struct with it, and this header names those: code built
 * with it calls pdm_config_init_2, pdm_create_2 and pdm_create_array_2 under
 * the familiar names, while an older binary calls the first versions, which
 * read and write the struct as it knew it and decode the default chain. */
#define pdm_config_init pdm_config_init_2
#define pdm_create pdm_create_2
#define pdm_create_array pdm_create_array_2

/* The defaults: one channel, lsb-first bytes, bit interleave, decimation 128,
 * 0 dB, not inverted, DC blocker on, no taps, float arithmetic; that is
 * pdmdec's default chain. The fixed-point widths get their defaults too. */
void pdm_config_init(pdm_config* config);

/* A decoder; opaque. */
typedef struct pdm_decoder pdm_decoder;

/* Makes a decoder for the configuration. On success sets *decoder and gives
 * PDM_OK; otherwise sets *decoder to null (when decoder is not null) and
 * gives the error. */
int pdm_create(const pdm_config* config, pdm_decoder** decoder);

/* A decoder for a microphone array: pdm_create's, for a stream of bus words
 * or with some channels alone decoded (each left out costs no chain).
 *   word_bits:  0, the stream config describes; or 8, 16, 32 or 64, bus
 *               words: one word per PDM clock, bit k for microphone k, its
 *               bytes stored in byte_order (not read for 8), fed with
 *               pdm_feed_bytes. config->input must then be
 *               PDM_INPUT_LSB_FIRST and config->interleave
 *               PDM_INTERLEAVE_BIT (pdm_config_init's), and config->channels
 *               counts the microphones 0 to channels - 1, at most word_bits.
 *   select:     `count` channel numbers (microphone numbers for bus words),
 *               decoded alone in that order: a frame holds count floats,
 *               the first named first. count 0: all channels, in order
 *               (select is not read).
 * pdm_create(config, decoder) is pdm_create_array(config, 0, 0, NULL, 0,
 * decoder). Errors as pdm_create's, and PDM_ERROR_BUS_WORD,
 * PDM_ERROR_SELECT, PDM_ERROR_NULL_ARGUMENT for a null select with a
 * count, PDM_ERROR_CHANNELS for more microphones than the word has bits. */
int pdm_create_array(const pdm_config* config, int word_bits, int byte_order, const int* select, size_t count,
                     pdm_decoder** decoder);

/* Frees the decoder; null is allowed. */
void pdm_destroy(pdm_decoder* decoder);

/* Back to the state just after pdm_create: filters zero, no pending bits. */
int pdm_reset(pdm_decoder* decoder);

/* The most frames that one feed of `bytes` bytes (bytes / 4 words) can give,
 * whatever came before; 0 for a null decoder. It is exactly
 * 3 * floor((3D + 8 + 8 * ceil(bytes / channels)) / 3D), D the decimation: the
 * channel's share of the bytes is rounded up (channels: those of the
 * stream, a bus word's bits, selected or not). Exact for any count up to
 * SIZE_MAX (it is at most about bytes / 2, so it never wraps). */
size_t pdm_max_frames(const pdm_decoder* decoder, size_t bytes);

/* The decoder's channel count, the floats per frame (the selected channels
 * alone); 0 for a null decoder. */
int pdm_channels(const pdm_decoder* decoder);

/* Feeds `count` bytes (PDM_INPUT_LSB_FIRST or PDM_INPUT_MSB_FIRST decoders)
 * or `count` words (PDM_INPUT_WORDS decoders), writes the frames they
 * completed to `frames` (channels floats each) and their number to
 * *frames_written. `capacity` is the room in frames; it must be at least
 * pdm_max_frames(decoder, bytes fed). On an error nothing is consumed and
 * *frames_written is 0. data may be null when count is 0. */
int pdm_feed_bytes(pdm_decoder* decoder, const uint8_t* bytes, size_t count, float* frames,
                   size_t capacity, size_t* frames_written);
int pdm_feed_words(pdm_decoder* decoder, const uint32_t* words, size_t count, float* frames,
                   size_t capacity, size_t* frames_written);

/* With config.taps: copies the stages' values for the frames that the last
 * successful feed gave (0 after pdm_create and pdm_reset), frame after frame,
 * channel 0 first, as the frames are laid out. Per channel and frame, in the
 * default chain (pdm_tap_counts gives the counts of either chain):
 *   cic:      2 integers, the earlier first: the comb's exact integers (in
 *             fixed point, pruned to cic_bits); 4 in the flat chain;
 *   halfband: 1 value, the half-band's output; in the flat chain 4 values:
 *             the first half-band's two outputs, the second's, the
 *             compensator's;
 *   dc:       1 value, the DC blocker's output (the half-band's again when
 *             highpass is off), before gain and polarity.
 * The output is the frames themselves. In fixed point every value is the
 * stage's integer (halfband and dc exact in float) and a frame holds the
 * output integer times 2^(31 - output_bits). Each array may be null, to skip
 * it; cic needs room for 2 * channels * capacity values (4 in the flat
 * chain), halfband for channels * capacity (4 times that in the flat chain),
 * dc for channels * capacity. Sets *frames to the frames copied. Errors (nothing
 * copied, *frames 0): PDM_ERROR_NULL_ARGUMENT, PDM_ERROR_NO_TAPS, and
 * PDM_ERROR_OUTPUT_TOO_SMALL when capacity is below the frames there are. */
int pdm_taps(const pdm_decoder* decoder, int32_t* cic, float* halfband, float* dc, size_t capacity,
             size_t* frames);

/* The values pdm_taps gives per channel and frame: *cic CIC integers (2, or
 * 4 in the flat chain) and *filters filter values (1, or 4). Either pointer
 * may be null. PDM_ERROR_NULL_ARGUMENT for a null decoder. */
int pdm_tap_counts(const pdm_decoder* decoder, int* cic, int* filters);

/* pdm_taps as 32-bit integers, with the output besides, one value per
 * channel and frame: for a test bench that takes no floats (SystemVerilog
 * simulators differ in how they pass them; Verilator makes a shortreal a
 * double). In fixed point these are the stages' exact integers, and output is
 * the output_bits-wide y itself (the frame divided by 2^(31 - output_bits)).
 * In float, halfband, dc and output are truncated toward zero and clamped, as
 * pdm_to_int32 does: output holds what pdmdec prints. */
int pdm_taps_int32(const pdm_decoder* decoder, int32_t* cic, int32_t* halfband, int32_t* dc, int32_t* output,
                   size_t capacity, size_t* frames);

/* The integers pdmdec prints for `count` samples: truncated toward zero and
 * clamped to the int32 range. */
void pdm_to_int32(const float* in, int32_t* out, size_t count);

/* The library's version, as "MAJOR.MINOR.PATCH". */
const char* pdm_version(void);

/* A short English sentence for an error code; never null. */
const char* pdm_error_name(int error);

#ifdef __cplusplus
}
#endif

#endif /* PDMDEC_PDM_H */
