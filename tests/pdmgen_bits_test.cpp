// pdmgen's bits, exactly: every signal kind through a modulator of order 2
// and 4 written here from its stated definition, one sample at a time, and
// compared bit for bit with what pdmgen writes. The order-4 loop's
// coefficients are derived here too, from "four zeros at DC and the poles of
// a fourth-order Butterworth high-pass whose gain at half the clock is 1.5".
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace {

using namespace testing_files;

constexpr double clock_hz = 3072000.0;
constexpr int64_t clocks = 4096;

// The noise-shaping filter NTF = B / A, both monic, coefficients of z^0..z^-4.
struct ntf {
    std::array<double, 5> b{}, a{};
};

ntf order_two() { return {{1.0, -2.0, 1.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 0.0, 0.0}}; }

// A(z) of the Butterworth poles for a prewarped corner K = tan(pi fc / fs):
// each analog pole K p (p on the unit circle at 5, 7, 9 and 11 eighths of pi)
// maps to z = (1 + K p) / (1 - K p).
std::array<double, 5> butterworth_denominator(double k) {
    std::array<std::complex<double>, 5> poly{1.0, 0.0, 0.0, 0.0, 0.0};
    for (size_t i = 0; i < 4; ++i) {
        const std::complex<double> p = std::polar(1.0, std::numbers::pi * static_cast<double>(5 + 2 * i) / 8.0);
        const std::complex<double> z = (1.0 + k * p) / (1.0 - k * p);
        for (size_t j = i + 1; j > 0; --j) poly[j] -= z * poly[j - 1];
    }
    std::array<double, 5> a{};
    for (size_t j = 0; j < 5; ++j) a[j] = poly[j].real();
    return a;
}

// |NTF(-1)| = B(-1) / A(-1) = 16 / A(-1) is 1 at K = 0 and grows with K:
// the K where it is 1.5, by bisection.
ntf order_four() {
    const auto at_nyquist = [](const std::array<double, 5>& a) { return a[0] - a[1] + a[2] - a[3] + a[4]; };
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (16.0 / at_nyquist(butterworth_denominator(mid)) < 1.5 ? lo : hi) = mid;
    }
    const std::array<double, 5> derived = butterworth_denominator(0.5 * (lo + hi));
    // The loop runs on the denominator as the docs print it: a cosine's last
    // bit differs between C libraries, and the loop, silent or near a tie,
    // turns one ulp into other bits. The derivation must agree with it.
    const std::array<double, 5> stated{1.0, -3.1943643157760073, 3.892021387732836, -2.1358363653772896,
                                       0.44444459778053313};
    for (size_t j = 0; j < 5; ++j) EXPECT_NEAR(derived[j], stated[j], 1e-12) << "a[" << j << "]";
    return {{1.0, -4.0, 6.0, -4.0, 1.0}, stated};
}

// The loop in error-feedback form: v = x + sum (b_k - a_k) u[n-k], the bit
// clear (+1) where v >= 0, and u = (y - v) - sum a_k u[n-k], so that the
// bits are the input plus the error shaped by B / A.
class model_loop {
public:
    explicit model_loop(const ntf& f) : f_(f) {}
    int bit(double x) {
        double v = x;
        for (size_t k = 1; k <= 4; ++k) v += (f_.b[k] - f_.a[k]) * u_[k - 1];
        const double y = v >= 0.0 ? 1.0 : -1.0;
        double next = y - v;
        for (size_t k = 1; k <= 4; ++k) next -= f_.a[k] * u_[k - 1];
        for (size_t k = 3; k > 0; --k) u_[k] = u_[k - 1];
        u_[0] = next;
        return y > 0.0 ? 0 : 1;
    }
    void rest() { u_ = {}; }

private:
    ntf f_;
    std::array<double, 4> u_{};
};

double sine(double f, int64_t n) { return std::sin(2.0 * std::numbers::pi * f * static_cast<double>(n) / clock_hz); }

struct signal_case {
    const char* arg;                      // as pdmgen's command line takes it
    std::function<double(int64_t)> x;     // the signal at PDM clock n
};

