/* The test bench's one C function: makes pdmdec's fixed-point model for the
 * design's widths. Everything else the bench calls straight from pdmdec/pdm.h;
 * a pdm_config is filled here because SystemVerilog simulators differ in how
 * they pass a C struct. */
#include <pdmdec/pdm.h>

/* Verilator compiles .c files as C++. */
#ifdef __cplusplus
extern "C"
#endif
pdm_decoder* bench_model(int decimation, int cic_bits, int coeff_bits, int acc_bits, int acc_saturate,
                         int output_bits, int rounding, int dc_fraction_bits, int highpass) {
    pdm_config config;
    pdm_decoder* model;
    pdm_config_init(&config);
    config.decimation = decimation;
    config.highpass = highpass;
    config.taps = 1;
    config.arithmetic = PDM_ARITHMETIC_FIXED;
    config.cic_bits = cic_bits;
    config.coeff_bits = coeff_bits;
    config.acc_bits = acc_bits;
    config.acc_overflow = acc_saturate ? PDM_OVERFLOW_SATURATE : PDM_OVERFLOW_WRAP;
    config.output_bits = output_bits;
    config.rounding = rounding;
    config.dc_fraction_bits = dc_fraction_bits;
    return pdm_create(&config, &model) == PDM_OK ? model : 0;
}
