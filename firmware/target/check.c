/* The target check: decodes a stimulus file from the host, in calls of
 * random sizes or of a fixed size, writes the samples back (int32, little-
 * endian) and prints the SysTick ticks the decode calls took, with the
 * ticks of a known count of instructions to turn them into instructions.
 *
 * Command line (semihosting): IN OUT PIECE D MICS MSB INVERT HIGHPASS W B A SATURATE O ROUNDING F
 * PIECE 0 takes pieces of 0 to 700 bytes, as the host test does. */
#include "boot.h"
#include "pdmfw.h"

static int32_t number(char** cursor) {
    int32_t value = 0;
    while (**cursor == ' ') ++*cursor;
    while (**cursor >= '0' && **cursor <= '9') value = value * 10 + (*(*cursor)++ - '0');
    return value;
}

static char* word(char** cursor) {
    char* start;
    while (**cursor == ' ') ++*cursor;
    start = *cursor;
    while (**cursor && **cursor != ' ') ++*cursor;
    if (**cursor) *(*cursor)++ = 0;
    return start;
}

int main(void) {
    static char line[512];
    static uint8_t in[1024];
    static int32_t out[2 * 1024 * 8 / 16 + 8];
    pdmfw_config config;
    pdmfw_instance instance;
    const char* why;
    char *cursor = line, *in_name, *out_name;
    int32_t piece;
    int source, sink;
    uint32_t random = 12345u;
    uint64_t ticks = 0, samples = 0, bytes = 0;
    if (!host_command_line(line, sizeof line)) return 1;
    (void)word(&cursor); /* the program's name */
    in_name = word(&cursor);
    out_name = word(&cursor);
    piece = number(&cursor);
    pdmfw_config_init(&config);
    config.decimation = number(&cursor);
    config.microphones = number(&cursor);
    config.bit_order = number(&cursor);
    config.invert = number(&cursor);
    config.highpass = number(&cursor);
    config.cic_bits = number(&cursor);
    config.coeff_bits = number(&cursor);
    config.acc_bits = number(&cursor);
    config.acc_saturate = number(&cursor);
    config.output_bits = number(&cursor);
    config.rounding = number(&cursor);
    config.dc_fraction_bits = number(&cursor);
    if (pdmfw_init(&instance, &config, &why) != PDMFW_OK) {
        host_print(why);
        host_print("\n");
        return 1;
    }
    source = host_open(in_name, 0);
    sink = host_open(out_name, 1);
    if (source < 0 || sink < 0) {
        host_print("cannot open the files\n");
        return 1;
    }
    ticks_start();
    for (;;) {
        size_t want = (size_t)piece, got, made;
        uint32_t then;
        if (piece == 0) {
            random ^= random << 13;
            random ^= random >> 17;
            random ^= random << 5;
            want = random % 701u;
        }
        got = host_read(source, in, want);
        if (got == 0 && want > 0) break;
        then = ticks_now();
        made = pdmfw_decode(&instance, in, got, out);
        ticks += ticks_since(then);
        bytes += got;
        samples += made;
        if (made > 0 && !host_write(sink, out, made * (size_t)config.microphones * sizeof *out)) return 1;
    }
    host_print_number("bytes ", bytes);
    host_print_number(" samples ", samples);
    host_print_number(" ticks ", ticks);
    host_print_number(" calibration_ticks ", ticks_for_spin(1u << 20));
    host_print(" calibration_instructions 2097152");
    host_print_number(" instance ", sizeof instance);
    host_print("\n");
    return 0;
}
