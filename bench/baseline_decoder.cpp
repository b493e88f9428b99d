// The plain decoder the benchmark measures pdmdec against: fscanf("%d") for
// every bit, the integrators stepped once per bit, then the library's own
// half-band filter and DC blocker, and printf per sample.
//
//   baseline_decoder IN OUT
#include <cstdint>
#include <cstdio>

#include "filters/chain.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "r");
    std::FILE* out = std::fopen(argv[2], "w");
    if (!in || !out) {
        std::perror("baseline_decoder");
        return 1;
    }
    uint32_t integrator[5] = {}, comb_delay[5] = {};
    pdm::halfband_state halfband{};
    pdm::dc_state dc{};
    float cic_out[6];
    int bits = 0, outputs = 0, value;
    while (std::fscanf(in, "%d", &value) == 1) {
        const uint32_t x = (value & 1) ? 0xFFFFFFFFu : 1u;  // a set bit counts -1
        integrator[4] += integrator[3];
        integrator[3] += integrator[2];
        integrator[2] += integrator[1];
        integrator[1] += integrator[0];
        integrator[0] += x;
        if (++bits < 64) continue;
        bits = 0;
        uint32_t v = integrator[4];
        for (uint32_t& d : comb_delay) {
            const uint32_t t = v - d;
            d = v;
            v = t;
        }
        cic_out[outputs++] = static_cast<float>(static_cast<int32_t>(v));
        if (outputs < 6) continue;
        outputs = 0;
        float samples[3];
        pdm::halfband_decimate2(halfband, cic_out, samples, 6);
        pdm::dc_block(dc, samples, samples, 3);
        for (float s : samples) std::fprintf(out, "%d\n", pdm::sample_to_int32(s));
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
