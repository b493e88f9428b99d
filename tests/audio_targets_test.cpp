// Where audio files go: outputs that cannot seek, the container's limits,
// and what other programs make of the files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "audio_files.hpp"
#include "bit_streams.hpp"
#include "io/wav_header.hpp"
#include "test_files.hpp"

namespace {

using namespace bit_streams;
using namespace testing_files;

const std::string pdmdec = quoted(PDMDEC_PATH);

// A FLAC stream needs no seek: into a pipe, a named pipe, /dev/stdout on a
// pipe or standard output opened for appending it leaves the length out of
// its header and appends nothing after the last frame.
TEST(AudioTargets, FlacIntoOutputsThatCannotSeekIsAValidStream) {
    temp_dir dir;
    std::mt19937 rng(90);
    write_file(dir / "in.txt", as_text(random_bits(rng, 384 * 50)));
    const std::string in = quoted(dir / "in.txt"), out = quoted(dir / "out.flac");
    const std::string flac = pdmdec + " -q --output-format flac " + in + " ";
    ASSERT_EQ(run_shell(flac + quoted(dir / "file.flac")).status, 0);
    const std::vector<int> expected = read_audio(dir / "file.flac").ints;
    ASSERT_EQ(expected.size(), 150u);

    const std::string fifo = quoted(dir / "fifo");
    const struct {
        const char* name;
        std::string command;
    } cases[] = {
        {"pipe", flac + "- | cat > " + out},
        {"named pipe", "mkfifo " + fifo + " && { cat " + fifo + " > " + out + " & " + flac + fifo + "; wait; }"},
        {"/dev/stdout on a pipe", flac + "/dev/stdout | cat > " + out},
        {"appending", "rm -f " + out + " && " + flac + "- >> " + out},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "fifo");
        const run_result r = run_shell(c.command);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.errors, "") << c.name;
        // The checksum comes last, so a stream cannot carry it in its header.
        const run_result check = run_shell("cd " + quoted(dir.path()) + " && flac -t -s out.flac");
        EXPECT_EQ(check.status, 0) << c.name << ": " << check.errors;
        EXPECT_EQ(check.errors, "out.flac: WARNING, cannot check MD5 signature since it was unset in the STREAMINFO\n")
            << c.name;
        EXPECT_EQ(read_audio(dir / "out.flac").ints, expected) << c.name;
    }
}

// A WAV header is completed by seeking back: an output that cannot seek is
// refused before anything is written, with one line and status 2.
TEST(AudioTargets, WavIntoOutputsThatCannotSeekIsRefusedUpFront) {
    temp_dir dir;
    write_file(dir / "in.txt", as_text(bits_t(384 * 4, 0)));
    const std::string wav = pdmdec + " --output-format wav " + quoted(dir / "in.txt") + " ";
    const std::string out = quoted(dir / "out");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(run_shell("mkfifo " + quoted(fifo)).status, 0);
    const struct {
        const char* name;
        std::string command;  // writes its status to dir/status
    } cases[] = {
        // Nobody reads the named pipe: opening it would wait for ever.
        {"named pipe", "timeout 10 " + wav + quoted(fifo) + "; echo $? > " + quoted(dir / "status")},
        {"/dev/stdout on a pipe", "{ " + wav + "/dev/stdout; echo $? > " + quoted(dir / "status") + "; } | cat >> " + out},
        {"- on a pipe", "{ " + wav + "-; echo $? > " + quoted(dir / "status") + "; } | cat >> " + out},
        {"- appending", wav + "- >> " + out + "; echo $? > " + quoted(dir / "status")},
    };
    for (const auto& c : cases) {
        write_file(dir / "out", "kept");
        const run_result r = run_shell("{ " + c.command + "; }");
        EXPECT_EQ(read_file(dir / "status"), "2\n") << c.name;
        EXPECT_EQ(r.errors.rfind("pdmdec: a wav file cannot be written to ", 0), 0u) << c.name << ": " << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << c.name << ": " << r.errors;
        EXPECT_EQ(read_file(dir / "out"), "kept") << c.name;
    }
    // A terminal, the pseudo-terminal of script(1): as standard output and by name.
    for (const std::string& target : {std::string("-"), std::string("/dev/tty")}) {
        const std::string inner = wav + target + " 2> " + quoted(dir / "err") + "; echo $? > " + quoted(dir / "status");
        run_shell("script -qec " + quoted(inner) + " /dev/null > /dev/null");
        EXPECT_EQ(read_file(dir / "status"), "2\n") << target;
        EXPECT_EQ(read_file(dir / "err").rfind("pdmdec: a wav file cannot be written to a terminal", 0), 0u)
            << target << ": " << read_file(dir / "err");
    }
}

