// Stage taps: the engine's per-stage values against the plain reference
// decoder, and pdmdec --tap's text against the engine and the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "engine/stream_decoder.hpp"
#include "filters/dc_block.hpp"
#include "output/stage_text_writer.hpp"
#include "naive_decoder.hpp"
#include "test_files.hpp"

namespace {

using namespace bit_streams;
using namespace testing_files;

// Collects output frames and every stage's taps in decode order. cic has two integers per frame
// and channel; the other vectors have one value each.
struct tapped {
    std::vector<float> frames, halfband, dc;
    std::vector<int32_t> cic;
};

// The stream fed in pieces of awkward sizes, taps collected call by call.
tapped decode_with_taps(const std::string& bytes, int channels, const pdm::chain_config& config) {
    // The fourth argument is true here and absent for the plain decoder in the test below, whose
    // output this one must match bit for bit.
    pdm::stream_decoder dec(channels, pdm::interleave::bit, config, true);
    tapped t;
    const auto n = static_cast<size_t>(channels);
    std::vector<float> frames;
    size_t at = 0, piece = 1;
    while (at < bytes.size()) {
        const size_t len = std::min(piece, bytes.size() - at);
        // The buffer is exactly max_frames for this piece, so a feed that wrote more would overrun
        // it.
        frames.resize(dec.max_frames(len) * n);
        const size_t got = dec.feed_bytes(reinterpret_cast<const uint8_t*>(bytes.data()) + at, len,
                                          pdm::bit_order::lsb_first, frames.data());
        t.frames.insert(t.frames.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(got * n));
        // The tap pointers are read straight after each feed and before the next, covering got
        // frames of this call: 2 * got * n CIC integers, got * n of the others.
        t.cic.insert(t.cic.end(), dec.tap_cic(), dec.tap_cic() + 2 * got * n);
        t.halfband.insert(t.halfband.end(), dec.tap_halfband(), dec.tap_halfband() + got * n);
        t.dc.insert(t.dc.end(), dec.tap_dc(), dec.tap_dc() + got * n);
        at += len;
        // Sizes continue 400, 2801, 3212, and are never more than 4099 bytes.
        piece = piece * 7 % 4099 + 1;  // 1, 8, 57, ... up to several batches
    }
    return t;
}

TEST(Taps, EngineStagesMatchThePlainDecoder) {
    std::mt19937 rng(5);
    for (const int channels : {1, 3}) {
        std::vector<bits_t> per_channel;
        // 700 blocks of 384 bits per channel, interleaved one bit at a time.
        for (int c = 0; c < channels; ++c) per_channel.push_back(random_bits(rng, 384 * 700));
        const std::string bytes = as_bytes(interleave_channels(per_channel, 1));
        const auto n = static_cast<size_t>(channels);
        for (const bool highpass : {true, false}) {
            pdm::chain_config config;
            config.highpass = highpass;
            // Gain changes along with highpass, so both a 0 dB and a 6 dB chain are checked.
            config.gain_db = highpass ? 0.0 : 6.0;
            const tapped t = decode_with_taps(bytes, channels, config);
            pdm::stream_decoder plain(channels, pdm::interleave::bit, config);
            std::vector<float> frames(plain.max_frames(bytes.size()) * n);
            frames.resize(plain.feed_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                           pdm::bit_order::lsb_first, frames.data()) *
                          n);
            // Taps change nothing in the output.
            ASSERT_EQ(t.frames.size(), frames.size());
            // memcmp compares the bytes, so a -0.0 against 0.0 would fail where operator== would
            // not.
            EXPECT_EQ(std::memcmp(t.frames.data(), frames.data(), frames.size() * sizeof(float)), 0);
            for (size_t c = 0; c < n; ++c) {
                SCOPED_TRACE(testing::Message() << channels << " channels, channel " << c << ", highpass " << highpass);
                std::vector<int> bits(per_channel[c].begin(), per_channel[c].end());
                const std::vector<float> cic = naive::cic5(bits);
                const std::vector<float> hb = naive::halfband(cic);
                const std::vector<float> dc = highpass ? naive::dc_block(hb) : hb;
                // Frames per channel; each must match the naive half-band length.
                const size_t count = t.halfband.size() / n;
                ASSERT_EQ(count, hb.size());
                for (size_t i = 0; i < count; ++i) {
                    const size_t at = i * n + c;
                    // Exact integers: |v| <= 2^30, and the naive floats hold
                    // them exactly only below 2^24, so compare both ways.
                    for (size_t k = 0; k < 2; ++k) {
                        // Converting the engine's integer to float matches wherever the naive
                        // float rounded; the exact integer check below only applies under 2^24.
                        EXPECT_EQ(static_cast<float>(t.cic[2 * at + k]), cic[2 * i + k]) << i;
                        if (std::abs(t.cic[2 * at + k]) < (1 << 24)) {
                            EXPECT_EQ(t.cic[2 * at + k], static_cast<int32_t>(cic[2 * i + k])) << i;
                        }
                    }
                    // Bit patterns are compared, not values, so any rounding difference fails.
                    ASSERT_EQ(std::bit_cast<uint32_t>(t.halfband[at]), std::bit_cast<uint32_t>(hb[i])) << i;
                    ASSERT_EQ(std::bit_cast<uint32_t>(t.dc[at]), std::bit_cast<uint32_t>(dc[i])) << i;
                }
            }
        }
    }
}

