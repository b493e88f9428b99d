// Several channels in one stream: separating them, and decoding each as if
// it had been alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "engine/channel_split_kernels.hpp"
#include "input/channel_split.hpp"
#include "naive_decoder.hpp"
#include "test_files.hpp"

namespace {

using namespace bit_streams;
using namespace testing_files;
using pdm::io::interleave;

using split_function = void (*)(const uint32_t*, int, size_t, uint32_t* const*);

// Every channel's words against picking its bits one by one, for channel
// counts whose bits fall at the same places in every 64 stream bits and for
// those whose don't, with odd and even stream word counts.
// A kernel made for some counts alone is given those (`only`).
void expect_each_channel_gets_its_bits(split_function split, interleave mode, const char* name,
                                       size_t fewest_channels = 1, const std::vector<size_t>& only = {}) {
    // A fixed seed makes every run draw the same streams.
    std::mt19937 rng(61);
    // `unit` is how many consecutive stream bits each channel takes per turn: 1 for bit
    // interleaving, 8 for byte interleaving; `pick` takes a channel's bits in runs of this length.
    const size_t unit = mode == interleave::bit ? 1 : 8;
    for (const size_t n : std::initializer_list<size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 24, 31, 32, 33, 40, 63, 64}) {
        if (n < fewest_channels) continue;
        // With `only` given, any count not listed is skipped.
        if (!only.empty() && std::find(only.begin(), only.end(), n) == only.end()) continue;
        for (const size_t words_per_channel : std::initializer_list<size_t>{1, 2, 5}) {
            // 32 * words_per_channel * n bits give every channel exactly `words_per_channel` whole
            // 32-bit words.
            bits_t stream(32 * words_per_channel * n);
            for (int& b : stream) b = static_cast<int>(rng() % 2);
            const std::vector<uint32_t> packed = as_words(stream);
            // Every output word, including one spare past the channel's last word, starts as the
            // marker, so both words left unwritten and writes past the end show up as mismatches.
            std::vector<std::vector<uint32_t>> out(n, std::vector<uint32_t>(words_per_channel + 1, 0xDEADBEEFu));
            std::vector<uint32_t*> out_ptrs;
            for (auto& o : out) out_ptrs.push_back(o.data());
            // The splitter takes the packed stream, the channel count, the words per channel, and
            // one target pointer per channel.
            split(packed.data(), static_cast<int>(n), words_per_channel, out_ptrs.data());
            for (size_t c = 0; c < n; ++c) {
                // The expected words are channel c's bits picked from the stream in order and
                // packed with the same `as_words` packing as the input.
                std::vector<uint32_t> expected = as_words(pick(stream, n, c, unit));
                expected.push_back(0xDEADBEEFu);  // nothing written past the end
                EXPECT_EQ(out[c], expected) << name << ", unit " << unit << ", " << n << " channels, "
                                            << words_per_channel << " words, channel " << c;
            }
        }
    }
}

TEST(ChannelSplit, EveryChannelGetsItsOwnBitsInOrder) {
    expect_each_channel_gets_its_bits(pdm::io::split_bits, interleave::bit, "split_bits");
    expect_each_channel_gets_its_bits(pdm::io::split_bytes, interleave::byte, "split_bytes");
    expect_each_channel_gets_its_bits(pdm::detail::split_bits_portable, interleave::bit, "portable");
    // The transpose kernel is only tried at 16, 32 and 64 channels.
    expect_each_channel_gets_its_bits(pdm::detail::split_bits_transpose, interleave::bit, "transpose", 1,
                                      {16, 32, 64});
#if defined(PDMDEC_HAVE_BYTE_MASK_SPLIT)
    expect_each_channel_gets_its_bits(pdm::detail::split_bits_byte_masks, interleave::bit, "byte masks", 1,
                                      {16, 24, 32, 40, 64});
    expect_each_channel_gets_its_bits(pdm::detail::split_bits_byte_transpose, interleave::bit, "byte transpose", 1,
                                      {16, 32, 64});
#endif
#if defined(PDMDEC_HAVE_AVX2_SPLIT)
    // Each vector kernel runs only when the run-time CPU query reports support; on other machines
    // it is skipped without failing.
    if (pdm::detail::cpu_has_avx2())
        expect_each_channel_gets_its_bits(pdm::detail::split_bits_byte_transpose_avx2, interleave::bit,
                                          "byte transpose on AVX2", 1, {16, 32, 64});
    if (pdm::detail::cpu_has_avx512bw())
        expect_each_channel_gets_its_bits(pdm::detail::split_bits_byte_transpose_avx512, interleave::bit,
                                          "byte transpose on AVX-512", 1, {16, 32, 64});
#endif
#if defined(PDMDEC_HAVE_PEXT_SPLIT)
    // The bit-gather kernel is tried from 2 channels up, so the single-channel count is skipped.
    if (pdm::detail::cpu_gathers_bits_fast())
        expect_each_channel_gets_its_bits(pdm::detail::split_bits_pext, interleave::bit, "bit gather", 2);
#endif
}

