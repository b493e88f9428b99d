// What pdmdec says on standard error when the input ended in a way its user
// may not expect: at text that is not a number, with bits that make no
// complete frame, or with nothing decoded at all. The exit status stays what
// the end of the input makes it; -q silences these notes.
#pragma once

#include <cstdint>
#include <cstdio>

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
    uint64_t bits = 0;            // all the input held, up to where it ended
    uint64_t frames = 0;          // frames decoded
    uint64_t block_bits = 384;    // input bits that give three frames: a block for every channel
    int channels = 1;
    const io::text_stop* stop = nullptr;  // where text stopped at something not a number
};

void note_input_end(std::FILE* err, const input_summary& s);

}  // namespace pdm::app
