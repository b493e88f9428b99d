/* docs/firmware.md's C snippets in context, built on the host so that they
 * are known to compile (tests/readme_snippets_test.cpp checks that each
 * snippet's lines are here, in order). The interrupt handlers are plain
 * functions here; main plays a DMA controller for a few buffers. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pdmfw.h"

static void panic(const char* why) {
    fprintf(stderr, "%s\n", why);
    exit(1);
}
static size_t total;
static void audio_out(const int32_t* samples, size_t n) {
    (void)samples;
    total += n;
}

static pdmfw_instance mic;           /* the caller's: 568 bytes, one or two microphones */

void audio_start(void) {
    pdmfw_config config;
    const char* why;
    pdmfw_config_init(&config);        /* D = 64, one microphone, earliest bit in bit 0, 24-bit output */
    config.invert = 1;                 /* most microphones: a set bit for a positive pressure */
    if (pdmfw_init(&mic, &config, &why) != PDMFW_OK) panic(why);   /* a code, and a sentence saying why */
}

static size_t any_bytes(const uint8_t* bytes, size_t count, int32_t* pcm) {
    /* Any number of bytes: a DMA half-buffer, a FIFO's worth, one byte. */
    size_t n = pdmfw_decode(&mic, bytes, count, pcm);   /* samples completed, int32 each */
    return n;
}

#define HALF 256                                   /* bytes: 2048 bits, 32 samples at D = 64 */
static uint8_t dma_buffer[2 * HALF];               /* the peripheral's circular DMA target */
static int32_t pcm[2 * (HALF * 8 / 64 + 1)];       /* pdmfw_max_samples(&mic, HALF), two microphones */

void DMA_HalfTransfer_IRQHandler(void) {           /* the first half is full */
    size_t n = pdmfw_decode(&mic, dma_buffer, HALF, pcm);
    audio_out(pcm, n);
}
void DMA_TransferComplete_IRQHandler(void) {       /* the second half is full */
    size_t n = pdmfw_decode(&mic, dma_buffer + HALF, HALF, pcm);
    audio_out(pcm, n);
}

int main(void) {
    int k;
    audio_start();
    memset(dma_buffer, 0x55, sizeof dma_buffer);
    (void)any_bytes(dma_buffer, 3, pcm);
    pdmfw_reset(&mic);
    for (k = 0; k < 4; ++k) {
        DMA_HalfTransfer_IRQHandler();
        DMA_TransferComplete_IRQHandler();
    }
    printf("%zu samples\n", total);
    return total == 4 * 2 * HALF * 8 / 64 ? 0 : 1;
}