// The CIC integers as the naive per-bit loop gives them, exactly, where a
// float would round them, for the default ratio and others.
TEST(Taps, CicIntegersAreExact) {
    std::mt19937 rng(3);
    const bits_t bits = random_bits(rng, 384 * 200);
    for (const int decimation : {128, 100, 16}) {
        // The CIC runs at half the decimation ratio and gives two integers per output frame, e.g.
        // D 128 gives R 64.
        const auto ratio = static_cast<size_t>(decimation / 2);
        // Whole blocks of 3 * decimation bits only.
        const size_t used = bits.size() / (3 * ratio * 2) * (3 * ratio * 2);
        const std::vector<int32_t> expected =
            naive::cic5_values(bits_t(bits.begin(), bits.begin() + static_cast<long>(used)), ratio);
        pdm::chain_config config;
        config.decimation = decimation;
        const tapped t = decode_with_taps(as_bytes(bits), 1, config);
        EXPECT_EQ(t.cic, expected) << decimation;
        // The case that matters: values a float cannot hold, which come
        // once R^5 passes 2^24.
        if (decimation != 16) {
            EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                    [](int32_t v) { return static_cast<int32_t>(static_cast<float>(v)) != v; }))
                << decimation;
        }
    }
}

// Splits text into rows on newlines and cells on tabs. An empty line gives an empty row, and a
// trailing tab adds no empty cell.
std::vector<std::vector<std::string>> fields_of(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream cells_in(line);
        std::string cell;
        while (std::getline(cells_in, cell, '\t')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// strtof reads both the decimal and the hex form, and the end check fails the test on any trailing
// text.
float read_float(const std::string& text) {
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    EXPECT_EQ(*end, '\0') << text;
    return v;
}

// pdmdec --tap all: the header, the CIC columns against the plain decoder,
// decimal and hex floats reading back to the same bits, and the half-band
// column through the library's DC blocker giving the dc and output columns.
TEST(Taps, CommandLineColumnsReproduceEachOther) {
    std::mt19937 rng(9);
    const bits_t bits = random_bits(rng, 384 * 300);
    temp_dir dir;
    write_file(dir / "in.txt", as_text(bits));
    // This run writes a header row; the hex run below omits it, so its row i lines up with row i +
    // 1 here.
    ASSERT_EQ(run_pdmdec({"--tap", "all", dir / "in.txt", dir / "all.txt"}).status, 0);
    ASSERT_EQ(run_pdmdec({"--tap", "all", "--float-format", "hex", "--no-header", dir / "in.txt", dir / "hex.txt"}).status,
              0);
    ASSERT_EQ(run_pdmdec({dir / "in.txt", dir / "out.txt"}).status, 0);
    ASSERT_EQ(run_pdmdec({"--tap", "cic", dir / "in.txt", dir / "cic.txt"}).status, 0);
    ASSERT_EQ(run_pdmdec({"--tap", "halfband", dir / "in.txt", dir / "hb.txt"}).status, 0);
    // Inverted, a set bit counts +1: every CIC integer is negated (the
    // stages are linear), which only this column shows.
    ASSERT_EQ(run_pdmdec({"--invert", "--tap", "cic", dir / "in.txt", dir / "inverted.txt"}).status, 0);

    const auto all = fields_of(read_file(dir / "all.txt"));
    const auto hex = fields_of(read_file(dir / "hex.txt"));
    const std::vector<long> out = parse_lines(read_file(dir / "out.txt"));
    const std::vector<long> cic_lines = parse_lines(read_file(dir / "cic.txt"));
    const auto hb_lines = fields_of(read_file(dir / "hb.txt"));
    const std::vector<long> inverted = parse_lines(read_file(dir / "inverted.txt"));
    const std::vector<float> cic = naive::cic5(std::vector<int>(bits.begin(), bits.end()));
    ASSERT_EQ(all.front(), (std::vector<std::string>{"cic0", "cic1", "halfband", "dc", "output"}));
    ASSERT_EQ(all.size(), out.size() + 1);
    ASSERT_EQ(hex.size(), out.size());
    // The cic-only output has one integer per line, two lines per output frame.
    ASSERT_EQ(cic_lines.size(), 2 * out.size());
    ASSERT_EQ(inverted.size(), 2 * out.size());
    ASSERT_EQ(hb_lines.size(), out.size());

    std::vector<float> halfband;
    for (size_t i = 0; i < out.size(); ++i) {
        const auto& row = all[i + 1];
        ASSERT_EQ(row.size(), 5u) << i;
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(static_cast<float>(std::stol(row[k])), cic[2 * i + k]) << i;
            EXPECT_EQ(std::stol(row[k]), cic_lines[2 * i + k]) << i;
            EXPECT_EQ(static_cast<float>(inverted[2 * i + k]), -cic[2 * i + k]) << i;
            // The CIC columns are integers, so the hex float format leaves them unchanged.
            EXPECT_EQ(hex[i][k], row[k]) << i;
        }
        // The halfband and dc columns must read back to the same bits whether written in decimal
        // or in hex.
        for (size_t k = 2; k < 4; ++k)
            EXPECT_EQ(std::bit_cast<uint32_t>(read_float(row[k])), std::bit_cast<uint32_t>(read_float(hex[i][k])))
                << i << " " << row[k] << " " << hex[i][k];
        EXPECT_EQ(hb_lines[i].front(), row[2]) << i;
        EXPECT_EQ(std::stol(row[4]), out[i]) << i;
        halfband.push_back(read_float(row[2]));
    }
    // The half-band column through the library's DC blocker.
    std::vector<float> dc(halfband.size());
    // Starts from a zeroed state and feeds 3000-value chunks, so the blocker's state must carry
    // across calls to reproduce the dc column.
    pdm::dc_state state{};
    for (size_t i = 0; i < halfband.size(); i += 3000)
        pdm::dc_block(state, halfband.data() + i, dc.data() + i, static_cast<int16_t>(std::min<size_t>(3000, halfband.size() - i)));
    for (size_t i = 0; i < dc.size(); ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(dc[i]), std::bit_cast<uint32_t>(read_float(all[i + 1][3]))) << i;
        // The output column is the dc value converted by sample_to_int32.
        EXPECT_EQ(pdm::sample_to_int32(dc[i]), out[i]) << i;
    }
}

