// The decode against the naive decoder, with the input choosing how the
// library is called.
//
// Input: byte 0 picks the text reader's buffer size; byte 1 says what the
// rest is (bit 7) and whether chain calls may be long (bits 6 and 5 both
// set: these calls take a while, so a quarter of the inputs); bytes 2 to 9
// are call shapes, one byte a call, taken in turn; bytes 10 to 13 are the
// bit pattern of a CIC scale; the rest is either the text itself, or runs of
// bits (the top bit of a byte the value, the rest the length in 16-bit
// steps), written out as text. Runs reach the long stretches of one value
// that drive the output to the 32-bit limits; both forms are capped so that
// each input decodes quickly.
//
// Each input is decoded three ways:
//  - text through the reader, the chain in calls of 1 to 64 blocks, and the
//    text writer into a memfd: every output byte;
//  - stage by stage in calls of the shapes' sizes: the CIC with the scale,
//    the half-band with odd and even counts, the DC blocker;
//  - with long calls, the bits repeated to 6000 blocks and the chain in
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

#include "filters/chain.hpp"
#include "fuzz/memfd.hpp"
#include "fuzz/scanf_oracle.hpp"
#include "io/text_bit_reader.hpp"
#include "io/text_sample_writer.hpp"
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

// Reader, chain in calls of the shapes' block counts, writer.
void check_text(const uint8_t* data, size_t size, size_t buffer_size, const shapes& s,
                const std::vector<int>& bits) {
    static fuzz_files::memfd input;
    static fuzz_files::memfd output;
    input.load(data, size);
    output.clear();

    pdm::io::text_bit_reader reader(input.fd(), buffer_size);
    pdm::io::text_sample_writer writer(output.fd());
    pdm::chain_state chain{};
    std::vector<uint32_t> words(64 * pdm::words_per_block);
    std::vector<float> samples(64 * pdm::samples_per_block);
    size_t got, wanted, call = 0;
    do {
        const size_t blocks_per_call = 1 + s.bytes[call++ % 8] % 64;
        wanted = blocks_per_call * pdm::words_per_block;
        got = reader.read_words(words.data(), wanted);
        const size_t blocks = got / pdm::words_per_block;
        pdm::chain_decode(chain, words.data(), samples.data(), static_cast<int32_t>(blocks));
        if (!writer.write(samples.data(), blocks * pdm::samples_per_block)) __builtin_trap();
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
        pdm::chain_decode(chain, words.data() + done * pdm::words_per_block, out.data() + done * pdm::samples_per_block, n);
        done += static_cast<size_t>(n);
    }
    compare("chain output in long calls", out, naive::dc_block(naive::halfband(naive::cic5(stream))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < header || size > max_text) return 0;
    const size_t buffer_size = data[0] == 0 ? size_t{1} << 16 : data[0];
    const bool runs = (data[1] & 0x80) != 0;
    const bool long_calls = (data[1] & 0x60) == 0x60;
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

    std::vector<int> bits = fuzz_oracle::scanf_bits(data, size).bits;
    bits.resize(bits.size() / pdm::bits_per_block * pdm::bits_per_block);
    check_text(data, size, buffer_size, s, bits);
    check_stages(s, scale, bits);
    if (long_calls) check_long_calls(s, bits);
    return 0;
}
