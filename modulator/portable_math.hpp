// Sine, exponential and logarithm for the test signals, the same to the bit
// on every machine.
//
// The C library's sin, exp, expm1, log and pow are free to differ in the
// last bit between libraries and even between CPUs (glibc picks a version by
// the instruction set), and one flipped bit in a signal sample may flip a
// PDM bit downstream. These routines use only +, -, *, / and exact steps
// (floor, frexp, ldexp), each rounded to double as IEEE 754 defines it, in a
// fixed order, with fixed polynomials: they give the same double for the
// same argument wherever doubles are IEEE binary64 and each operation is
// rounded on its own (no fused multiply-add, no x87 extended precision; the
// build sees to both).
//
// Accuracy against the C library over the arguments the generator uses
// (tests/portable_math_test.cpp measures it): a few units in the last place.
#pragma once

namespace pdm::mod {

// sin(2 pi x): x in cycles, reduced exactly to the nearest whole cycle, so
// that the phase keeps its precision (sin_cycles(0.25) is exactly 1).
double sin_cycles(double x);

// e^x - 1, precise near 0 as well.
double expm1_portable(double x);

// e^x.
double exp_portable(double x);

// The natural logarithm of x > 0.
double log_portable(double x);

// 10^(db / 20): a level in dB as a factor (0 dB is exactly 1).
double db_to_amplitude(double db);

}  // namespace pdm::mod
