// Writes a sine tone as PDM text, one bit per line, from a second-order
// sigma-delta modulator. A 1 bit stands for -1, a 0 bit for +1.
//
//   make_tone OUT [SECONDS [TONE_HZ [PDM_CLOCK_HZ [AMPLITUDE]]]]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT [SECONDS [TONE_HZ [PDM_CLOCK_HZ [AMPLITUDE]]]]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0.1;
    const double tone_hz = argc > 3 ? std::atof(argv[3]) : 1000.0;
    const double clock_hz = argc > 4 ? std::atof(argv[4]) : 3072000.0;
    const double amplitude = argc > 5 ? std::atof(argv[5]) : 0.5;

    std::FILE* out = std::string(argv[1]) == "-" ? stdout : std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const auto bits = static_cast<long>(seconds * clock_hz);
    double i1 = 0.0, i2 = 0.0, y = 0.0;
    for (long n = 0; n < bits; ++n) {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * tone_hz * static_cast<double>(n) / clock_hz);
        i1 += x - y;
        i2 += i1 - y;
        y = i2 >= 0.0 ? 1.0 : -1.0;
        std::fputs(y > 0.0 ? "0\n" : "1\n", out);
    }
    if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
