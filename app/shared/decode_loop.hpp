// The main loop: bits from a reader, through the stream decoder, frames to a
// writer, in batches of fixed size so that memory stays the same for any
// length; or, for a regular file worth it, the same decode on several
// threads, with the same frames.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "app/shared/options.hpp"
#include "engine/stream_decoder.hpp"
#include "io/bit_source.hpp"
#include "io/capture_reader.hpp"
#include "io/sample_writer.hpp"
#include "io/stage_text_writer.hpp"
#include "io/text_bit_reader.hpp"

namespace pdm::app {

// Decodes the source to its end. A frame is complete when every channel has
// its block's bits; an incomplete last frame is dropped for all channels.
// Returns false when a write failed (the source's end() tells how reading
// ended). Does not call writer.finish().
// With `stages`, each batch's stage values go there just before its frames
// go to the writer.
bool decode_stream(io::bit_source& source, int channels, interleave mode, io::sample_writer& writer,
                   const chain_config& config = {}, io::stage_sink* stages = nullptr);
// The same for the layout's chosen channels.
bool decode_stream(io::bit_source& source, const channel_layout& layout, io::sample_writer& writer,
                   const chain_config& config = {}, io::stage_sink* stages = nullptr);

// How a decode of the input went.
struct decode_report {
    bool written = false;  // every frame accepted by the writer
    io::input_end end = io::input_end::end_of_file;
    int error_number = 0;  // for a read error
    uint64_t bits = 0;     // the input's bits, up to where it ended
    io::text_stop stop;    // for text that is not a number
    int threads_asked = 1;  // threads the decode would have used
    int threads = 1;        // threads it ran on: fewer when the system had no more threads or memory
    bool out_of_memory = false;  // stopped after frames were written, for want of memory
};

// The cores this process may run on (at least 1).
int available_cores();

// Decodes the input on fd as the options say (a live input, such as a pipe,
// hands on each batch as it comes), with o.threads threads (0: chosen from
// the input's size, one for a file of a few tens of MB, up to
// available_cores() for a large one). Threads are used only for a regular
// file of more than one segment; a pipe, or a small file, is read by one
// thread.
// Segments are about `segment_bytes` long (0: a size chosen for speed and
// memory). The frames are the same for any number of threads. With
// `stages` (see decode_stream) one thread decodes.
// With `segments_read`, the threads add the bytes of each segment they have
// read there (one thread reads through fd, whose offset then tells).
decode_report decode_input(int fd, const options& o, bool live, io::sample_writer& writer,
                           io::stage_sink* stages = nullptr, uint64_t segment_bytes = 0,
                           std::atomic<uint64_t>* segments_read = nullptr);

// Decodes a capture that open_capture_input() has opened, in one thread.
decode_report decode_capture(io::capture_reader& reader, const options& o, io::sample_writer& writer,
                             io::stage_sink* stages = nullptr);

}  // namespace pdm::app