// Channels not wanted (a null target, as --select leaves them) are not
// written; the others get their bits as when all are wanted.
TEST(ChannelSplit, ChannelsNotWantedAreLeftOut) {
    std::mt19937 rng(62);
    struct method {
        interleave mode;
        split_function split;
        std::vector<size_t> counts;
    };
    // Both public splitters are tried at counts that divide 64 evenly (16, 64) and at counts that
    // do not (3, 9, 24).
    std::vector<method> methods = {{interleave::bit, pdm::io::split_bits, {3, 9, 16, 24, 64}},
                                   {interleave::byte, pdm::io::split_bytes, {3, 9, 16, 24, 64}}};
#if defined(PDMDEC_HAVE_BYTE_MASK_SPLIT)
    methods.push_back({interleave::bit, pdm::detail::split_bits_byte_transpose, {16, 64}});
#endif
#if defined(PDMDEC_HAVE_AVX2_SPLIT)
    if (pdm::detail::cpu_has_avx2())
        methods.push_back({interleave::bit, pdm::detail::split_bits_byte_transpose_avx2, {16, 64}});
    if (pdm::detail::cpu_has_avx512bw())
        methods.push_back({interleave::bit, pdm::detail::split_bits_byte_transpose_avx512, {16, 32, 64}});
#endif
    for (const auto& [mode, split, counts] : methods)
        for (const size_t n : counts) {
            const size_t words_per_channel = 3, unit = mode == interleave::bit ? 1 : 8;
            bits_t stream(32 * words_per_channel * n);
            for (int& b : stream) b = static_cast<int>(rng() % 2);
            const std::vector<uint32_t> packed = as_words(stream);
            // Buffers hold exactly `words_per_channel` words, all preset to the marker; a channel
            // left out must still hold only markers afterward.
            std::vector<std::vector<uint32_t>> out(n, std::vector<uint32_t>(words_per_channel, 0xDEADBEEFu));
            std::vector<uint32_t*> targets;
            // Channel 0, and in 64 channels all of the lanes 8-15 and 40-47 but one channel.
            for (size_t c = 0; c < n; ++c)
                targets.push_back(c % 3 == 0 || (c / 8 % 4 == 1 && c != 41) ? nullptr : out[c].data());
            split(packed.data(), static_cast<int>(n), words_per_channel, targets.data());
            for (size_t c = 0; c < n; ++c) {
                const std::vector<uint32_t> expected =
                    targets[c] ? as_words(pick(stream, n, c, unit)) : std::vector<uint32_t>(words_per_channel, 0xDEADBEEFu);
                EXPECT_EQ(out[c], expected) << n << " channels, unit " << unit << ", channel " << c;
            }
        }
}

