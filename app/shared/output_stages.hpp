// What stands between the decoder and the output file's writer: the
// resampler (with --rate) and the clip meter (integer outputs).
#pragma once

#include <memory>
#include <string>

#include "app/shared/options.hpp"
#include "output/clip_meter.hpp"
#include "output/resampling_writer.hpp"
#include "output/sample_writer.hpp"

namespace pdm::app {

class output_stages {
public:
    // `file` writes the output format that the options ask for.
    output_stages(const options& o, std::unique_ptr<io::sample_writer> file);

    // False when the resampler refused the rates; error_text() says why.
    bool is_open() const { return !resampler_ || resampler_->is_open(); }
    std::string error_text() const { return resampler_ ? resampler_->error_text() : ""; }

    // Where the decoded frames go.
    io::sample_writer& input() { return *first_; }
    // Finishes every stage, the file's writer last.
    bool finish() { return first_->finish(); }

    // One line for standard error when samples were clipped, else empty.
    std::string clip_note() const;

private:
    std::unique_ptr<io::sample_writer> file_;
    std::unique_ptr<io::clip_meter> meter_;
    std::unique_ptr<io::resampling_writer> resampler_;
    io::sample_writer* first_;
    std::string limits_;  // what the clipped samples were clipped to
};

}  // namespace pdm::app
