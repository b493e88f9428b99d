// The chain's magnitude response, computed from its stages, and the
// decimation that keeps the band of a wanted output rate flat.
#pragma once

#include <cstdint>

#include "filters/chain.hpp"

namespace pdm {

// The floating chain's gain at `frequency` Hz for a PDM clock of `clock` Hz
// and decimation D, relative to its gain at DC, in dB; the DC blocker is left
// out (its corner is set apart, in Hz). The fifth-order CIC by R = D/2 gives
// |sin(pi f R / clock) / (R sin(pi f / clock))|^5, the half-band at
// 2 clock / D gives |sum over k of h[k] e^(-i w k)| / sum of h[k].
double chain_gain_db(double frequency, double clock, int decimation);
// The same for a chain: the flat chain's sixth-order CIC by R = D/4, its two
// half-bands at 4 and 2 times the output rate and its compensator at the
// output rate, from their tables.
double chain_gain_db(double frequency, double clock, int decimation, chain_kind chain);

// The top of the audio band at an output rate: 20 kHz, or 0.45 of the rate
// when that is lower, inside the pass band of the resampler (0.4565 of the
// rate).
double audio_band_edge(double rate);

// How far the band may fall at its top edge before a smaller decimation is
// taken: 0.5 dB.
constexpr double flat_band_droop_db = 0.5;

// The decimation for an output rate when none is given: the largest even D
// from 16 to 128 whose rate clock / D is at least `rate` and whose gain at
// audio_band_edge(rate) is within flat_band_droop_db of DC. A larger D costs
// less to decode, a smaller one is flatter; where none is flat enough or
// none reaches the rate, 16, the flattest and fastest.
int decimation_for_rate(double clock, double rate);
// The same for a chain. The flat chain: D = clock / rate when that is a
// decimation it takes (no resampling at all), otherwise the largest D it
// takes whose rate is at least `rate` and whose flat band (to 0.4167 of its
// rate) reaches audio_band_edge(rate); 16 where none does.
int decimation_for_rate(double clock, double rate, chain_kind chain);
// The top of the flat chain's flat band, as a share of its output rate.
constexpr double flat_band_top = 0.4167;

}  // namespace pdm