// Every limit of the container is checked with the other options: a rate
// FLAC or WAV cannot hold ends with status 2 and leaves the output
// untouched; every FLAC rate it can hold is written and read back.
TEST(AudioTargets, SampleRatesAreCheckedBeforeAnyFileIsTouched) {
    temp_dir dir;
    write_file(dir / "in.txt", as_text(bits_t(384 * 2, 1)));
    const struct {
        int rate;
        bool holds;
    } cases[] = {
        {65535, true},  {65536, false}, {65537, false}, {65540, true},
        {655350, true}, {655351, false}, {655360, false}, {1000000, false},
    };
    for (const auto& c : cases) {
        write_file(dir / "out.flac", "kept");
        const std::string clock = std::to_string(int64_t{c.rate} * 128);
        const run_result r =
            run_pdmdec({"--pdm-clock", clock, "--output-format", "flac", dir / "in.txt", dir / "out.flac"});
        if (!c.holds) {
            EXPECT_EQ(r.status, 2) << c.rate;
            EXPECT_NE(r.errors.find("--pdm-clock"), std::string::npos) << r.errors;
            EXPECT_EQ(read_file(dir / "out.flac"), "kept") << c.rate;
            continue;
        }
        EXPECT_EQ(r.status, 0) << c.rate << ": " << r.errors;
        const read_back got = read_audio(dir / "out.flac");
        EXPECT_EQ(got.info.samplerate, c.rate);
        EXPECT_EQ(got.ints.size(), 6u) << c.rate;
    }
    // A WAV header holds the bytes a second in 32 bits: 8 channels of 4
    // bytes at 2^27 Hz are 2^32 bytes a second, one more than it holds.
    write_file(dir / "out.wav", "kept");
    const run_result wav = run_pdmdec({"--channels", "8", "--output-format", "wav", "--sample-format", "s32", "--rate",
                                       "134217728", dir / "in.txt", dir / "out.wav"});
    EXPECT_EQ(wav.status, 2);
    EXPECT_NE(wav.errors.find("--rate: a wav header holds at most 4294967295 bytes a second"), std::string::npos)
        << wav.errors;
    EXPECT_EQ(read_file(dir / "out.wav"), "kept");
}

// Verification users diff two runs' files, and every file opens in sox,
// ffprobe and libsndfile without a warning. (ffmpeg's command line notes a
// guessed channel layout for any WAV without a speaker mask; ffprobe, its
// reader alone, says nothing.)
TEST(AudioFiles, EveryFormatIsTheSameOnEveryRunAndOpensWithoutWarnings) {
    temp_dir dir;
    std::mt19937 rng(91);
    std::vector<bits_t> alone;
    // Short runs keep the samples within full scale, which sox would
    // otherwise report as clipped floats.
    for (int ch = 0; ch < 3; ++ch) alone.push_back(random_bits(rng, 384 * 40, 20));
    write_file(dir / "in.bin", as_bytes(interleave_channels(alone, 1)));
    const struct {
        const char* container;
        const char* sample_format;
        int channels;
    } cases[] = {
        {"wav", "s16", 1}, {"wav", "s24", 2}, {"wav", "s32", 3}, {"wav", "f32", 1},
        {"wav", "f32", 3}, {"flac", "s16", 2}, {"flac", "s24", 1},
    };
    auto name = [](const auto& c) {
        return std::string(c.container) + " " + c.sample_format + " " + std::to_string(c.channels);
    };
    auto out = [&](const auto& c, int run) { return dir / (name(c) + " run " + std::to_string(run)); };
    for (int run = 0; run < 2; ++run) {
        // libsndfile's PEAK chunk held the time to the second.
        if (run == 1) ::sleep(1);
        for (const auto& c : cases) {
            const run_result r = run_pdmdec({"--input-format", "raw-lsb", "--channels", std::to_string(c.channels),
                                             "--output-format", c.container, "--sample-format", c.sample_format,
                                             dir / "in.bin", out(c, run)});
            ASSERT_EQ(r.status, 0) << name(c) << r.errors;
        }
    }
    for (const auto& c : cases) {
        EXPECT_EQ(read_file(out(c, 0)), read_file(out(c, 1))) << name(c);
        const std::string file = quoted(out(c, 0));
        const std::string type = std::string(" -t ") + c.container + " ";
        const run_result sox = run_shell("sox -V2" + type + file + " -n");
        EXPECT_EQ(sox.status, 0) << name(c);
        EXPECT_EQ(sox.errors, "") << name(c);
        const run_result ffprobe = run_shell("ffprobe -v warning " + file);
        EXPECT_EQ(ffprobe.status, 0) << name(c);
        EXPECT_EQ(ffprobe.errors, "") << name(c);
        EXPECT_EQ(read_audio(out(c, 0)).info.frames, 360 / c.channels) << name(c);
    }
}