// The signals as their table describes them; noise draws the top 53 bits of
// a 64-bit Mersenne Twister seeded with the seed plus the channel (4 here).
std::vector<signal_case> signals() {
    auto rng = std::make_shared<std::mt19937_64>(1 + 4);
    const double length = static_cast<double>(clocks) / clock_hz, rate = std::log(20000.0 / 20.0);
    return {
        {"sine,f=1k,level=0.5", [](int64_t n) { return 0.5 * sine(1000, n); }},
        {"two-tone,f=1k,f2=1.5k,level=0.5", [](int64_t n) { return 0.25 * (sine(1000, n) + sine(1500, n)); }},
        {"sweep,f=20,f2=20k,level=0.5",
         [=](int64_t n) {
             const double t = static_cast<double>(n) / clock_hz;
             const double phase = 20.0 * length / rate * (std::exp(t / length * rate) - 1.0);
             return 0.5 * std::sin(2.0 * std::numbers::pi * phase);
         }},
        {"silence", [](int64_t) { return 0.0; }},
        {"noise,level=0.5", [=](int64_t) { return 0.5 * (static_cast<double>((*rng)() >> 11) * 0x1p-52 - 1.0); }},
        {"dc,level=-0.25", [](int64_t) { return -0.25; }},
        {"step,level=0.5,at=1001bits", [](int64_t n) { return n >= 1001 ? 0.5 : 0.0; }},
        {"square,f=1k,level=0.5",
         [](int64_t n) { return std::fmod(1000.0 * static_cast<double>(n), clock_hz) < clock_hz / 2 ? 0.5 : -0.5; }},
        {"impulse,level=0.5,at=2000bits,width=100bits", [](int64_t n) { return n >= 2000 && n < 2100 ? 0.5 : 0.0; }},
        {"overload,f=1k,level=1.5", [](int64_t n) { return 1.5 * sine(1000, n); }},
    };
}

// Past full scale the bit holds the signal's sign and the loop is put back
// at rest; below it the input is held within the order's stable level.
int overload_bit(model_loop& loop, double x, double limit) {
    if (std::fabs(x) >= 1.0) {
        loop.rest();
        return x > 0.0 ? 0 : 1;
    }
    return loop.bit(std::clamp(x, -limit, limit));
}

TEST(PdmgenBits, EverySignalIsItsDefinitionThroughTheStatedLoop) {
    const struct {
        int order;
        ntf filter;
        double limit_db;  // the stable level the overload's input is held within
    } orders[] = {{2, order_two(), -1.5}, {4, order_four(), -5.0}};
    for (const auto& o : orders) {
        const std::vector<signal_case> cases = signals();
        temp_dir dir;
        const std::string out = dir / "bits.txt";
        std::string command = quoted(PDMGEN_PATH) + " --order " + std::to_string(o.order) + " --seed 1 --duration " +
                              std::to_string(clocks) + "bits -o " + quoted(out);
        for (const auto& c : cases) command += ' ' + quoted(c.arg);
        ASSERT_EQ(run_shell(command).status, 0) << command;
        const std::string text = read_file(out);
        // One bit a line, the channels (one a signal) interleaved bit by bit.
        ASSERT_EQ(text.size(), 2 * cases.size() * static_cast<size_t>(clocks));

        const double limit = std::pow(10.0, o.limit_db / 20.0);
        for (size_t c = 0; c < cases.size(); ++c) {
            model_loop loop(o.filter);
            const bool overload = std::string(cases[c].arg).rfind("overload", 0) == 0;
            int64_t first_wrong = -1, wrong = 0;
            std::string head;
            for (int64_t n = 0; n < clocks; ++n) {
                const double x = cases[c].x(n);
                const int expected = overload ? overload_bit(loop, x, limit) : loop.bit(x);
                const char got = text[2 * (static_cast<size_t>(n) * cases.size() + c)];
                if (n < 4) head += got;
                if (got != static_cast<char>('0' + expected)) {
                    ++wrong;
                    if (first_wrong < 0) first_wrong = n;
                }
            }
            EXPECT_EQ(wrong, 0) << "order " << o.order << ", " << cases[c].arg << ": first wrong bit at clock "
                                << first_wrong << ", pdmgen starts " << head;
        }
    }
}

}  // namespace
