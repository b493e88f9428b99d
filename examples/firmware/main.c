/* A microphone's DMA buffer decoded by the firmware library, checked
 * against what pdmgen says the samples must be. run.sh makes the headers,
 * builds this for a Cortex-M4 and runs it under qemu.
 *
 * mic_bits.h:     pdmgen --format c-array --array-name mic_bits ...
 * mic_expected.h: the same pdmgen run's --expect, with --arithmetic fixed:
 *                 the O-bit integers the library writes. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "boot.h"
#include "mic_bits.h"
#include "mic_expected.h"
#include "pdmfw.h"

#define HALF_BUFFER 256 /* bytes: 2048 PDM bits, 32 samples at D = 64 */

static pdmfw_instance mic;
static int32_t samples[MIC_BITS_EXPECTED_FRAMES + HALF_BUFFER * 8 / 16];
static size_t have;

/* The DMA controller's half-transfer and transfer-complete interrupts: each
 * hands the half of the circular buffer it has just filled to the decoder,
 * while the controller fills the other half. */
static void decode_half(const uint8_t* half) {
    have += pdmfw_decode(&mic, half, HALF_BUFFER, samples + have);
}
static void dma_half_transfer(const uint8_t* buffer) { decode_half(buffer); }
static void dma_transfer_complete(const uint8_t* buffer) { decode_half(buffer + HALF_BUFFER); }

int main(void) {
    static uint8_t circular[2 * HALF_BUFFER];
    pdmfw_config config;
    const char* why;
    size_t at, k;
    pdmfw_config_init(&config); /* D = 64, one microphone, earliest bit in bit 0, the 24-bit chain */
    config.output_bits = MIC_BITS_EXPECTED_OUTPUT_BITS;
    if (pdmfw_init(&mic, &config, &why) != PDMFW_OK) {
        host_print(why);
        return 1;
    }
    /* Here the stimulus plays the microphone: copied into the circular
     * buffer half by half, as the DMA controller would write it. */
    for (at = 0; at + 2 * HALF_BUFFER <= sizeof mic_bits; at += 2 * HALF_BUFFER) {
        memcpy(circular, mic_bits + at, HALF_BUFFER);
        dma_half_transfer(circular);
        memcpy(circular + HALF_BUFFER, mic_bits + at + HALF_BUFFER, HALF_BUFFER);
        dma_transfer_complete(circular);
    }
    for (k = 0; k < MIC_BITS_EXPECTED_FRAMES && k < have; ++k)
        if (samples[k] != mic_bits_expected[k]) {
            host_print_number("sample ", k);
            host_print(" differs from pdmgen's\n");
            return 1;
        }
    host_print_number("", have < MIC_BITS_EXPECTED_FRAMES ? have : MIC_BITS_EXPECTED_FRAMES);
    host_print(" samples as pdmgen expects them\n");
    return 0;
}
