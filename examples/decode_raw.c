/* Decodes a raw PDM capture (packed bytes, the earliest bit in bit 0) with
 * the C interface and prints what `pdmdec --input-format raw-lsb` prints: one
 * line per frame, the channels' values separated by a tab. Reads the file
 * in pieces of an odd size, as a DMA buffer or a socket would deliver it.
 *
 *   decode_raw CAPTURE.bin [CHANNELS] > samples.txt
 */
#include <stdio.h>
#include <stdlib.h>

#include "pdmdec/pdm.h"

enum { piece = 1000 };

int main(int argc, char** argv) {
    pdm_config config;
    pdm_decoder* decoder = NULL;
    unsigned char bytes[piece];
    float* frames = NULL;
    int32_t* values = NULL;
    size_t room, got, n, i;
    int error, channels, c, status = 1;
    FILE* in;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s CAPTURE.bin [CHANNELS]\n", argv[0]);
        return 2;
    }
    pdm_config_init(&config);
    config.channels = argc > 2 ? atoi(argv[2]) : 1;
    error = pdm_create(&config, &decoder);
    if (error != PDM_OK) {
        fprintf(stderr, "pdmdec %s: %s\n", pdm_version(), pdm_error_name(error));
        return 2;
    }
    channels = pdm_channels(decoder);
    room = pdm_max_frames(decoder, piece);
    frames = malloc(room * (size_t)channels * sizeof *frames);
    values = malloc(room * (size_t)channels * sizeof *values);
    in = fopen(argv[1], "rb");
    if (frames == NULL || values == NULL || in == NULL) goto done;

    while ((n = fread(bytes, 1, piece, in)) > 0) {
        error = pdm_feed_bytes(decoder, bytes, n, frames, room, &got);
        if (error != PDM_OK) {
            fprintf(stderr, "%s\n", pdm_error_name(error));
            goto done;
        }
        pdm_to_int32(frames, values, got * (size_t)channels);
        for (i = 0; i < got; ++i)
            for (c = 0; c < channels; ++c)
                printf("%ld%c", (long)values[i * (size_t)channels + (size_t)c], c + 1 < channels ? '\t' : '\n');
    }
    status = ferror(in) ? 1 : 0;
done:
    if (in != NULL) fclose(in);
    free(values);
    free(frames);
    pdm_destroy(decoder);
    return status;
}