// With any layout and chain option, the output columns of --tap all are
// what pdmdec writes without it, channel by channel.
TEST(Taps, OutputColumnsMatchPlainDecodingForEveryLayout) {
    std::mt19937 rng(21);
    // Two 18000-bit channels, interleaved a byte at a time and written MSB first, matching the
    // raw-msb and byte options below.
    const bits_t a = random_bits(rng, 300 * 60), b = random_bits(rng, 300 * 60);
    temp_dir dir;
    write_file(dir / "in.bin", as_bytes(interleave_channels({a, b}, 8), true));
    const std::vector<std::string> layout = {"--input-format", "raw-msb", "--channels",   "2",     "--interleave",
                                             "byte",           "--decimation", "100",  "--gain", "-3", "--invert"};
    auto tapped = layout, plain = layout;
    tapped.insert(tapped.end(), {"--tap", "all", "--no-header", dir / "in.bin", dir / "all.txt"});
    plain.insert(plain.end(), {dir / "in.bin", dir / "out.txt"});
    ASSERT_EQ(run_pdmdec(tapped).status, 0);
    ASSERT_EQ(run_pdmdec(plain).status, 0);
    const auto rows = fields_of(read_file(dir / "all.txt"));
    const auto out = fields_of(read_file(dir / "out.txt"));
    ASSERT_EQ(rows.size(), out.size());
    ASSERT_GT(rows.size(), 100u);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Five columns per channel, so columns 4 and 9 are the two output columns.
        ASSERT_EQ(rows[i].size(), 10u) << i;
        EXPECT_EQ(rows[i][4], out[i][0]) << i;
        EXPECT_EQ(rows[i][9], out[i][1]) << i;
    }
}

