// The decode against the naive decoder, with the input choosing how the
// library is called.
//
// Input: byte 0 picks the text reader's buffer size; byte 1 says what the
// rest is (bit 7), the byte order of the pieces (bit 4) and whether chain
// calls may be long (bits 6, 5 and 3 all set: these calls take a while, so
// an eighth of the inputs); bytes 2 to 9 are call shapes, one byte a call, taken
// in turn; bytes 10 to 13 are the bit pattern of a CIC scale; the rest is
// either the text itself, or runs of bits (the top bit of a byte the value,
// the rest the length in 16-bit steps), written out as text. Runs reach the
// long stretches of one value that drive the output to the 32-bit limits;
// both forms are capped so that each input decodes quickly.
//
// Each input is decoded five ways:
//  - as the program does: text through the reader, read 1 to 256 words at a
//    time, the stream decoder and the text writer into a memfd: every byte;
//  - the bits as packed bytes fed to the stream decoder in pieces of 0 to
//    6208 bytes or 13 to 832 words, split anywhere (mid-block, mid-word);
//  - stage by stage in calls of the shapes' sizes: the CIC with the scale,
//    the half-band with odd and even counts, the DC blocker;
//  - on 1 to 4 threads, the bits cut into segments of the shapes' sizes
//    (any number of bits, 2 to 3 channels from the first shape), against
//    one stream decoder fed all of them;
//  - the text as a file read in segments through a map of it, as the
//    threaded decoder can read a file: the segments' bits, in order;
//  - with long calls, the bits repeated to 6000 blocks and chain_decode in
//    calls of 1 to 6000 blocks, some around 5461 (where 16-bit counts wrap).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/parallel_decode.hpp"
#include "engine/stream_decoder.hpp"
#include "filters/chain.hpp"
#include "fuzz/memfd.hpp"
#include "fuzz/scanf_oracle.hpp"
#include "input/file_segments.hpp"
#include "input/text_bit_reader.hpp"
#include "output/text_sample_writer.hpp"
#include "tests/naive_decoder.hpp"

namespace {

constexpr size_t header = 14;
constexpr size_t max_text = 1 << 16;
constexpr size_t max_run_bits = 1 << 15;
constexpr size_t long_blocks = 6000;

struct shapes {
    const uint8_t* bytes;  // 8 of them
    // The size of call i, from a byte: make(byte).
    template <typename Make>
    std::vector<int> sizes(size_t total, Make make) const {
        std::vector<int> out;
        for (size_t done = 0, i = 0; done < total; ++i) {
            // A cycle of eight calls of 0 would never end: then the rest in one call.
            const size_t n = i >= 8 && done == 0 ? total : static_cast<size_t>(make(bytes[i % 8]));
            out.push_back(static_cast<int>(std::min(n, total - done)));
            done += n;
        }
        return out;
    }
};

[[noreturn]] void differs(const char* what, size_t at, size_t got, size_t expected) {
    std::fprintf(stderr, "%s differs from the naive decoder at %zu (of %zu; naive: %zu)\n", what, at, got, expected);
    std::abort();
}

template <typename T>
void compare(const char* what, const std::vector<T>& got, const std::vector<T>& expected) {
    if (got == expected) return;
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    differs(what, at, got.size(), expected.size());
}

std::vector<uint32_t> pack(const std::vector<int>& bits) {
    std::vector<uint32_t> words(bits.size() / 32, 0);
    for (size_t n = 0; n < words.size() * 32; ++n) words[n / 32] |= static_cast<uint32_t>(bits[n]) << (n % 32);
    return words;
}

std::string runs_as_text(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && text.size() < 2 * max_run_bits; ++i) {
        const size_t length = 16 * (size_t{data[i]} % 128 + 1);
        for (size_t n = 0; n < length; ++n) text += data[i] >= 128 ? "1\n" : "0\n";
    }
    return text;
}

