// What pdmdec says on standard error when the input ended in a way its user
// may not expect: at text that is not a number, with bits that make no
// complete frame, or with nothing decoded at all. The exit status stays what
// the end of the input makes it; -q silences these notes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "io/channel_split.hpp"
#include "io/sample_writer.hpp"
#include "io/text_bit_reader.hpp"

namespace pdm::app {

// Passes frames on and counts them.
class counting_writer final : public io::sample_writer {
public:
    explicit counting_writer(io::sample_writer& next) : next_(next) {}
    bool write(const float* frames, size_t frame_count) override {
        frames_ += frame_count;
        return next_.write(frames, frame_count);
    }
    bool finish() override { return next_.finish(); }
    uint64_t frames() const { return frames_; }

private:
    io::sample_writer& next_;
    uint64_t frames_ = 0;
};

struct input_summary {
    std::string name = "standard input";  // the input, as the user named it
    bool read_as_text = true;     // false: read as packed bytes
    // The input's first bytes (at most io::input_kind_window), when a regular
    // file lets them be read again; else empty.
    std::string start;
    uint64_t bits = 0;            // all the input held, up to where it ended
    uint64_t frames = 0;          // frames decoded
    uint64_t block_bits = 384;    // input bits that give three frames: a block for every channel
    int channels = 1;
    io::interleave interleave = io::interleave::bit;
    const io::text_stop* stop = nullptr;  // where text stopped at something not a number
};

void note_input_end(std::FILE* err, const input_summary& s);

// The first bytes of a regular file from its current offset, read without
// moving it; "" for anything else (a pipe cannot give them back).
std::string first_bytes(int fd);

}  // namespace pdm::app
