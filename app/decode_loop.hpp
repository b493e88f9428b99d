// The main loop: bits from a reader, through the stream decoder, frames to a
// writer, in batches of fixed size so that memory stays the same for any
// length.
#pragma once

#include "engine/stream_decoder.hpp"
#include "io/bit_source.hpp"
#include "io/sample_writer.hpp"
#include "io/stage_text_writer.hpp"

namespace pdm::app {

// Decodes the source to its end. A frame is complete when every channel has
// its block's bits; an incomplete last frame is dropped for all channels.
// Returns false when a write failed (the source's end() tells how reading
// ended). Does not call writer.finish().
// With `stages`, each batch's stage values go there just before its frames
// go to the writer.
bool decode_stream(io::bit_source& source, int channels, interleave mode, io::sample_writer& writer,
                   const chain_config& config = {}, io::stage_sink* stages = nullptr);

}  // namespace pdm::app
