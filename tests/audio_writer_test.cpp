// WAV and FLAC output, read back through libsndfile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio_files.hpp"
#include "bit_streams.hpp"
#include "output/audio_sample_writer.hpp"
#include "output/pcm_format.hpp"
#include "test_files.hpp"

namespace {

using namespace bit_streams;
using namespace testing_files;
using pdm::io::to_pcm;

TEST(AudioSamples, RoundToNearestEvenAndSaturate) {
    const float full = 1073741824.0f;  // 2^30
    struct {
        float sample;
        int bits;
        int32_t expected;
    } cases[] = {
        {0.0f, 16, 0},           {16383.0f, 16, 0},         {16384.0f, 16, 0},  // half a step: to even
        {16385.0f, 16, 1},       {49152.0f, 16, 2},         {-16384.0f, 16, 0},
        {-16385.0f, 16, -1},     {full, 16, 32767},         {-full, 16, -32768},
        {2.0f * full, 16, 32767}, {-3.0f * full, 16, -32768}, {64.0f, 24, 0},
        {192.0f, 24, 2},         {-full, 24, -8388608},     {full, 24, 8388607},
        {0.25f, 32, 0},          {0.75f, 32, 2},            {-0.75f, 32, -2},
        {full / 2, 32, 1 << 30}, {full, 32, 2147483647},    {-full, 32, -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(to_pcm(c.sample, c.bits), c.expected) << c.sample << " as " << c.bits << " bits";
    EXPECT_EQ(pdm::io::to_unit_float(-full), -1.0f);
    EXPECT_EQ(pdm::io::to_unit_float(3.0f * full), 3.0f);
}

// The batch conversions against the plain per-sample form: scale with
// ldexp, round with nearbyint, then clamp. Values on and around every
// half step, the limits, huge magnitudes, signed zeros and subnormals, in
// runs long enough to cross the converter's internal stretches.
TEST(AudioSamples, BatchesMatchThePlainConversion) {
    std::vector<float> samples = {0.0f, -0.0f, 1e-40f, -1e-40f, 3e38f, -3e38f, 0x1p31f, -0x1p31f, 0x1p32f};
    std::mt19937 rng(7);
    for (int bits : {16, 24, 32})
        for (double top : {std::ldexp(1.0, bits - 1), 1.0e3, 0.0})
            for (int k = -40; k <= 40; ++k) {
                // Half steps near 0, near a mid value and at the limits.
                const double step = std::ldexp(1.0, 31 - bits);
                for (double at : {top, -top})
                    for (float d : {-1.0f, 0.0f, 1.0f})
                        samples.push_back(std::nextafter(static_cast<float>((at + 0.5 * k) * step),
                                                         d > 0 ? 1e30f : d < 0 ? -1e30f : 0.0f));
            }
    std::uniform_real_distribution<float> any(-2.5e9f, 2.5e9f);
    for (int i = 0; i < 3000; ++i) samples.push_back(any(rng));
    const auto plain = [](float x, int bits) {
        const double top = std::ldexp(1.0, bits - 1);
        return static_cast<int32_t>(std::clamp(std::nearbyint(std::ldexp(double{x}, bits - 31)), -top, top - 1.0));
    };
    using pdm::io::pcm_encoding;
    for (auto enc : {pcm_encoding::s16, pcm_encoding::s24, pcm_encoding::s32, pcm_encoding::f32}) {
        const size_t width = pdm::io::pcm_bytes(enc);
        std::vector<unsigned char> bytes(samples.size() * width);
        pdm::io::to_pcm_bytes(samples.data(), samples.size(), enc, bytes.data());
        const int bits = pdm::io::pcm_bits(enc);
        std::vector<int32_t> ints(samples.size());
        if (enc != pcm_encoding::f32) pdm::io::to_pcm_ints(samples.data(), samples.size(), bits, ints.data());
        for (size_t i = 0; i < samples.size(); ++i) {
            uint32_t want = 0;
            if (enc == pcm_encoding::f32) {
                const float unit = std::ldexp(samples[i], -30);
                std::memcpy(&want, &unit, 4);
            } else {
                want = static_cast<uint32_t>(plain(samples[i], bits));
                EXPECT_EQ(ints[i], plain(samples[i], bits)) << samples[i];
                const double r = std::nearbyint(std::ldexp(double{samples[i]}, bits - 31));
                EXPECT_EQ(pdm::io::pcm_clips(samples[i], bits), r < -std::ldexp(1.0, bits - 1) ||
                                                                    r > std::ldexp(1.0, bits - 1) - 1.0)
                    << samples[i];
            }
            uint32_t got = 0;
            for (size_t b = 0; b < width; ++b) got |= uint32_t{bytes[i * width + b]} << (8 * b);
            if (width < 4) want &= (1u << (8 * width)) - 1u;
            ASSERT_EQ(got, want) << samples[i] << " as " << bits << " bits, bytes " << width;
        }
    }
}

struct audio_case {
    const char* container;
    const char* sample_format;  // empty: the default
    int channels;
    const char* clock;  // empty: the default
    int major;
    int bits;  // 0 for float
    int rate;
};

const std::vector<audio_case> audio_cases = {
    {"wav", "", 1, "", SF_FORMAT_WAV, 24, 24000},
    {"wav", "s16", 2, "", SF_FORMAT_WAV, 16, 24000},
    {"wav", "s32", 1, "2048000", SF_FORMAT_WAV, 32, 16000},
    {"wav", "f32", 2, "", SF_FORMAT_WAV, 0, 24000},
    {"flac", "", 2, "", SF_FORMAT_FLAC, 24, 24000},
    {"flac", "s16", 1, "1024000", SF_FORMAT_FLAC, 16, 8000},
};

TEST(AudioOutput, ReadsBackWithRateChannelsLengthAndValues) {
    temp_dir dir;
    std::mt19937 rng(64);
    for (const audio_case& c : audio_cases) {
        const std::string name = std::string(c.container) + " " + c.sample_format + " " + std::to_string(c.channels);
        // Runs of up to 40000 bits: a swing from one steady state to the
        // other overshoots full scale, where the integers saturate.
        std::vector<bits_t> alone;
        for (int ch = 0; ch < c.channels; ++ch) alone.push_back(random_bits(rng, 384 * 500 + 100, 40000));
        write_file(dir / "in.bin", as_bytes(interleave_channels(alone, 1)));
        std::vector<std::string> args = {"--input-format", "raw-lsb", "--channels", std::to_string(c.channels),
                                         "--output-format", c.container};
        if (*c.sample_format) args.insert(args.end(), {"--sample-format", c.sample_format});
        if (*c.clock) args.insert(args.end(), {"--pdm-clock", c.clock});
        args.insert(args.end(), {dir / "in.bin", dir / "out"});
        const run_result r = run_pdmdec(args);
        ASSERT_EQ(r.status, 0) << name << r.errors;

        const read_back got = read_audio(dir / "out");
        EXPECT_EQ(got.info.format & SF_FORMAT_TYPEMASK, c.major) << name;
        EXPECT_EQ(got.info.samplerate, c.rate) << name;
        EXPECT_EQ(got.info.channels, c.channels) << name;
        ASSERT_EQ(got.info.frames, 1500) << name;
        double largest = 0;
        size_t saturated = 0;
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::vector<float> samples = reference_samples(alone[static_cast<size_t>(ch)]);
            for (size_t i = 0; i < samples.size(); ++i) {
                const size_t at = i * static_cast<size_t>(c.channels) + static_cast<size_t>(ch);
                if (c.bits == 0) {
                    // Lossless: the chain's float, scaled by a power of two.
                    ASSERT_EQ(got.floats[at], std::ldexp(samples[i], -30)) << name << ", frame " << i;
                    largest = std::max(largest, std::fabs(static_cast<double>(got.floats[at])));
                    continue;
                }
                const double top = std::ldexp(1.0, c.bits - 1);
                const double want =
                    std::clamp(std::nearbyint(std::ldexp(static_cast<double>(samples[i]), c.bits - 31)), -top, top - 1);
                const int value = got.ints[at] >> (32 - c.bits);  // libsndfile hands integers left-justified
                ASSERT_EQ(value, static_cast<int>(want)) << name << ", frame " << i << ", channel " << ch;
                saturated += value == static_cast<int>(-top) || value == static_cast<int>(top - 1);
            }
        }
        // The stream reaches beyond full scale: saturated integers, floats above 1.
        if (c.bits == 0)
            EXPECT_GT(largest, 1.0) << name;
        else
            EXPECT_GT(saturated, 0u) << name;
    }
}

TEST(AudioOutput, StandardOutputWhereTheFormatAllows) {
    temp_dir dir;
    std::mt19937 rng(65);
    write_file(dir / "in.txt", as_text(random_bits(rng, 384 * 50)));
    const std::string pdmdec = quoted(PDMDEC_PATH) + " --output-format ";
    const std::string in = quoted(dir / "in.txt");

    // FLAC streams: through a pipe it holds what the file form holds.
    ASSERT_EQ(run_shell(pdmdec + "flac " + in + " " + quoted(dir / "file.flac")).status, 0);
    const run_result flac = run_shell(pdmdec + "flac " + in + " - | cat > " + quoted(dir / "pipe.flac"));
    EXPECT_EQ(flac.status, 0);
    EXPECT_EQ(flac.errors, "");
    const read_back file_form = read_audio(dir / "file.flac");
    EXPECT_EQ(file_form.ints.size(), 150u);
    EXPECT_EQ(read_audio(dir / "pipe.flac").ints, file_form.ints);

    // A WAV header is completed by seeking back into a file; into a pipe the
    // WAV is a stream, its samples those of the file form.
    const run_result wav_file = run_shell(pdmdec + "wav " + in + " - > " + quoted(dir / "redirected.wav"));
    EXPECT_EQ(wav_file.status, 0);
    EXPECT_EQ(read_audio(dir / "redirected.wav").ints, file_form.ints);
    const run_result wav_pipe = run_shell(pdmdec + "wav " + in + " - | cat > " + quoted(dir / "pipe.wav"));
    EXPECT_EQ(wav_pipe.status, 0);
    EXPECT_EQ(wav_pipe.errors, "");
    EXPECT_EQ(read_audio(dir / "pipe.wav").ints, file_form.ints);
}

// An audio file's rate is the clock over the decimation ratio (128 by
// default), so it must be a whole number of Hz; any other clock is refused
// with status 2 before the output is created.
TEST(AudioOutput, ClockGivesTheRateOrIsRefused) {
    struct clock_case {
        std::vector<std::string> options;  // besides --output-format wav
        const char* clock;
        int rate;  // 0: refused
    };
    const clock_case cases[] = {
        {{}, "3072000", 24000},
        {{}, "2048000", 16000},
        {{}, "128", 1},
        {{}, "3072064", 0},  // 64 * 48001: a multiple of 64, not of 128
        {{}, "192", 0},
        {{}, "64", 0},
        {{}, "3072001", 0},
    };
    temp_dir dir;
    write_file(dir / "in.txt", as_text(std::vector<int>(384 * 4, 0)));
    for (const clock_case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--output-format", "wav", "--pdm-clock", c.clock, dir / "in.txt", dir / "out.wav"});
        const run_result r = run_pdmdec(args);
        if (c.rate == 0) {
            EXPECT_EQ(r.status, 2) << c.clock << ": " << r.errors;
            EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.clock;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.clock << ": " << r.errors;
        EXPECT_EQ(read_audio(dir / "out.wav").info.samplerate, c.rate) << c.clock;
        fs::remove(dir / "out.wav");
    }
}

TEST(AudioOutput, WriteFailureIsAWriteProblem) {
    SKIP_UNLESS_LINUX("/dev/full");
    temp_dir dir;
    write_file(dir / "in.txt", as_text(std::vector<int>(384 * 100, 0)));
    for (const char* format : {"wav", "flac"}) {
        const run_result r = run_pdmdec({"--output-format", format, dir / "in.txt", "/dev/full"});
        EXPECT_EQ(r.status, 255) << format;
        EXPECT_EQ(r.errors, "\n /dev/full write problem\n No space left on device\n") << format;
    }
}

}  // namespace