// Reader, stream decoder, writer: the program's loop, in reads of the
// shapes' word counts.
void check_text(const uint8_t* data, size_t size, size_t buffer_size, const shapes& s,
                const std::vector<int>& bits) {
    static fuzz_files::memfd input;
    static fuzz_files::memfd output;
    input.load(data, size);
    output.clear();

    pdm::io::text_bit_reader reader(input.fd(), buffer_size);
    pdm::io::text_sample_writer writer(output.fd());
    pdm::stream_decoder decoder(1, pdm::interleave::bit);
    std::vector<uint32_t> words(256);
    std::vector<float> frames(decoder.max_frames(words.size() * sizeof(uint32_t)));
    size_t got, wanted, call = 0;
    do {
        wanted = 1 + size_t{s.bytes[call++ % 8]};
        got = reader.read_words(words.data(), wanted);
        const size_t complete = decoder.feed_words(words.data(), got, frames.data());
        if (!writer.write(frames.data(), complete)) __builtin_trap();
    } while (got == wanted);
    if (!writer.flush()) __builtin_trap();

    std::string expected;
    char line[32];
    for (long v : naive::decode(bits)) {
        std::snprintf(line, sizeof line, "%ld\n", v);
        expected += line;
    }
    const std::string text = output.contents();
    if (text != expected) {
        size_t at = 0;
        while (at < text.size() && at < expected.size() && text[at] == expected[at]) ++at;
        differs("decoded text", at, text.size(), expected.size());
    }
}

// The bits as packed bytes, fed to the stream decoder in pieces: a shape
// byte below 128 is a piece of that many bytes, below 192 one of 97 bytes a
// step, above that one of 13 words a step (the words built from the bits,
// whatever the byte order).
void check_pieces(const shapes& s, pdm::bit_order order, const std::vector<int>& all_bits) {
    std::vector<uint8_t> bytes(all_bits.size() / 8);
    for (size_t i = 0; i < bytes.size() * 8; ++i) {
        const size_t at = order == pdm::bit_order::msb_first ? 7 - i % 8 : i % 8;
        bytes[i / 8] |= static_cast<uint8_t>(all_bits[i] << at);
    }
    pdm::stream_decoder decoder(1, pdm::interleave::bit);
    std::vector<float> out(decoder.max_frames(bytes.size()));
    size_t done = 0, frames = 0;
    auto feed_bytes = [&](size_t n) {
        frames += decoder.feed_bytes(bytes.data() + done, n, order, out.data() + frames);
        done += n;
    };
    std::vector<uint32_t> words;
    for (size_t call = 0; done < bytes.size(); ++call) {
        const uint8_t b = s.bytes[call % 8];
        const size_t left = bytes.size() - done;
        if (call >= 8 && done == 0) {
            feed_bytes(left);  // nothing in eight calls: the rest in one
        } else if (b < 192) {
            feed_bytes(std::min(b < 128 ? size_t{b} : 97 * size_t(b - 127), left));
        } else if (left < 4) {
            feed_bytes(left);
        } else {
            words.assign(std::min(13 * size_t(b - 191), left / 4), 0);
            for (size_t i = 0; i < 32 * words.size(); ++i)
                words[i / 32] |= static_cast<uint32_t>(all_bits[8 * done + i]) << (i % 32);
            frames += decoder.feed_words(words.data(), words.size(), out.data() + frames);
            done += 4 * words.size();
        }
    }
    out.resize(frames);
    std::vector<int> whole = all_bits;
    whole.resize(whole.size() / pdm::bits_per_block * pdm::bits_per_block);
    compare("stream decoder output in pieces", out, naive::dc_block(naive::halfband(naive::cic5(whole))));
}

