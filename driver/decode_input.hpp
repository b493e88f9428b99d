// Decoding a whole input: bits from a file descriptor (text or packed bytes),
// through the stream decoder, frames to a writer, in batches of fixed size so
// that memory stays the same for any length; or, for a regular file worth
// it, the same decode on several threads, with the same frames. Every door
// (the pdmdec program, the Python module) decodes a file through here.
//
//   pdm::decode_settings s;
//   s.input = pdm::input_format::raw_lsb;
//   const pdm::decode_report r = pdm::decode_input(fd, s, writer);
//   if (r.end == pdm::io::input_end::read_error) ... strerror(r.error_number)
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/channel_layout.hpp"
#include "engine/stream_decoder.hpp"
#include "filters/chain.hpp"
#include "input/bit_source.hpp"
#include "input/text_bit_reader.hpp"
#include "output/sample_writer.hpp"
#include "output/stage_text_writer.hpp"

namespace pdm::io {
class capture_reader;
}

namespace pdm {

enum class input_format { text, raw_lsb, raw_msb, vcd, sigrok, csv };
// A logic analyser's or a simulator's capture of clock and data lines: read
// by an io::capture_reader (see decode_capture), not from a descriptor.
constexpr bool is_capture(input_format f) {
    return f == input_format::vcd || f == input_format::sigrok || f == input_format::csv;
}

struct decode_settings {
    input_format input = input_format::text;
    channel_layout layout;  // the stream's channels and which are decoded
    chain_config chain;
    // 0: chosen from the input's size, one for a file of a few tens of MB, up
    // to available_cores() for a large one.
    int threads = 0;
    // A live input (a pipe, a socket, a terminal) hands on each batch as it
    // comes rather than waiting for a full one.
    bool live = false;
    // The parallel decode's segments are about this long; 0: a size chosen
    // for speed and memory. Tests make them tiny.
    uint64_t segment_bytes = 0;
    // Where set, the threads add the bytes of each segment they have read
    // (one thread reads through fd, whose offset then tells): for a
    // progress line.
    std::atomic<uint64_t>* segments_read = nullptr;

    // Input bits that give three frames: a block of every stream channel.
    uint64_t block_bits() const;
};

// How a decode of the input went.
struct decode_report {
    bool written = false;  // every frame accepted by the writer
    io::input_end end = io::input_end::end_of_file;
    int error_number = 0;  // for a read error
    uint64_t bits = 0;     // the input's bits, up to where it ended
    uint64_t frames = 0;   // frames handed to the writer
    io::text_stop stop;    // for text that is not a number
    int threads_asked = 1;  // threads the decode would have used
    int threads = 1;        // threads it ran on: fewer when the system had no more threads or memory
    bool out_of_memory = false;  // stopped after frames were written, for want of memory
    // A read error without a system error (a capture's damaged data): what
    // was wrong, in words.
    std::string read_problem;
    bool shrank = false;         // a file read on several threads shrank meanwhile; the decode ends where it ended
    // The input's first bytes (at most io::input_kind_window), when a regular
    // file lets them be read again; else empty. They tell text from packed
    // bits in the notes.
    std::string start;
};

// The first bytes of a regular file from its current offset, read without
// moving it; "" for anything else (a pipe cannot give them back).
std::string first_bytes(int fd);

// The cores this process may run on (at least 1).
int available_cores();

// The threads a regular file of `input_bytes` (from where the decode starts)
// is decoded on when the settings leave the count to the program: one below
// 64 MiB of text or 8 MiB of packed bytes, one more for each further 32 MiB
// (4 MiB), up to `cores`.
int default_threads(uint64_t input_bytes, input_format format, int cores);

// A pipe, a socket or a terminal: bits arrive as someone sends them.
bool is_live_input(int fd);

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

// Decodes the input on fd, from its current offset to its end, as the
// settings say. Threads are used only for a regular file of more than one
// segment; a pipe, or a small file, is read by one thread. The frames are the
// same for any number of threads. Where the system gives fewer threads, the
// decode goes on with those; where the threads' memory cannot be had before
// a frame is written, one thread decodes from the start. With `stages` (see
// decode_stream) one thread decodes. Does not call writer.finish(); fd stays
// open. A capture format is refused (EINVAL): see decode_capture.
decode_report decode_input(int fd, const decode_settings& settings, io::sample_writer& writer,
                           io::stage_sink* stages = nullptr);

// Decodes an opened capture to its end, on one thread, with the settings'
// layout and chain; the report as decode_input gives it (no first bytes).
decode_report decode_capture(io::capture_reader& reader, const decode_settings& settings, io::sample_writer& writer,
                             io::stage_sink* stages = nullptr);

}  // namespace pdm
