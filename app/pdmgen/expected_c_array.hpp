// The expected samples as a C header, for a firmware test bench that checks
// its own decimator: frames interleaved, with the channel count, sample rate
// and frame count beside. In floating point the integers pdmdec's text
// output gives; in fixed point the chain's O-bit integers y themselves, as
// the firmware library (firmware/pdmfw.h) writes them. With taps, arrays of
// the stages' integers as well (fixed point only: the stages' floats have
// no integer form).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/sample_writer.hpp"
#include "output/stage_text_writer.hpp"

namespace pdm::app {

class expected_c_array_writer final : public io::sample_writer, public io::stage_sink {
public:
    // The header goes to fd at finish(), once the length is known.
    // output_bits: the fixed chain's O, or 0 for the floating chain. tap:
    // the stage arrays to add besides the output, if any.
    expected_c_array_writer(int fd, std::string name, int channels, int64_t sample_rate, int output_bits = 0,
                            std::optional<io::tap_stage> tap = std::nullopt);
    void stages(const int32_t* cic, const float* halfband, const float* dc) override;
    bool write(const float* frames, size_t frame_count) override;
    bool finish() override;
    int error_number() const override { return errno_; }
    std::string failure_reason() const override;

private:
    int fd_;
    std::string name_;
    int channels_;
    int64_t sample_rate_;
    int output_bits_;
    std::optional<io::tap_stage> tap_;
    std::vector<int32_t> values_, cic_values_, halfband_values_, dc_values_;
    const int32_t* cic_ = nullptr;
    const float* halfband_ = nullptr;
    const float* dc_ = nullptr;
    int errno_ = 0;
};

}  // namespace pdm::app
