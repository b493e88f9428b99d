// Where audio files go: outputs that cannot seek, the container's limits,
// and what other programs make of the files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "audio_files.hpp"
#include "bit_streams.hpp"
#include "output/wav_header.hpp"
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

// Bytes written out by hand, "RIFF" as R I F F.
std::string bytes(std::initializer_list<int> values) {
    std::string b;
    for (int v : values) b += static_cast<char>(v);
    return b;
}

// The header of a stream of mono 24-bit samples at 24000 Hz: RIFF and data
// sizes 0xFFFFFFFF ("unknown"), the 16-byte PCM format chunk (format 1, one
// channel, 24000 = 0x5DC0 Hz, 72000 = 0x11940 bytes a second, 3-byte
// frames, 24 bits), no JUNK chunk.
const std::string mono_s24_stream_header =
    "RIFF" + bytes({0xFF, 0xFF, 0xFF, 0xFF}) + "WAVEfmt " +
    bytes({16, 0, 0, 0, 1, 0, 1, 0, 0xC0, 0x5D, 0, 0, 0x40, 0x19, 0x01, 0, 3, 0, 24, 0}) + "data" +
    bytes({0xFF, 0xFF, 0xFF, 0xFF});

// Into a pipe, a named pipe, /dev/stdout on a pipe or a socket, a WAV is a
// stream: the header above, then the samples of the file form, without its
// pad byte (153 frames of 3 bytes are odd), which a reader that reads to the
// end would take for part of a sample.
TEST(AudioTargets, WavIntoOutputsThatCannotSeekIsAStream) {
    temp_dir dir;
    std::mt19937 rng(93);
    write_file(dir / "in.txt", as_text(random_bits(rng, 384 * 51)));
    const std::string wav = pdmdec + " -q --output-format wav " + quoted(dir / "in.txt") + " ";
    const std::string out = quoted(dir / "out.wav"), fifo = quoted(dir / "fifo");
    ASSERT_EQ(run_shell(wav + quoted(dir / "file.wav")).status, 0);
    const std::string file = read_file(dir / "file.wav");
    ASSERT_EQ(file.size(), 44u + 459 + 1);
    const std::string expected = mono_s24_stream_header + file.substr(44, 459);

    const struct {
        const char* name;
        std::string command;
    } cases[] = {
        {"pipe", wav + "- | cat > " + out},
        {"named pipe", "mkfifo " + fifo + " && { cat " + fifo + " > " + out + " & " + wav + fifo + "; wait; }"},
        {"/dev/stdout on a pipe", wav + "/dev/stdout | cat > " + out},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "fifo");
        const run_result r = run_shell(c.command);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.errors, "") << c.name;
        EXPECT_EQ(read_file(dir / "out.wav"), expected) << c.name;
    }
    int fds[2];  // [0] read here, [1] pdmdec's standard output
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const run_result r = spawn_pdmdec({"--output-format", "wav", dir / "in.txt", "-"}, fds[1]);
    ::close(fds[1]);
    std::string received;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<size_t>(got));
    ::close(fds[0]);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(received, expected);

    // pdmgen's expected samples stream the same way: the decode of its bits.
    const run_result gen = run_shell(quoted(PDMGEN_PATH) + " sine --duration 1632bits -o " + quoted(dir / "in.txt") +
                                     " --expect - --expect-format wav | cat > " + out);
    EXPECT_EQ(gen.status, 0) << gen.errors;
    ASSERT_EQ(run_shell(wav + quoted(dir / "file.wav")).status, 0);
    EXPECT_EQ(read_file(dir / "out.wav"), mono_s24_stream_header + read_file(dir / "file.wav").substr(44, 36));
}

// libsndfile reads each layout's stream from the pipe itself, to its end:
// the plain format chunk, the float one with its fact chunk, and the
// extensible one of three channels.
TEST(AudioTargets, StreamedWavReadsBackFromThePipe) {
    temp_dir dir;
    std::mt19937 rng(94);
    const struct {
        const char* sample_format;
        int channels;
    } cases[] = {{"s24", 1}, {"f32", 2}, {"s16", 3}};
    for (const auto& c : cases) {
        const std::string name = std::string(c.sample_format) + " " + std::to_string(c.channels);
        write_file(dir / "in.txt", as_text(random_bits(rng, 384 * 40 * static_cast<size_t>(c.channels), 20)));
        const std::vector<std::string> args = {"--channels", std::to_string(c.channels), "--output-format", "wav",
                                               "--sample-format", c.sample_format, dir / "in.txt"};
        std::vector<std::string> to_file = args, to_pipe = args;
        to_file.push_back(dir / "file.wav");
        to_pipe.push_back("-");
        ASSERT_EQ(run_pdmdec(to_file).status, 0) << name;
        const read_back file = read_audio(dir / "file.wav");
        ASSERT_EQ(file.info.frames, 120) << name;

        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const run_result r = spawn_pdmdec(to_pipe, fds[1]);  // a few kB: the pipe holds them
        ::close(fds[1]);
        EXPECT_EQ(r.status, 0) << name << ": " << r.errors;
        const read_back piped = read_audio_fd(fds[0]);
        ::close(fds[0]);
        EXPECT_EQ(piped.info.channels, c.channels) << name;
        EXPECT_EQ(piped.info.samplerate, 24000) << name;
        EXPECT_EQ(piped.info.frames, 120) << name;
        EXPECT_EQ(piped.ints, file.ints) << name;
        EXPECT_EQ(piped.floats, file.floats) << name;
    }
}

