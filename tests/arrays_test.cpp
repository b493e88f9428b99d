// Microphone arrays end to end: many channels in the layouts capture
// hardware writes (bits, bytes, bus words of either byte order), --select,
// --split, the WAV layout of many channels, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/shared/split_output.hpp"
#include "audio_files.hpp"
#include "bit_streams.hpp"
#include "test_files.hpp"

namespace {

using namespace bit_streams;
using namespace testing_files;

// Each microphone's own bits: random runs, a different seed for each.
std::vector<bits_t> microphones(size_t count, size_t bits) {
    std::vector<bits_t> mics;
    for (size_t m = 0; m < count; ++m) {
        std::mt19937 rng(static_cast<unsigned>(100 + m));
        mics.push_back(random_bits(rng, bits, 200));
    }
    return mics;
}

// What the text output holds for one microphone alone: the plain decoder's
// samples, truncated toward zero.
std::vector<long> alone(const bits_t& bits) {
    std::vector<long> out;
    for (float v : reference_samples(bits)) out.push_back(static_cast<long>(std::trunc(v)));
    return out;
}

// Text output as rows of columns.
std::vector<std::vector<long>> sample_rows_of(const std::string& text) {
    std::vector<std::vector<long>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::vector<long> row;
        long v;
        while (cells >> v) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

std::vector<long> column(const std::vector<std::vector<long>>& rows, size_t c) {
    std::vector<long> col;
    for (const auto& row : rows) col.push_back(c < row.size() ? row[c] : -1);
    return col;
}

struct layout_case {
    const char* name;
    std::vector<std::string> options;
    int word_bits;  // 0: bit or byte interleave of packed bytes
    bool big_endian = false;
    size_t unit = 1;  // for interleave: bits a channel's turn lasts
};

const std::vector<layout_case> layouts = {
    {"bit interleave", {"--input-format", "raw-lsb"}, 0},
    {"byte interleave", {"--input-format", "raw-msb", "--interleave", "byte"}, 0, false, 8},
    {"8-bit words", {"--bus-word", "8"}, 8},
    {"16-bit little-endian words", {"--bus-word", "16le"}, 16},
    {"16-bit big-endian words", {"--bus-word", "16be"}, 16, true},
    {"32-bit little-endian words", {"--bus-word", "32le"}, 32},
    {"32-bit big-endian words", {"--bus-word", "32be"}, 32, true},
    {"64-bit little-endian words", {"--bus-word", "64le"}, 64},
    {"64-bit big-endian words", {"--bus-word", "64be"}, 64, true},
};

// Every channel count in every layout that holds it, against each
// microphone decoded alone by the plain decoder; the stream is built from
// the microphones' bits by the layout's own definition.
TEST(Arrays, EveryMicrophoneDecodesAsIfAloneInEveryLayout) {
    temp_dir dir;
    constexpr size_t bits_per_mic = 4 * 384;
    for (const size_t count : std::initializer_list<size_t>{1, 3, 8, 9, 16, 32, 64}) {
        const std::vector<bits_t> mics = microphones(count, bits_per_mic);
        std::vector<std::vector<long>> expected;
        for (const bits_t& m : mics) expected.push_back(alone(m));
        for (const layout_case& l : layouts) {
            if (l.word_bits != 0 && count > static_cast<size_t>(l.word_bits)) continue;
            SCOPED_TRACE(std::string(l.name) + ", " + std::to_string(count) + " channels");
            std::string bytes;
            if (l.word_bits != 0) {
                bytes = bus_words(mics, l.word_bits, l.big_endian);
            } else {
                bytes = as_bytes(interleave_channels(mics, l.unit), l.options[1] == "raw-msb");
            }
            write_file(dir / "in.bin", bytes);
            std::vector<std::string> args = l.options;
            // A word with more bits than microphones: the first ones carry them.
            if (l.word_bits == 0 || count < static_cast<size_t>(l.word_bits))
                args.insert(args.end(), {"--channels", std::to_string(count)});
            args.insert(args.end(), {dir / "in.bin", dir / "out.txt"});
            const run_result r = run_pdmdec(args);
            ASSERT_EQ(r.status, 0) << r.errors;
            const auto rows = sample_rows_of(read_file(dir / "out.txt"));
            ASSERT_EQ(rows.size(), 12u);
            ASSERT_EQ(rows[0].size(), count);
            for (size_t m = 0; m < count; ++m) EXPECT_EQ(column(rows, m), expected[m]) << "microphone " << m;
        }
    }
}

// --select gives the full decode's columns, in the order named; --split
// gives one file per channel holding that channel's column, named by its
// number. Both in a bit interleave and in big-endian words, whose stream
// order differs from the microphones' numbers.
TEST(Arrays, SelectAndSplitGiveTheFullDecodesColumns) {
    temp_dir dir;
    const std::vector<bits_t> mics = microphones(32, 2 * 384);
    const struct {
        const char* name;
        std::vector<std::string> layout;
        std::string bytes;
    } cases[] = {
        {"bit interleave", {"--input-format", "raw-lsb", "--channels", "32"},
         as_bytes(interleave_channels(mics, 1))},
        {"32-bit big-endian words", {"--bus-word", "32be"}, bus_words(mics, 32, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "in.bin", c.bytes);
        auto args = [&](std::vector<std::string> more) {
            std::vector<std::string> a = c.layout;
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        ASSERT_EQ(run_pdmdec(args({dir / "in.bin", dir / "all.txt"})).status, 0);
        const auto all = sample_rows_of(read_file(dir / "all.txt"));
        const std::vector<size_t> chosen = {31, 0, 3, 8, 9, 10, 11, 12, 13, 14, 15};
        const run_result selected = run_pdmdec(args({"--select", "31,0,3,8-15", dir / "in.bin", dir / "sel.txt"}));
        ASSERT_EQ(selected.status, 0) << selected.errors;
        const auto sel = sample_rows_of(read_file(dir / "sel.txt"));
        ASSERT_EQ(sel.size(), all.size());
        ASSERT_EQ(sel[0].size(), chosen.size());
        for (size_t i = 0; i < chosen.size(); ++i) EXPECT_EQ(column(sel, i), column(all, chosen[i])) << i;

        const run_result split =
            run_pdmdec(args({"--select", "5,17", "--split", dir / "mic_%02d.txt", dir / "in.bin"}));
        ASSERT_EQ(split.status, 0) << split.errors;
        for (const size_t m : std::initializer_list<size_t>{5, 17}) {
            char name[16];
            std::snprintf(name, sizeof name, "mic_%02zu.txt", m);
            EXPECT_EQ(column(sample_rows_of(read_file(dir / name)), 0), column(all, m)) << name;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 5)
            << "in.bin, all.txt, sel.txt and the two channels' files, nothing else";
        fs::remove(dir / "mic_05.txt");
        fs::remove(dir / "mic_17.txt");
    }
}

// Each --split file is a complete audio file of one channel, whose samples
// are the multichannel file's column.
TEST(Arrays, SplitAudioFilesHoldTheMultichannelFilesColumns) {
    temp_dir dir;
    const std::vector<bits_t> mics = microphones(12, 2 * 384);
    write_file(dir / "in.bin", bus_words(mics, 16, false));
    ASSERT_EQ(run_pdmdec({"--bus-word", "16le", "--channels", "12", dir / "in.bin", dir / "all.wav"}).status, 0);
    const read_back all = read_audio(dir / "all.wav");
    ASSERT_EQ(all.info.channels, 12);
    for (const char* ext : {"wav", "flac"}) {
        SCOPED_TRACE(ext);
        const run_result r = run_pdmdec({"--bus-word", "16le", "--channels", "12", "--split",
                                         dir / (std::string("m%d.") + ext), dir / "in.bin"});
        ASSERT_EQ(r.status, 0) << r.errors;
        for (int m = 0; m < 12; ++m) {
            char name[16];
            std::snprintf(name, sizeof name, "m%d.%s", m, ext);
            const read_back one = read_audio(dir / name);
            ASSERT_EQ(one.info.channels, 1);
            ASSERT_EQ(one.ints.size(), static_cast<size_t>(all.info.frames));
            for (size_t i = 0; i < one.ints.size(); ++i)
                ASSERT_EQ(one.ints[i], all.ints[i * 12 + static_cast<size_t>(m)]) << "channel " << m << " frame " << i;
        }
    }
}

// What cannot be done is said with status 2 before any file is made. In the
// table, IN is the input and @name a file beside it.
TEST(Arrays, RefusalsComeFirstAndMakeNoFile) {
    temp_dir dir;
    write_file(dir / "in.bin", std::string(9 * 48, '\x55'));
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"flac of nine channels", {"--input-format", "raw-lsb", "--channels", "9", "IN", "@out.flac"}, "--split"},
        {"flac of 64 microphones", {"--bus-word", "64le", "--output-format", "flac", "IN", "@out"}, "wav"},
        {"a split pattern without a number", {"--channels", "2", "--split", "@mic.wav", "IN"}, "exactly one"},
        {"a split pattern with two numbers", {"--channels", "2", "--split", "@m%d_%d.wav", "IN"}, "exactly one"},
        {"a split pattern with a string conversion", {"--channels", "2", "--split", "@m%s%d.wav", "IN"}, "%"},
        {"split and OUT both", {"--channels", "2", "--split", "@m%d.txt", "IN", "@out.txt"}, "leave out OUT"},
        {"split with taps", {"--channels", "2", "--tap", "cic", "--split", "@m%d.txt", "IN"}, "--tap"},
        {"neither split nor OUT", {"IN"}, "OUT"},
        {"a channel beyond the stream", {"--channels", "4", "--select", "1,4", "IN", "@out.txt"}, "channel 4"},
        {"a channel named twice", {"--channels", "8", "--select", "0-3,2", "IN", "@out.txt"}, "twice"},
        {"a backward range", {"--channels", "8", "--select", "5-2", "IN", "@out.txt"}, "backwards"},
        {"a list with a gap", {"--channels", "8", "--select", "1,,2", "IN", "@out.txt"}, "not a channel"},
        {"more microphones than a word has bits", {"--bus-word", "16le", "--channels", "17", "IN", "@out.txt"},
         "at most 16"},
        {"a bus word of text", {"--bus-word", "32le", "--input-format", "text", "IN", "@out.txt"}, "--input-format"},
        {"a bus word and an interleave", {"--bus-word", "32le", "--interleave", "byte", "IN", "@out.txt"},
         "--interleave"},
        {"a word size that is none", {"--bus-word", "24le", "IN", "@out.txt"}, "--bus-word"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "IN" ? dir / "in.bin" : a[0] == '@' ? dir / a.substr(1) : a);
        const run_result r = run_pdmdec(args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << c.name << ": " << r.errors;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1)
            << c.name << ": only the input is there";
    }
}

// A split whose last file cannot be written leaves no file under any of the
// final names, and no temporary one; a file already there keeps its bytes.
TEST(Arrays, AFailedSplitLeavesNothingHalfWritten) {
    temp_dir dir;
    write_file(dir / "in.bin", std::string(4 * 384, '\x5A'));
    write_file(dir / "m0.txt", "kept\n");
    fs::create_directory(dir / "m3.txt");  // a directory where channel 3's file would go
    const run_result r = run_pdmdec({"--input-format", "raw-lsb", "--channels", "4", "--split", dir / "m%d.txt",
                                     dir / "in.bin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.errors.find("m3.txt"), std::string::npos) << r.errors;
    EXPECT_EQ(read_file(dir / "m0.txt"), "kept\n");
    EXPECT_FALSE(fs::exists(dir / "m1.txt"));
    EXPECT_FALSE(fs::exists(dir / "m2.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 3)
        << "in.bin, m0.txt and the directory m3.txt";
}

// Each sample as one digit.
class digit_per_sample final : public pdm::io::sample_writer {
public:
    explicit digit_per_sample(int fd) : fd_(fd) {}
    bool write(const float* samples, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            const char digit = static_cast<char>('0' + static_cast<int>(samples[i]));
            if (::write(fd_, &digit, 1) != 1) return false;
        }
        return true;
    }
    bool finish() override { return true; }

private:
    int fd_;
};

// A channel's name taken (by a directory) after the files were started, so
// that its rename fails: the files before it have their final names and
// bytes, it and those after it are not there, and no temporary file is left.
TEST(Arrays, ASplitWhoseRenameFailsLeavesNoTemporaryFile) {
    for (size_t blocked = 0; blocked < 3; ++blocked) {
        SCOPED_TRACE("channel " + std::to_string(blocked) + "'s name taken");
        temp_dir dir;
        const std::vector<std::string> names = {dir / "c0.txt", dir / "c1.txt", dir / "c2.txt"};
        {
            pdm::app::split_output files(names);
            ASSERT_TRUE(files.open([](int fd) { return std::make_unique<digit_per_sample>(fd); }));
            const float frames[] = {1, 2, 3, 4, 5, 6};  // two frames of three channels
            ASSERT_TRUE(files.write(frames, 2));
            ASSERT_TRUE(files.finish());
            fs::create_directory(names[blocked]);
            EXPECT_FALSE(files.commit());
            EXPECT_EQ(files.failed_name(), names[blocked]);
        }
        const std::string held[] = {"14", "25", "36"};
        for (size_t c = 0; c < blocked; ++c) EXPECT_EQ(read_file(names[c]), held[c]);
        for (size_t c = blocked + 1; c < names.size(); ++c) EXPECT_FALSE(fs::exists(names[c])) << names[c];
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> wanted;
        for (size_t c = 0; c <= blocked; ++c) wanted.push_back("c" + std::to_string(c) + ".txt");
        EXPECT_EQ(left, wanted) << "the files renamed and the directory in the way";
    }
}

// Above two channels a WAV takes the extensible layout with no speaker
// positions; one and two channels keep the plain one. libsndfile, sox and
// ffmpeg read every channel of each without a warning (ffmpeg's note that it
// guessed a speaker layout aside: a mask of 0 leaves it to guess).
TEST(Arrays, ManyChannelWavFilesReadEverywhereWithoutWarnings) {
    temp_dir dir;
    const struct {
        int channels;
        const char* sample;
    } cases[] = {{2, "s24"}, {2, "f32"}, {3, "s16"}, {3, "f32"}, {64, "s24"}, {64, "s32"}};
    for (const auto [channels, sample] : cases) {
        const std::vector<bits_t> mics = microphones(static_cast<size_t>(channels), 2 * 384);
        write_file(dir / "in.bin", as_bytes(interleave_channels(mics, 1)));
        {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + sample);
            const std::string wav = dir / "out.wav";
            ASSERT_EQ(run_pdmdec({"--input-format", "raw-lsb", "--channels", std::to_string(channels),
                                  "--sample-format", sample, dir / "in.bin", wav})
                          .status,
                      0);
            const std::string bytes = read_file(wav);
            const unsigned tag = static_cast<unsigned>(static_cast<unsigned char>(bytes[20])) |
                                 static_cast<unsigned>(static_cast<unsigned char>(bytes[21])) << 8;
            const bool is_float = std::string(sample) == "f32";
            EXPECT_EQ(tag, channels > 2 ? 0xFFFEu : is_float ? 3u : 1u);
            const read_back back = read_audio(wav);
            EXPECT_EQ(back.info.channels, channels);
            EXPECT_EQ(back.info.frames, 6);
            // libsndfile's log marks what it finds wrong with "**".
            SF_INFO info{};
            SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr);
            char log[4096] = {};
            sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
            sf_close(f);
            EXPECT_EQ(std::string(log).find("**"), std::string::npos) << log;
            const run_result sox = run_shell("sox -V2 " + quoted(wav) + " -n");
            EXPECT_EQ(sox.status, 0);
            EXPECT_EQ(sox.errors, "");
            const run_result probe = run_shell(
                "ffprobe -v error -show_entries stream=channels,codec_name -of csv=p=0 " + quoted(wav) + " > " +
                quoted(dir / "probe"));
            EXPECT_EQ(probe.status, 0);
            EXPECT_EQ(probe.errors, "");
            const std::string codec = is_float ? "pcm_f32le" : std::string("pcm_s") + (sample + 1) + "le";
            EXPECT_EQ(read_file(dir / "probe"), codec + "," + std::to_string(channels) + "\n");
        }
    }
}

}  // namespace
