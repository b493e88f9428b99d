/*
 * Computes the decimation chain's magnitude response from its stage formulas and tables, and picks
 * a decimation for a wanted output rate. The rate pickers scan decimations from 128 downward and
 * return the first, and so the largest, that meets both the rate and the band-flatness test.
 */
#include "filters/chain_response.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "filters/halfband.hpp"

namespace pdm {

double chain_gain_db(double frequency, double clock, int decimation) {
    // Integer division: D is even in the standard chain, so R = D/2 is exact.
    const double r = decimation / 2;
    const double x = std::numbers::pi * frequency / clock;
    const double sin_x = std::sin(x);
    // At DC, and wherever sin(x) vanishes, the CIC's ratio tends to 1.
    const double cic = std::fabs(sin_x) < 1e-300 ? 1.0 : std::fabs(std::sin(r * x) / (r * sin_x));
    // The half-band runs at 2 clock / D; at 3.072 MHz and D = 128 that is 48 kHz, so w is radians
    // per half-band input sample.
    const double w = 2.0 * std::numbers::pi * frequency / (2.0 * clock / decimation);
    std::complex<double> sum = 0.0;
    double dc = 0.0;
    for (int k = 0; k < halfband_taps; ++k) {
        const auto h = static_cast<double>(halfband_coeffs[static_cast<size_t>(k)]);
        sum += h * std::polar(1.0, -w * k);
        dc += h;
    }
    // Dividing by the tap sum puts DC at exactly 0 dB.
    return 20.0 * std::log10(std::pow(cic, 5) * std::abs(sum) / dc);
}

namespace {

// |H(e^(iw))| of a symmetric filter's taps at w radians per sample.
double fir_gain(const fir_design& design, double w) {
    double h[fir_max_taps];
    fir_full_taps(design, h);
    std::complex<double> sum = 0.0;
    for (int k = 0; k < design.taps; ++k) sum += h[k] * std::polar(1.0, -w * k);
    return std::abs(sum);
}

double flat_gain_db(double frequency, double clock, int decimation) {
    const double r = decimation / 4;
    const double x = std::numbers::pi * frequency / clock;
    const double sin_x = std::sin(x);
    const double cic = std::fabs(sin_x) < 1e-300 ? 1.0 : std::fabs(std::sin(r * x) / (r * sin_x));
    // The first half-band runs at four times the output rate and the second at twice it, so they
    // take w/4 and w/2.
    const double w = 2.0 * std::numbers::pi * frequency * decimation / clock;  // per output sample
    const fir_design& comp = flat_compensator(decimation);
    const double gain = fir_gain(flat_halfband1(), w / 4) * fir_gain(flat_halfband2(), w / 2) * fir_gain(comp, w);
    const double dc = fir_gain(flat_halfband1(), 0) * fir_gain(flat_halfband2(), 0) * fir_gain(comp, 0);
    return 20.0 * std::log10(std::pow(cic, 6) * gain / dc);
}

}  // namespace

double chain_gain_db(double frequency, double clock, int decimation, chain_kind chain) {
    return chain == chain_kind::flat ? flat_gain_db(frequency, clock, decimation)
                                     : chain_gain_db(frequency, clock, decimation);
}

double audio_band_edge(double rate) { return std::min(20000.0, 0.45 * rate); }

int decimation_for_rate(double clock, double rate) {
    const double edge = audio_band_edge(rate);
    // At a 3.072 MHz clock and 48 kHz, every d above 64 fails clock / d >= rate, so the scan first
    // tests the droop at 64.
    for (int d = 128; d >= 16; d -= 2)
        if (clock / d >= rate && chain_gain_db(edge, clock, d) >= -flat_band_droop_db) return d;
    return 16;
}

}  // namespace pdm

namespace pdm {

int decimation_for_rate(double clock, double rate, chain_kind chain) {
    if (chain != chain_kind::flat) return decimation_for_rate(clock, rate);
    const double exact = clock / rate;
    // An integer ratio the flat chain accepts needs no resampling: 3.072 MHz / 48 kHz gives 64.
    if (exact == std::floor(exact) && exact <= 128 && flat_decimation_supported(static_cast<int>(exact)))
        return static_cast<int>(exact);
    const double edge = audio_band_edge(rate);
    for (int d = 128; d >= 16; d -= 4)
        if (clock / d >= rate && flat_band_top * clock / d >= edge) return d;
    return 16;
}

}  // namespace pdm