// An integer WAV decoded from a file, whose size bounds the output, is the
// classic 44-byte-header WAV, byte for byte what libsndfile writes for the
// same samples. From a pipe the length is unknown, and a JUNK chunk keeps
// room for an RF64 header.
TEST(AudioFiles, IntegerWavFromAFileIsTheClassicLayout) {
    temp_dir dir;
    std::mt19937 rng(92);
    // 51 blocks: 153 frames of 3 bytes, an odd size that takes a pad byte.
    write_file(dir / "in.txt", as_text(random_bits(rng, 384 * 51)));
    const struct {
        const char* sample_format;
        int subformat;
    } cases[] = {{"s16", SF_FORMAT_PCM_16}, {"s24", SF_FORMAT_PCM_24}, {"s32", SF_FORMAT_PCM_32}};
    for (const auto& c : cases) {
        const std::string out = dir / "out.wav";
        ASSERT_EQ(run_pdmdec({"--output-format", "wav", "--sample-format", c.sample_format, dir / "in.txt", out}).status, 0);
        const read_back got = read_audio(out);
        ASSERT_EQ(got.ints.size(), 153u);
        SF_INFO info{};
        info.samplerate = 24000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | c.subformat;
        SNDFILE* f = sf_open((dir / "oracle.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_writef_int(f, got.ints.data(), 153);
        sf_close(f);
        EXPECT_EQ(read_file(out), read_file(dir / "oracle.wav")) << c.sample_format;

        const std::string piped = dir / "piped.wav";
        ASSERT_EQ(run_shell("cat " + quoted(dir / "in.txt") + " | " + pdmdec + " --output-format wav --sample-format " +
                            c.sample_format + " - " + quoted(piped)).status, 0);
        const std::string bytes = read_file(piped);
        ASSERT_GT(bytes.size(), 48u);
        EXPECT_EQ(bytes.substr(12, 8), std::string("JUNK\x1c\0\0\0", 8)) << c.sample_format;
        EXPECT_EQ(bytes.substr(48), read_file(out).substr(12)) << c.sample_format;
        EXPECT_EQ(read_audio(piped).ints, got.ints) << c.sample_format;
    }
}

// Hand-derived sizes: a float header is 12 + 36 (JUNK/ds64) + 26 (fmt) + 12
// (fact) + 8 (data) = 94 bytes, so the RIFF size is 86 + data + pad.
TEST(WavHeader, BecomesRf64WhenTheDataOutgrowsFourGiB) {
    auto u32 = [](const std::vector<unsigned char>& h, size_t at) {
        return uint64_t{h[at]} | uint64_t{h[at + 1]} << 8 | uint64_t{h[at + 2]} << 16 | uint64_t{h[at + 3]} << 24;
    };
    auto u64 = [&](const std::vector<unsigned char>& h, size_t at) { return u32(h, at) | u32(h, at + 4) << 32; };
    auto tag = [](const std::vector<unsigned char>& h, size_t at) {
        return std::string(reinterpret_cast<const char*>(h.data()) + at, 4);
    };
    pdm::io::wav_layout f32;
    f32.bits = 32;
    f32.is_float = true;

    // The largest plain size: 4294967295 - 86, even; one more byte and its
    // pad would take the RIFF size to 2^32.
    const std::vector<unsigned char> plain = pdm::io::wav_header(f32, 4294967208u);
    ASSERT_EQ(plain.size(), 94u);
    EXPECT_EQ(tag(plain, 0), "RIFF");
    EXPECT_EQ(u32(plain, 4), 4294967294u);
    EXPECT_EQ(tag(plain, 12), "JUNK");
    EXPECT_EQ(tag(plain, 48), "fmt ");
    EXPECT_EQ(u32(plain, 52), 18u);
    EXPECT_EQ(tag(plain, 74), "fact");
    EXPECT_EQ(u32(plain, 82), 4294967208u / 4);
    EXPECT_EQ(tag(plain, 86), "data");
    EXPECT_EQ(u32(plain, 90), 4294967208u);

    for (const uint64_t data : {uint64_t{4294967209}, uint64_t{4300000000}}) {
        const std::vector<unsigned char> h = pdm::io::wav_header(f32, data);
        ASSERT_EQ(h.size(), 94u);
        EXPECT_EQ(tag(h, 0), "RF64");
        EXPECT_EQ(u32(h, 4), 0xFFFFFFFFu);
        EXPECT_EQ(tag(h, 12), "ds64");
        EXPECT_EQ(u32(h, 16), 28u);
        EXPECT_EQ(u64(h, 20), 86 + data + (data & 1));
        EXPECT_EQ(u64(h, 28), data);
        EXPECT_EQ(u64(h, 36), data / 4);
        EXPECT_EQ(u32(h, 44), 0u);
        EXPECT_EQ(u32(h, 82), 0xFFFFFFFFu);
        EXPECT_EQ(u32(h, 90), 0xFFFFFFFFu);
    }
    // Without the room the classic 44-byte header is all there is.
    pdm::io::wav_layout s16;
    s16.bits = 16;
    s16.rf64_room = false;
    EXPECT_EQ(pdm::io::wav_header(s16, 100).size(), 44u);
    EXPECT_TRUE(pdm::io::fits_plain_wav(s16, 4294967258u));
    EXPECT_FALSE(pdm::io::fits_plain_wav(s16, 4294967259u));
}

}  // namespace
