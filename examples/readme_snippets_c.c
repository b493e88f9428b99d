/* The C snippet of docs/libraries.md in context, so that building this program proves
 * it compiles as C99; the test ReadmeSnippets checks that its lines appear
 * here, in order. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <pdmdec/pdm.h>

/* One channel of silence in the fixed-point chain, with its taps. */
static int fixed_point_taps(const uint8_t* bytes, size_t n) {
    pdm_config config;
    pdm_decoder* dec;
    int err;
    float frames[8], halfband[8], dc[8];
    int32_t cic[16];
    size_t room = 8, got;
    pdm_config_init(&config);
    config.taps = 1;
    config.arithmetic = PDM_ARITHMETIC_FIXED;   /* the widths: pdm_config_init's defaults, or your own */
    config.output_bits = 20;
    err = pdm_create(&config, &dec);
    if (err != PDM_OK) return err;
    err = pdm_feed_bytes(dec, bytes, n, frames, room, &got);
    if (err != PDM_OK) {
        pdm_destroy(dec);
        return err;
    }
    err = pdm_taps(dec, cic, halfband, dc, room, &got);   /* 2, 1 and 1 values per channel and frame; any may be NULL */
    pdm_destroy(dec);
    return err;
}

/* Four microphones of 64-bit bus words, silent, decoded alone. */
static int array_of_64(const uint8_t* bytes, size_t n) {
    pdm_config config;
    pdm_decoder* dec;
    int err;
    float frames[4 * 8];
    size_t got;
    pdm_config_init(&config);
    config.channels = 64;                       /* microphones 0 to 63 of the word */
    const int mics[] = {0, 21, 42, 63};         /* frames of 4 floats, microphone 0 first */
    err = pdm_create_array(&config, 64, PDM_LITTLE_ENDIAN, mics, 4, &dec);
    if (err != PDM_OK) return err;
    err = pdm_feed_bytes(dec, bytes, n, frames, pdm_max_frames(dec, n), &got);   /* bytes of whole words or not */
    pdm_destroy(dec);
    return err;
}

/* Two channels of silence (all bits clear), decoded in one piece. */
int main(void) {
    static const uint8_t bytes[2 * 48 * 4] = {0};
    const size_t n = sizeof bytes;
    int32_t values[64];

    pdm_config config;
    pdm_config_init(&config);             /* 1 channel, lsb-first bytes, pdmdec's default chain */
    config.channels = 2;                  /* also: input, interleave, decimation, gain_db, invert, highpass, taps, arithmetic, chain */
    pdm_decoder* dec;
    int err = pdm_create(&config, &dec);  /* PDM_OK, or a code; pdm_error_name(err) says why */
    if (err != PDM_OK) return 1;

    size_t room = pdm_max_frames(dec, sizeof bytes), got;
    float* frames = malloc(room * 2 * sizeof(float));   /* frames of 2 floats, channel 0 first */
    err = pdm_feed_bytes(dec, bytes, n, frames, room, &got);   /* any n, any split */
    pdm_to_int32(frames, values, got * 2);                      /* what pdmdec prints */
    printf("%s: %zu frames, first %d\n", pdm_version(), got, (int)values[0]);
    pdm_reset(dec);  pdm_destroy(dec);  pdm_version();
    free(frames);
    if (fixed_point_taps(bytes, 48) != PDM_OK) return 1;
    if (array_of_64(bytes, sizeof bytes) != PDM_OK) return 1;
    return err == PDM_OK ? 0 : 1;
}