// The columns of tab-separated text output.
std::vector<std::vector<long>> columns(const std::string& text, size_t n) {
    // Splits each line on tabs and parses every field with `std::stol`; a line with more or fewer
    // than `n` fields fails the test, and extra fields are not stored. Empty text gives `n` empty
    // columns.
    std::vector<std::vector<long>> cols(n);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        size_t c = 0;
        while (std::getline(fields, field, '\t')) {
            EXPECT_LT(c, n) << line;
            if (c < n) cols[c].push_back(std::stol(field));
            ++c;
        }
        EXPECT_EQ(c, n) << line;
    }
    return cols;
}

// One run of the decoder: channel count, interleave mode, and the value passed to
// `--input-format`.
struct layout_case {
    size_t channels;
    interleave mode;
    const char* input_format;
};

TEST(Channels, EachChannelDecodesAsIfAlone) {
    const std::vector<layout_case> cases = {
        {2, interleave::bit, "text"},    {2, interleave::bit, "raw-lsb"}, {2, interleave::byte, "raw-msb"},
        {3, interleave::bit, "raw-msb"}, {3, interleave::byte, "raw-lsb"}, {8, interleave::bit, "raw-lsb"},
    };
    temp_dir dir;
    std::mt19937 rng(62);
    for (const layout_case& c : cases) {
        const std::string name = std::to_string(c.channels) + " channels, " +
                                 (c.mode == interleave::bit ? "bit" : "byte") + ", " + c.input_format;
        const size_t unit = c.mode == interleave::bit ? 1 : 8;
        std::vector<bits_t> alone;
        // Each channel gets 384 * 7 = 2688 bits, seven blocks, and is expected to give 21 lines,
        // three per 384-bit block.
        for (size_t ch = 0; ch < c.channels; ++ch) alone.push_back(random_bits(rng, 384 * 7));
        const bits_t stream = interleave_channels(alone, unit);
        const bool text = std::string(c.input_format) == "text";
        // Text input is written with `as_text`; raw input is written with `as_bytes`, whose flag
        // is true only for "raw-msb".
        write_file(dir / "in", text ? as_text(stream) : as_bytes(stream, std::string(c.input_format) == "raw-msb"));

        const run_result r = run_pdmdec({"--input-format", c.input_format, "--channels", std::to_string(c.channels),
                                         "--interleave", c.mode == interleave::bit ? "bit" : "byte", dir / "in",
                                         dir / "out.txt"});
        ASSERT_EQ(r.status, 0) << name << r.errors;
        // Each tab-separated output column is one channel, compared with that channel decoded on
        // its own.
        const auto cols = columns(read_file(dir / "out.txt"), c.channels);
        for (size_t ch = 0; ch < c.channels; ++ch) {
            EXPECT_EQ(cols[ch].size(), 21u) << name << ", channel " << ch;
            EXPECT_EQ(cols[ch], naive::decode(alone[ch])) << name << ", channel " << ch;
        }
    }
}

TEST(Channels, AFrameMissingOneChannelsBitsIsDroppedForAll) {
    temp_dir dir;
    std::mt19937 rng(63);
    // Byte by byte, two blocks each; then the left channel's third block is
    // complete and the right one's is one byte short.
    std::vector<bits_t> alone = {random_bits(rng, 384 * 3), random_bits(rng, 384 * 3)};
    // Two channels of 384 * 3 bits are 48 bytes each, interleaved byte by byte into 96; dropping
    // the last byte leaves the right channel one byte short in its third block.
    const std::string bytes = as_bytes(interleave_channels(alone, 8));
    write_file(dir / "in.bin", bytes.substr(0, bytes.size() - 1));
    ASSERT_EQ(run_pdmdec({"--input-format", "raw-lsb", "--channels", "2", "--interleave", "byte", dir / "in.bin",
                          dir / "out.txt"})
                  .status,
              0);
    const auto cols = columns(read_file(dir / "out.txt"), 2);
    for (size_t ch = 0; ch < 2; ++ch) {
        // Only the first two blocks, 768 bits and so six lines, are expected for both channels,
        // even the left one whose third block arrived whole.
        alone[ch].resize(384 * 2);
        EXPECT_EQ(cols[ch], naive::decode(alone[ch])) << "channel " << ch;
    }
}

}  // namespace