// Each of these combinations must exit with status 2 and leave no output file behind.
TEST(Taps, OptionsThatDoNotFitAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--tap", "stage2"},
        {"--tap", "all", "--output-format", "wav"},
        {"--tap", "cic", "--rate", "48000"},
        {"--no-header"},
        {"--tap", "cic", "--no-header"},
        {"--tap", "cic", "--float-format", "hex"},
        {"--float-format", "binary", "--tap", "all"},
    };
    temp_dir dir;
    // 768 zero bits, enough for two 384-bit blocks at the default ratio.
    write_file(dir / "in.txt", as_text(bits_t(768, 0)));
    for (const auto& c : cases) {
        std::vector<std::string> args = c;
        args.insert(args.end(), {dir / "in.txt", dir / "out.txt"});
        EXPECT_EQ(run_pdmdec(args).status, 2) << c[0] << " " << c.back();
        EXPECT_FALSE(fs::exists(dir / "out.txt")) << c.back();
    }
}

// --float-format hex writes each float as C's printf("%a") writes it, so
// that two dumps compare with a plain diff: subnormal floats included,
// which printf writes normalised (a float is a normal double).
TEST(Taps, HexFloatsAreWrittenAsPrintfWritesThem) {
    const float subnormal = std::bit_cast<float>(uint32_t{0x0063'2c07});  // 0x1.8cb01cp-127
    const float cases[] = {0.0f,
                           -0.0f,
                           1.0f,
                           -11233.787f,
                           0x1.fffffep+127f,
                           std::numeric_limits<float>::min(),
                           subnormal,
                           -subnormal,
                           std::numeric_limits<float>::denorm_min(),
                           std::bit_cast<float>(uint32_t{0x007f'ffff}),  // the largest subnormal
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (const float v : cases) {
        char printed[64];
        // The float is promoted to double for %a, which is why subnormal floats come out
        // normalised.
        std::snprintf(printed, sizeof printed, "%a", static_cast<double>(v));
        EXPECT_EQ(pdm::io::float_text(v, pdm::io::float_format::hex), printed) << printed;
    }
    // Fixed strings pin the expected text even where the platform printf differs.
    EXPECT_EQ(pdm::io::float_text(subnormal, pdm::io::float_format::hex), "0x1.8cb01cp-127");
    EXPECT_EQ(pdm::io::float_text(std::numeric_limits<float>::denorm_min(), pdm::io::float_format::hex), "0x1p-149");
}

}  // namespace
