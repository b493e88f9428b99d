// The expected samples as a C header, for a firmware test bench that checks
// its own decimator: the integers pdmdec's text output gives, frames
// interleaved, with the channel count, sample rate and frame count beside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/sample_writer.hpp"

namespace pdm::app {

class expected_c_array_writer final : public io::sample_writer {
public:
    // The header goes to fd at finish(), once the length is known.
    expected_c_array_writer(int fd, std::string name, int channels, int64_t sample_rate);
    bool write(const float* frames, size_t frame_count) override;
    bool finish() override;
    int error_number() const override { return errno_; }
    std::string failure_reason() const override;

private:
    int fd_;
    std::string name_;
    int channels_;
    int64_t sample_rate_;
    std::vector<int32_t> values_;
    int errno_ = 0;
};

}  // namespace pdm::app
