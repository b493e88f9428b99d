// The program's loop over the stream decoder: readers' leftover bits count
// when a configured chain's blocks end inside a word.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "driver/decode_input.hpp"
#include "input/raw_bit_reader.hpp"
#include "input/text_bit_reader.hpp"
#include "naive_decoder.hpp"
#include "temp_stream.hpp"

namespace {

using bit_streams::bits_t;

// Keeps every frame in order and never fails, so decode_stream's result depends only on the reader
// and the decoder.
struct collecting_writer final : pdm::io::sample_writer {
    std::vector<float> frames;
    bool write(const float* f, size_t count) override {
        frames.insert(frames.end(), f, f + count);
        return true;
    }
    bool finish() override { return true; }
};

// Writes data to a temporary stream and decodes it with one microphone and bit interleave. Both
// readers are built on the same descriptor, but only the chosen one is read.
std::vector<float> decode_file(const std::string& data, bool text, const pdm::chain_config& config) {
    std::FILE* f = open_temp_stream();
    std::fwrite(data.data(), 1, data.size(), f);
    // The readers use the descriptor, not the FILE buffer, so the bytes must be flushed before
    // rewind moves the shared offset back to 0.
    std::fflush(f);
    std::rewind(f);
    pdm::io::text_bit_reader text_reader(fileno(f));
    pdm::io::raw_bit_reader raw_reader(fileno(f), pdm::bit_order::lsb_first);
    collecting_writer writer;
    EXPECT_TRUE(pdm::decode_stream(text ? static_cast<pdm::io::bit_source&>(text_reader) : raw_reader, 1,
                                        pdm::interleave::bit, writer, config));
    std::fclose(f);
    return writer.frames;
}

TEST(DecodeLoop, BlocksEndingInsideTheLastWordComeOut) {
    std::mt19937 rng(301);
    // At decimation 18 a 54-bit block yields three samples. The 3 extra bits are less than a
    // block, so they add no sample and expected holds 3 * blocks.
    const pdm::chain_config config{18};  // 54-bit blocks
    naive::variant v;
    v.decimation = 18;
    for (size_t blocks : {1u, 2u, 7u, 1000u}) {
        bits_t bits(54 * blocks + 3);
        for (int& b : bits) b = static_cast<int>(rng() % 2);
        const std::vector<float> expected = naive::decode_variant(bits, v);
        ASSERT_EQ(expected.size(), 3 * blocks);
        EXPECT_EQ(decode_file(bit_streams::as_text(bits), true, config), expected) << blocks << " blocks, text";
        // Zero padding never completes a block, so expected still holds. For one block, 57 bits
        // pad to 64, and the block ends at bit 54, inside the seventh byte (bits 48 to 55).
        bits.resize((bits.size() + 7) / 8 * 8, 0);  // whole bytes
        EXPECT_EQ(decode_file(bit_streams::as_bytes(bits), false, config), expected) << blocks << " blocks, raw";
    }
}

}  // namespace
