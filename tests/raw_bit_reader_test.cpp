/*
 * Tests raw_bit_reader by writing bytes to a temporary stream and reading them back through its
 * descriptor in chunks of a chosen size. read_all calls read_words until a call returns fewer
 * words than asked, and only then queries end() and leftover_bits(). The checks cover the two bit
 * orders, the bits of an incomplete last word, and the end state.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/raw_bit_reader.hpp"
#include "temp_stream.hpp"

namespace {

using pdm::io::bit_order;
using pdm::io::input_end;
using pdm::io::raw_bit_reader;

struct read_result {
    std::vector<uint32_t> words;
    input_end end;
    unsigned leftover_count = 0;
    uint32_t leftover = 0;
};

read_result read_all(const std::string& bytes, bit_order order, size_t words_per_call) {
    std::FILE* f = open_temp_stream();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // The reader uses the raw descriptor, bypassing stdio, so the written bytes must be flushed
    // and the position rewound to byte 0 first.
    std::fflush(f);
    std::rewind(f);
    raw_bit_reader reader(fileno(f), order);
    read_result r;
    std::vector<uint32_t> words(words_per_call);
    size_t got;
    do {
        got = reader.read_words(words.data(), words.size());
        r.words.insert(r.words.end(), words.begin(), words.begin() + static_cast<long>(got));
    } while (got == words.size());
    r.end = reader.end();
    r.leftover_count = reader.leftover_bits(r.leftover);
    std::fclose(f);
    return r;
}

TEST(RawBitReader, EarliestBitLandsInBitZeroEitherOrder) {
    // Bytes 0x01 0x80 0x0F 0xC0: in lsb order the earliest bits are the low
    // ones; msb order mirrors each byte, and bytes stay in place.
    const std::string bytes("\x01\x80\x0F\xC0\xFF\x00\x00\x02", 8);
    for (size_t per_call : {1u, 2u, 5u}) {
        const read_result lsb = read_all(bytes, bit_order::lsb_first, per_call);
        // In lsb order each byte keeps its bits, so bytes 01 80 0F C0 become 0xC00F8001; msb order
        // reverses each byte (01→80, 80→01, 0F→F0, C0→03), giving 0x03F00180.
        EXPECT_EQ(lsb.words, (std::vector<uint32_t>{0xC00F8001u, 0x020000FFu})) << per_call;
        EXPECT_EQ(lsb.end, input_end::end_of_file);
        const read_result msb = read_all(bytes, bit_order::msb_first, per_call);
        EXPECT_EQ(msb.words, (std::vector<uint32_t>{0x03F00180u, 0x400000FFu})) << per_call;
    }
}

TEST(RawBitReader, IncompleteLastWordIsDropped) {
    for (size_t extra = 0; extra < 4; ++extra) {
        const read_result r = read_all(std::string("\x11\x22\x33\x44") + std::string(extra, '\x55'), bit_order::lsb_first, 4);
        EXPECT_EQ(r.words, std::vector<uint32_t>{0x44332211u}) << extra;
        EXPECT_EQ(r.end, input_end::end_of_file);
        // Zero to three trailing bytes never make a whole word, so each adds 8 leftover bits.
        EXPECT_EQ(r.leftover_count, 8 * extra);
    }
}

// ... and handed over apart, in the reader's bit order.
TEST(RawBitReader, LeftoverBitsAreTheIncompleteLastWord) {
    const std::string bytes("\x11\x22\x33\x44\x01\x80\x0F", 7);
    const read_result lsb = read_all(bytes, bit_order::lsb_first, 4);
    EXPECT_EQ(lsb.leftover_count, 24u);
    EXPECT_EQ(lsb.leftover, 0x0F8001u);
    const read_result msb = read_all(bytes, bit_order::msb_first, 4);
    EXPECT_EQ(msb.leftover_count, 24u);
    // The same three bytes, each reversed as in the first test.
    EXPECT_EQ(msb.leftover, 0xF00180u);
}

TEST(RawBitReader, ReadErrorIsReported) {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY);  // reading a directory fails with EISDIR
    ASSERT_GE(fd, 0);
    raw_bit_reader reader(fd, bit_order::lsb_first);
    uint32_t word;
    // A failed read delivers no words.
    EXPECT_EQ(reader.read_words(&word, 1), 0u);
    EXPECT_EQ(reader.end(), input_end::read_error);
    EXPECT_NE(reader.error_number(), 0);
    ::close(fd);
}

}  // namespace