// A WAV appended to a file (>>) would bury its header mid-file with a length
// that never comes, and on a terminal it is noise: both are refused before
// anything is written, with one line and status 2.
TEST(AudioTargets, WavAppendedOrOnATerminalIsRefused) {
    temp_dir dir;
    write_file(dir / "in.txt", as_text(bits_t(384 * 4, 0)));
    const std::string wav = pdmdec + " --output-format wav " + quoted(dir / "in.txt") + " ";
    write_file(dir / "out", "kept");
    const run_result r = run_shell(wav + "- >> " + quoted(dir / "out"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "pdmdec: a wav file cannot be written to standard output opened for appending (>>); "
                        "redirect it with > instead, or use --output-format flac\n");
    EXPECT_EQ(read_file(dir / "out"), "kept");
    // A terminal, the pseudo-terminal of script(1): as standard output and by name.
    for (const std::string& target : {std::string("-"), std::string("/dev/tty")}) {
        const std::string inner = wav + target + " 2> " + quoted(dir / "err") + "; echo $? > " + quoted(dir / "status");
        run_shell("script -qec " + quoted(inner) + " /dev/null > /dev/null");
        EXPECT_EQ(read_file(dir / "status"), "2\n") << target;
        EXPECT_EQ(read_file(dir / "err"), "pdmdec: a wav file cannot be written to a terminal; redirect it to a file "
                                          "or a pipe, or use --output-format flac\n")
            << target;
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

// A stream's header says "unknown" in every length field (RIFF, data, and
// the fact chunk's frame count), and never carries the JUNK chunk. Bytes
// worked out by hand from the layout of each format chunk; the extensible
// one's sub-format is the PCM GUID 00000001-0000-0010-8000-00AA00389B71.
TEST(WavHeader, AStreamLeavesEveryLengthUnknown) {
    const std::string unknown = bytes({0xFF, 0xFF, 0xFF, 0xFF});
    const struct {
        int channels, bits;
        bool is_float;
        std::string header;
    } cases[] = {
        {1, 24, false, mono_s24_stream_header},
        // 18-byte float chunk: format 3, 2 channels, 192000 = 0x2EE00 bytes a
        // second, 8-byte frames, 32 bits, no extension; then fact.
        {2, 32, true,
         "RIFF" + unknown + "WAVEfmt " +
             bytes({18, 0, 0, 0, 3, 0, 2, 0, 0xC0, 0x5D, 0, 0, 0x00, 0xEE, 0x02, 0, 8, 0, 32, 0, 0, 0}) + "fact" +
             bytes({4, 0, 0, 0}) + unknown + "data" + unknown},
        // 40-byte extensible chunk: 0xFFFE, 3 channels, 144000 = 0x23280
        // bytes a second, 6-byte frames, 16 bits, extension of 22: 16 valid
        // bits, mask 0, the GUID; then fact.
        {3, 16, false,
         "RIFF" + unknown + "WAVEfmt " +
             bytes({40, 0, 0, 0, 0xFE, 0xFF, 3, 0, 0xC0, 0x5D, 0, 0, 0x80, 0x32, 0x02, 0, 6, 0, 16, 0, 22, 0, 16, 0,
                    0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}) +
             "fact" + bytes({4, 0, 0, 0}) + unknown + "data" + unknown},
    };
    for (const auto& c : cases) {
        for (const bool rf64_room : {false, true}) {
            pdm::io::wav_layout l;
            l.channels = c.channels;
            l.bits = c.bits;
            l.is_float = c.is_float;
            l.rf64_room = rf64_room;
            const std::vector<unsigned char> h = pdm::io::wav_stream_header(l);
            EXPECT_EQ(std::string(h.begin(), h.end()), c.header) << c.channels << " channels, " << c.bits << " bits";
        }
    }
}

}  // namespace