// Each stage alone, in calls of the shapes' sizes.
void check_stages(const shapes& s, float scale, const std::vector<int>& bits) {
    const std::vector<uint32_t> words = pack(bits);
    const std::vector<int32_t> comb = naive::cic5_values(bits);
    std::vector<float> scaled(comb.size()), expected_scaled;
    pdm::cic_state cic{};
    size_t done = 0;
    for (int n : s.sizes(comb.size(), [](uint8_t b) { return b % 16; })) {
        pdm::cic5_decimate64(cic, words.data() + 2 * done, scaled.data() + done, scale, n);
        done += static_cast<size_t>(n);
    }
    for (int32_t v : comb) expected_scaled.push_back(static_cast<float>(static_cast<double>(v) * double(scale)));
    for (size_t i = 0; i < comb.size(); ++i)
        if (std::bit_cast<uint32_t>(scaled[i]) != std::bit_cast<uint32_t>(expected_scaled[i]) &&
            !(std::isnan(scaled[i]) && std::isnan(expected_scaled[i])))
            differs("scaled CIC output", i, comb.size(), comb.size());

    const std::vector<float> cic_out = naive::cic5(bits);
    const std::vector<int> halfband_sizes = s.sizes(cic_out.size(), [](uint8_t b) { return b % 64; });
    std::vector<float> halfband_out;
    pdm::halfband_state halfband{};
    done = 0;
    for (int n : halfband_sizes) {
        std::vector<float> part(static_cast<size_t>(n + 1) / 2);
        pdm::halfband_decimate2(halfband, cic_out.data() + done, part.data(), static_cast<int16_t>(n));
        halfband_out.insert(halfband_out.end(), part.begin(), part.end());
        done += static_cast<size_t>(n);
    }
    compare("half-band output", halfband_out, naive::halfband(cic_out, halfband_sizes));

    std::vector<float> dc_out(halfband_out.size());
    pdm::dc_state dc{};
    done = 0;
    for (int n : s.sizes(halfband_out.size(), [](uint8_t b) { return b % 32; })) {
        pdm::dc_block(dc, halfband_out.data() + done, dc_out.data() + done, static_cast<int16_t>(n));
        done += static_cast<size_t>(n);
    }
    compare("DC blocker output", dc_out, naive::dc_block(halfband_out));
}

// A call's block count: mostly short, some on either side of 5461, some up
// to all 6000.
int long_call_blocks(uint8_t b) {
    if (b < 128) return 1 + b;
    if (b < 192) return 5430 + (b - 128);
    return 100 * (b - 191);
}

// The bits repeated to thousands of blocks, through the chain in calls of
// the shapes' sizes.
void check_long_calls(const shapes& s, const std::vector<int>& bits) {
    std::vector<int> period = bits;  // whole blocks, so whole words too
    if (period.empty())
        for (size_t i = 0; i < pdm::bits_per_block; ++i) period.push_back((s.bytes[i / 8 % 8] >> (i % 8)) & 1);
    const std::vector<uint32_t> period_words = pack(period);
    std::vector<int> stream;
    std::vector<uint32_t> words;
    while (stream.size() < long_blocks * pdm::bits_per_block) {
        stream.insert(stream.end(), period.begin(), period.end());
        words.insert(words.end(), period_words.begin(), period_words.end());
    }
    stream.resize(long_blocks * pdm::bits_per_block);

    std::vector<float> out(long_blocks * pdm::samples_per_block);
    pdm::chain_state chain{};
    size_t done = 0;
    for (int n : s.sizes(long_blocks, long_call_blocks)) {
        pdm::chain_decode(chain, words.data() + done * pdm::words_per_block,
                          out.data() + done * pdm::samples_per_block, n);
        done += static_cast<size_t>(n);
    }
    compare("chain output in long calls", out, naive::dc_block(naive::halfband(naive::cic5(stream))));
}

}  // namespace

// Segments of bits held in memory, cut where the shapes say.
class memory_segments final : public pdm::segment_source {
public:
    memory_segments(const std::vector<int>& bits, std::vector<size_t> cuts) : bits_(bits), cuts_(std::move(cuts)) {}
    size_t segment_count() const override { return cuts_.size() - 1; }
    bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) override {
        bits = cuts_[k + 1] - cuts_[k];
        words.assign(bits / 32 + 1, 0u);
        for (size_t i = 0; i < bits; ++i) words[i / 32] |= static_cast<uint32_t>(bits_[cuts_[k] + i]) << (i % 32);
        last = false;
        return true;
    }

private:
    const std::vector<int>& bits_;
    std::vector<size_t> cuts_;
};

