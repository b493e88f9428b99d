/* The C snippet of docs/libraries.md in context, so that building this program proves
 * it compiles as C99; the test ReadmeSnippets checks that its lines appear
 * here, in order. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <pdmdec/pdm.h>

/* Two channels of silence (all bits clear), decoded in one piece. */
int main(void) {
    static const uint8_t bytes[2 * 48 * 4] = {0};
    const size_t n = sizeof bytes;
    int32_t values[64];

    pdm_config config;
    pdm_config_init(&config);             /* 1 channel, lsb-first bytes, pdmdec's default chain */
    config.channels = 2;                  /* also: input, interleave, decimation, gain_db, invert, highpass */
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
    return err == PDM_OK ? 0 : 1;
}
