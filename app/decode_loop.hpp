// The main loop: bits in, through one decimation chain per channel, frames
// out, in batches of fixed size so that memory stays the same for any length.
#pragma once

#include "io/bit_source.hpp"
#include "io/channel_split.hpp"
#include "io/sample_writer.hpp"

namespace pdm::app {

// Decodes the source to its end. A frame is complete when every channel has
// its 384 bits; an incomplete last frame is dropped for all channels. Returns
// false when a write failed (the source's end() tells how reading ended).
// Does not call writer.finish().
bool decode_stream(io::bit_source& source, int channels, io::interleave mode, io::sample_writer& writer);

}  // namespace pdm::app