void check_parallel(const shapes& s, const std::vector<int>& all_bits) {
    const int channels = 1 + s.bytes[0] % 3;
    const auto mode = s.bytes[1] & 1 ? pdm::interleave::byte : pdm::interleave::bit;
    pdm::chain_config config;
    config.decimation = s.bytes[2] & 1 ? 18 : 128;
    std::vector<size_t> cuts = {0};
    for (int n : s.sizes(all_bits.size(), [](uint8_t b) { return 1 + 37 * size_t{b}; }))
        cuts.push_back(cuts.back() + static_cast<size_t>(n));
    std::vector<uint32_t> words(all_bits.size() / 32 + 1);
    for (size_t i = 0; i < all_bits.size(); ++i) words[i / 32] |= static_cast<uint32_t>(all_bits[i]) << (i % 32);
    pdm::stream_decoder one(channels, mode, config);
    std::vector<float> expected(one.max_frames(words.size() * 4) * static_cast<size_t>(channels));
    expected.resize(one.feed_bits(words.data(), all_bits.size(), expected.data()) * static_cast<size_t>(channels));

    memory_segments source(all_bits, cuts);
    std::vector<float> got;
    const pdm::parallel_result r = pdm::decode_in_parallel(
        source, channels, mode, config, 1 + s.bytes[3] % 4, [&](const float* frames, size_t count) {
            got.insert(got.end(), frames, frames + count * static_cast<size_t>(channels));
            return true;
        });
    if (!r.ok || r.bits != all_bits.size() || got.size() != expected.size() ||
        (!got.empty() && std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) != 0)) {
        std::fprintf(stderr, "threaded decode differs: %zu channels, %zu segments\n", size_t(channels), cuts.size() - 1);
        std::abort();
    }
}

// The text as a file cut into segments of the shapes' sizes and read from a
// map of the file, as the threaded decoder reads it: the segments' bits, in
// order up to the one where the stream ends, are the oracle's.
void check_mapped_segments(const uint8_t* data, size_t size, const shapes& s, const std::vector<int>& all_bits) {
    static fuzz_files::memfd input;
    input.load(data, size);
    pdm::io::text_file_segments segments(input.fd(), 0, size, 1 + 37 * size_t{s.bytes[4]}, pdm::io::read_method::map);
    if (size > 0 && !segments.mapped()) __builtin_trap();
    std::vector<int> got;
    std::vector<uint32_t> words;
    for (size_t k = 0; k < segments.segment_count(); ++k) {
        uint64_t bits = 0;
        bool last = false;
        if (!segments.read_segment(k, words, bits, last)) __builtin_trap();
        for (uint64_t i = 0; i < bits; ++i) got.push_back(static_cast<int>(words[i / 32] >> (i % 32) & 1u));
        if (last) break;
    }
    if (got != all_bits) {
        size_t at = 0;
        while (at < got.size() && at < all_bits.size() && got[at] == all_bits[at]) ++at;
        differs("mapped segments' bits", at, got.size(), all_bits.size());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < header || size > max_text) return 0;
    const size_t buffer_size = data[0] == 0 ? size_t{1} << 16 : data[0];
    const bool runs = (data[1] & 0x80) != 0;
    const bool long_calls = (data[1] & 0x68) == 0x68;
    const auto order = (data[1] & 0x10) != 0 ? pdm::bit_order::msb_first : pdm::bit_order::lsb_first;
    const shapes s{data + 2};
    float scale;
    std::memcpy(&scale, data + 10, sizeof scale);
    data += header;
    size -= header;
    std::string text;
    if (runs) {
        text = runs_as_text(data, size);
        data = reinterpret_cast<const uint8_t*>(text.data());
        size = text.size();
    }

    const std::vector<int> all_bits = fuzz_oracle::scanf_bits(data, size).bits;
    check_pieces(s, order, all_bits);
    check_parallel(s, all_bits);
    check_mapped_segments(data, size, s, all_bits);
    std::vector<int> bits = all_bits;
    bits.resize(bits.size() / pdm::bits_per_block * pdm::bits_per_block);
    check_text(data, size, buffer_size, s, bits);
    check_stages(s, scale, bits);
    if (long_calls) check_long_calls(s, bits);
    return 0;
}
