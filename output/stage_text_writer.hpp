// Every stage's values as text, for finding which stage of another
// implementation goes wrong: the CIC's integers, the half-band's floats, or
// a row per output sample with all of them. Floats are written so that they
// read back to the same bits: the shortest decimal that does, or C99 hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/sample_writer.hpp"

namespace pdm::io {

// Where the decoder hands each batch's stage values (see
// stream_decoder::tap_cic), just before the batch's frames.
class stage_sink {
public:
    virtual ~stage_sink() = default;
    virtual void stages(const int32_t* cic, const float* halfband, const float* dc) = 0;
};

enum class tap_stage {
    cic,       // a line per CIC output (two per output sample): the comb's integers
    halfband,  // a line per output sample: the half-band's outputs
    all,       // a line per output sample: both CIC values, half-band, DC blocker, the written value
};

enum class float_format { decimal, hex };

// The text of a float that reads back to the same float: the shortest
// decimal (std::to_chars), or C99 hex as printf's %a writes it ("0x1.8p+3",
// "-0x0p+0", a subnormal "0x1.8cb01cp-127").
std::string float_text(float value, float_format format);

class stage_text_writer final : public sample_writer, public stage_sink {
public:
    // The caller keeps fd open and closes it. A header line names the columns
    // of `all` (c0.cic0 ... per channel with several channels). The flat
    // chain has four CIC values a sample and four filter values (its first
    // half-band's two outputs, the second's, the compensator's) where the
    // default chain has two and the half-band's one; `halfband` then writes
    // the four.
    stage_text_writer(int fd, int channels, tap_stage stage, float_format format, bool header,
                      bool flat_chain = false);
    void stages(const int32_t* cic, const float* halfband, const float* dc) override;
    bool write(const float* frames, size_t frame_count) override;
    bool finish() override;
    std::string failure_reason() const override;
    int error_number() const override { return errno_; }

private:
    void write_header();
    bool flush();

    int fd_;
    size_t channels_;
    tap_stage stage_;
    float_format format_;
    bool header_;
    const int32_t* cic_ = nullptr;
    const float* halfband_ = nullptr;
    const float* dc_ = nullptr;
    size_t cic_count_;
    std::vector<std::string> filter_names_;
    std::string buffer_;
    int errno_ = 0;
};

}  // namespace pdm::io
