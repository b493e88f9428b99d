// A one-bit sigma-delta modulator of order 2 or 4: samples in, PDM bits out,
// the inverse of what the decoder does.
//
// Both orders are written in error-feedback form: the quantiser's error is
// shaped by the noise transfer function NTF(z) = B(z)/A(z) and added back to
// the next input, so the bits are the input plus shaped noise with a signal
// transfer function of exactly 1. Order 2 shapes with (1 - z^-1)^2, the
// classic double integrator. Order 4 shapes with four zeros at DC and the
// poles of a fourth-order Butterworth high-pass whose gain at half the clock
// is 1.5: a gentle loop that a one-bit quantiser keeps stable well past
// half of full scale. The quantiser gives +1 (a clear bit) for an input of
// exactly 0, so silence starts 0 1 1 0.
//
// Full scale is 1.0: a steady +1.0 is a run of clear bits, which the decoder
// reads as +2^30. Everything is double arithmetic in a fixed order, so the
// same input always gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdm::mod {

enum class modulator_order { two = 2, four = 4 };

struct sigma_delta_state {
    // u[k] is the filtered quantiser error k+1 steps back.
    double u[4];
};

// The largest input magnitude (in full scale) the generator allows for this
// order: a margin below the levels up to which sines, squares and DC ran for
// 2^22 bits without the loop running away (tools/modulator_limits). Above
// it, the generator refuses the level.
double max_stable_level(modulator_order order);

// Feeds `count` input samples, one per PDM clock, and writes one bit per
// sample to `bits` (0 clear, 1 set; a positive input gives mostly clear
// bits). Returns false if the loop has run away (the quantiser's input left
// the bound a stable loop keeps); the bits written are then meaningless.
bool sigma_delta_modulate(sigma_delta_state& state, modulator_order order, const double* in, uint8_t* bits,
                          size_t count);

}  // namespace pdm::mod
