// The C interface: each input form and channel layout against the plain
// reference decoder, any split of the input equal to one call, the
// configuration reaching the chain, and every bad argument answered with its
// error code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "filters/chain.hpp"
#include "fixed_point_model.hpp"
#include "naive_decoder.hpp"
#include "pdmdec/pdm.h"

namespace {

using bit_streams::as_words;
using bit_streams::bits_t;

// Holds one decoder for a test's scope and passes it to pdm_destroy when the scope ends, so an
// ASSERT that returns early still releases it. A decoder that was never created stays null, and a
// null pdm_destroy is exercised below as accepted.
struct decoder_ptr {
    pdm_decoder* d = nullptr;
    ~decoder_ptr() { pdm_destroy(d); }
};

// Starts from pdm_config_init's defaults, so every field other than channels, input and interleave
// keeps the library's value and each test changes only the fields it names.
pdm_config make_config(int channels = 1, int input = PDM_INPUT_LSB_FIRST, int interleave = PDM_INTERLEAVE_BIT) {
    pdm_config c;
    pdm_config_init(&c);
    c.channels = channels;
    c.input = input;
    c.interleave = interleave;
    return c;
}

// Feeds `input` (bytes, or words for a word decoder) in pieces of the given
// sizes, cycling through them; returns every frame's floats.
std::vector<float> feed_in_pieces(pdm_decoder* d, const pdm_config& c, const std::string& bytes,
                                  const std::vector<uint32_t>& words, std::vector<size_t> pieces) {
    // The config's input form picks both the buffer and the feed call; the buffer of the other
    // form is never read, so callers pass it empty.
    const bool by_word = c.input == PDM_INPUT_WORDS;
    const size_t total = by_word ? words.size() : bytes.size();
    std::vector<float> all, frames;
    size_t at = 0;
    // k cycles through `pieces` and the last piece is clipped to what is left. For example, {3, 1,
    // 7} over 10 bytes feeds 3, 1 and then 6.
    for (size_t k = 0; at < total; ++k) {
        const size_t n = std::min(pieces[k % pieces.size()], total - at);
        // pdm_max_frames counts bytes, so a piece of n words asks for room for 4 * n bytes.
        const size_t room = pdm_max_frames(d, by_word ? 4 * n : n);
        // The extra float keeps the buffer non-empty, so its data pointer is a real one even when
        // room is 0.
        frames.assign(room * static_cast<size_t>(c.channels) + 1, 0.0f);
        // Preset to a value no call should leave behind, so a feed that does not write `got` fails
        // the check against room below.
        size_t got = 99;
        const int rc = by_word ? pdm_feed_words(d, words.data() + at, n, frames.data(), room, &got)
                               : pdm_feed_bytes(d, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                                                frames.data(), room, &got);
        EXPECT_EQ(rc, PDM_OK) << pdm_error_name(rc);
        EXPECT_LE(got, room);
        // Frames are interleaved, got of them with `channels` floats each, so only that prefix of
        // the buffer is output.
        all.insert(all.end(), frames.begin(), frames.begin() + static_cast<long>(got) * c.channels);
        at += n;
    }
    return all;
}

// A fresh decoder fed the whole input in one call: the single piece is as large as the bigger of
// the two buffers, and the empty one is ignored by the input form.
std::vector<float> decode_whole(const pdm_config& c, const std::string& bytes, const std::vector<uint32_t>& words) {
    decoder_ptr dec;
    EXPECT_EQ(pdm_create(&c, &dec.d), PDM_OK);
    return feed_in_pieces(dec.d, c, bytes, words, {std::max(bytes.size(), words.size())});
}

// Compares bit patterns rather than values, so the decoder must match the reference exactly, down
// to the sign of zero and any rounding difference.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// One channel layout. Its name serves both for failure messages and as the test's instance suffix.
struct layout_case {
    const char* name;
    int channels;
    int input;
    int interleave;
};
// GoogleTest uses this to print a parameter; without it a failing case would show as raw bytes.
void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

// The reference samples of each channel, interleaved into frames.
class CapiLayout : public ::testing::TestWithParam<layout_case> {};

// Each channel is decoded by the reference on its own and the results are interleaved frame by
// frame. That interleave must equal the decoder's output on the packed stream, first in one call
// and then in several piece patterns.
TEST_P(CapiLayout, MatchesReferenceDecoderWholeAndInAnySplit) {
    const layout_case p = GetParam();
    // A fixed seed keeps the streams, and so any failure, the same on every run.
    std::mt19937 rng(7);
    std::vector<bits_t> channels;
    // 384 * 40 + 200 bits gives 40 complete blocks plus 200 bits that never complete one.
    // reference_samples drops them, so the decoder must hold them without emitting a frame.
    for (int ch = 0; ch < p.channels; ++ch) channels.push_back(bit_streams::random_bits(rng, 384 * 40 + 200));
    // Channels take turns every 8 bits for byte interleave and every bit otherwise.
    const bits_t stream =
        bit_streams::interleave_channels(channels, p.interleave == PDM_INTERLEAVE_BYTE ? 8 : 1);
    // Bytes and words are both built for every case; only the one matching the configured input is
    // fed.
    const std::string bytes = bit_streams::as_bytes(stream, p.input == PDM_INPUT_MSB_FIRST);
    // as_words drops an incomplete last word. In mono, 15560 bits make 486 words, or 15552 bits,
    // which still covers all 40 complete blocks.
    const std::vector<uint32_t> words = as_words(stream);

    std::vector<std::vector<float>> ref;
    for (const bits_t& bits : channels) ref.push_back(bit_streams::reference_samples(bits));
    std::vector<float> expected;
    // Frame i holds sample i of channel 0, then of channel 1, and so on, which is the order the
    // decoder writes frames.
    for (size_t i = 0; i < ref[0].size(); ++i)
        for (const auto& r : ref) expected.push_back(r[i]);

    const pdm_config c = make_config(p.channels, p.input, p.interleave);
    const std::vector<float> whole = decode_whole(c, bytes, words);
    // ASSERT stops the test here, so a wrong whole decode is not reported again once for each
    // split.
    ASSERT_TRUE(same_bits(whole, expected)) << whole.size() << " floats, expected " << expected.size();

    // Piece patterns: single units, an uneven cycle of 3, 1, 7, a short piece followed by long
    // ones, and one piece of 4096. The units are bytes or words, depending on the input form.
    for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1}, {3, 1, 7}, {47, 1000}, {4096}}) {
        decoder_ptr dec;
        ASSERT_EQ(pdm_create(&c, &dec.d), PDM_OK);
        // Each pattern gets a new decoder, so no state carries over from the whole decode or from
        // an earlier pattern.
        EXPECT_TRUE(same_bits(feed_in_pieces(dec.d, c, bytes, words, pieces), expected)) << "pieces " << pieces[0];
    }
}

// Each case's name becomes its test's suffix through the lambda.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CapiLayout,
    ::testing::Values(layout_case{"mono_lsb", 1, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT},
                      layout_case{"mono_msb", 1, PDM_INPUT_MSB_FIRST, PDM_INTERLEAVE_BIT},
                      layout_case{"mono_words", 1, PDM_INPUT_WORDS, PDM_INTERLEAVE_BIT},
                      layout_case{"stereo_bit_lsb", 2, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT},
                      layout_case{"three_byte_msb", 3, PDM_INPUT_MSB_FIRST, PDM_INTERLEAVE_BYTE},
                      layout_case{"stereo_byte_words", 2, PDM_INPUT_WORDS, PDM_INTERLEAVE_BYTE}),
    [](const auto& info) { return std::string(info.param.name); });

// Arrays: bus words of each size and byte order, and plain interleaves,
// with and without a selection, fed whole and in uneven pieces; each frame
// channel against the plain decoder of that microphone's own bits.
TEST(Capi, ArraysDecodeTheSelectedMicrophonesAlone) {
    // word_bits 0 means a plain interleave as set by the config. byte_order matters only for bus
    // words.
    struct array_case {
        const char* name;
        int word_bits;  // 0: config's interleave
        int byte_order;
        int channels;
        int interleave;
        std::vector<int> select;  // empty: all
    } const cases[] = {
        {"8-bit words, all", 8, PDM_LITTLE_ENDIAN, 8, PDM_INTERLEAVE_BIT, {}},
        {"16-bit big-endian words, 12 microphones", 16, PDM_BIG_ENDIAN, 12, PDM_INTERLEAVE_BIT, {}},
        {"16-bit little-endian words, 3 chosen", 16, PDM_LITTLE_ENDIAN, 16, PDM_INTERLEAVE_BIT, {15, 0, 9}},
        {"32-bit big-endian words, 4 chosen", 32, PDM_BIG_ENDIAN, 32, PDM_INTERLEAVE_BIT, {31, 8, 7, 24}},
        {"64-bit little-endian words, 4 chosen", 64, PDM_LITTLE_ENDIAN, 64, PDM_INTERLEAVE_BIT, {0, 21, 42, 63}},
        {"64-bit big-endian words, 2 of 40", 64, PDM_BIG_ENDIAN, 40, PDM_INTERLEAVE_BIT, {39, 1}},
        {"byte interleave, 2 of 3", 0, PDM_LITTLE_ENDIAN, 3, PDM_INTERLEAVE_BYTE, {2, 0}},
    };
    for (const array_case& a : cases) {
        SCOPED_TRACE(a.name);
        // For bus words every bit of the word gets its own random track, including bits beyond
        // `channels`. With 12 microphones in 16-bit words, bits 12 to 15 carry live data that the
        // decoder must ignore.
        const int stream_channels = a.word_bits != 0 ? a.word_bits : a.channels;
        // The seed comes from word_bits + channels, which differs for each case listed here.
        std::mt19937 rng(static_cast<unsigned>(a.word_bits + a.channels));
        std::vector<bits_t> mics;
        // Three complete blocks plus 40 extra bits, with runs of at most 300 bits so that each
        // short stream still switches often.
        for (int m = 0; m < stream_channels; ++m) mics.push_back(bit_streams::random_bits(rng, 384 * 3 + 40, 300));
        // A bus capture puts microphone k in bit k of each clock's word. Otherwise, channels take
        // turns by byte and are packed LSB-first.
        const std::string bytes = a.word_bits != 0 ? bit_streams::bus_words(mics, a.word_bits, a.byte_order == PDM_BIG_ENDIAN)
                                                   : bit_streams::as_bytes(bit_streams::interleave_channels(mics, 8));
        // An empty selection means every configured channel in order. A given selection keeps its
        // own order, so {15, 0, 9} makes frame channel 0 microphone 15.
        std::vector<int> chosen = a.select;
        if (a.select.empty())
            for (int m = 0; m < a.channels; ++m) chosen.push_back(m);
        std::vector<std::vector<float>> ref;
        for (const int m : chosen) ref.push_back(bit_streams::reference_samples(mics[static_cast<size_t>(m)]));
        std::vector<float> expected;
        for (size_t i = 0; i < ref[0].size(); ++i)
            for (const auto& r : ref) expected.push_back(r[i]);

        // Input is always LSB-first bytes here. Bus words refuse MSB-first and word feeds, as the
        // next test shows.
        const pdm_config c = make_config(a.channels, PDM_INPUT_LSB_FIRST, a.interleave);
        // One whole feed, then 37-byte pieces. 37 divides none of the word sizes, so bus words
        // split across calls.
        for (const size_t piece : {bytes.size(), size_t{37}}) {
            decoder_ptr dec;
            // An empty selection is passed as its data pointer with a count of 0.
            ASSERT_EQ(pdm_create_array(&c, a.word_bits, a.byte_order, a.select.data(), a.select.size(), &dec.d),
                      PDM_OK);
            // The frame width is the number of selected microphones, not the number of stream
            // channels.
            ASSERT_EQ(pdm_channels(dec.d), static_cast<int>(chosen.size()));
            std::vector<float> all, frames;
            for (size_t at = 0; at < bytes.size(); at += piece) {
                const size_t n = std::min(piece, bytes.size() - at);
                const size_t room = pdm_max_frames(dec.d, n);
                // Room is counted in frames, so the buffer holds room times the number of selected
                // channels.
                frames.resize(room * chosen.size());
                size_t got = 0;
                ASSERT_EQ(pdm_feed_bytes(dec.d, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                                         frames.data(), room, &got),
                          PDM_OK);
                all.insert(all.end(), frames.begin(), frames.begin() + static_cast<long>(got * chosen.size()));
            }
            EXPECT_TRUE(same_bits(all, expected)) << "pieces of " << piece << ": " << all.size() << " floats, expected "
                                                  << expected.size();
        }
    }
}

// Each bad array configuration is refused with its own code, and the output decoder is set to
// null.
TEST(Capi, BadArraysAreRefusedWithTheirCode) {
    struct bad_case {
        const char* name;
        int word_bits, byte_order, channels, input, interleave;
        std::vector<int> select;
        bool null_select;
        int error;
    } const cases[] = {
        {"a word of 24 bits", 24, PDM_LITTLE_ENDIAN, 16, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT, {}, false,
         PDM_ERROR_BUS_WORD},
        {"a byte order that is none", 16, 2, 16, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT, {}, false, PDM_ERROR_BUS_WORD},
        {"msb-first bytes of words", 16, PDM_LITTLE_ENDIAN, 16, PDM_INPUT_MSB_FIRST, PDM_INTERLEAVE_BIT, {}, false,
         PDM_ERROR_INPUT},
        {"32-bit feeds of words", 32, PDM_LITTLE_ENDIAN, 32, PDM_INPUT_WORDS, PDM_INTERLEAVE_BIT, {}, false,
         PDM_ERROR_INPUT},
        {"words taking turns by byte", 8, PDM_LITTLE_ENDIAN, 8, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BYTE, {}, false,
         PDM_ERROR_INTERLEAVE},
        {"17 microphones in 16 bits", 16, PDM_LITTLE_ENDIAN, 17, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT, {}, false,
         PDM_ERROR_CHANNELS},
        {"a microphone beyond those named", 16, PDM_LITTLE_ENDIAN, 12, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT, {3, 12},
         false, PDM_ERROR_SELECT},
        {"a channel beyond the stream", 0, PDM_LITTLE_ENDIAN, 4, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT, {4}, false,
         PDM_ERROR_SELECT},
        {"a negative channel", 0, PDM_LITTLE_ENDIAN, 4, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT, {-1}, false,
         PDM_ERROR_SELECT},
        {"a channel named twice", 0, PDM_LITTLE_ENDIAN, 4, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT, {1, 2, 1}, false,
         PDM_ERROR_SELECT},
        {"more names than channels", 0, PDM_LITTLE_ENDIAN, 2, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT, {0, 1, 0},
         false, PDM_ERROR_SELECT},
        {"a count without a list", 0, PDM_LITTLE_ENDIAN, 4, PDM_INPUT_LSB_FIRST, PDM_INTERLEAVE_BIT, {1}, true,
         PDM_ERROR_NULL_ARGUMENT},
    };
    // Each case starts from make_config and changes only its own fields, so one error code is
    // tested at a time.
    for (const bad_case& b : cases) {
        pdm_config c = make_config(b.channels, b.input, b.interleave);
        // Starts non-null by pointing at the config, so the null check below proves the failing
        // call cleared it.
        pdm_decoder* d = reinterpret_cast<pdm_decoder*>(&c);  // must be overwritten with null
        EXPECT_EQ(pdm_create_array(&c, b.word_bits, b.byte_order, b.null_select ? nullptr : b.select.data(),
                                   b.select.size(), &d),
                  b.error)
            << b.name;
        EXPECT_EQ(d, nullptr) << b.name;
    }
    // The selection error has its own name, distinct from the bus word error and from the
    // unknown-code text.
    EXPECT_STRNE(pdm_error_name(PDM_ERROR_SELECT), pdm_error_name(PDM_ERROR_BUS_WORD));
    EXPECT_STRNE(pdm_error_name(PDM_ERROR_SELECT), "unknown error code");
}

// Each field of the configuration reaches the chain: the mono output equals
// the configured chain run straight over the same words.
TEST(Capi, ConfigurationReachesTheChain) {
    // Each case builds the same settings twice, once as a pdm_config and once as a chain_config,
    // then runs the chain directly over the words. The output of decode_whole must match that run
    // exactly.
    std::mt19937 rng(11);
    const bits_t bits = bit_streams::random_bits(rng, 384 * 30);
    const std::vector<uint32_t> words = as_words(bits);
    struct field_case {
        int decimation;
        double gain_db;
        int invert;
        int highpass;
        int chain = PDM_CHAIN_DEFAULT;
    };
    // The first cases change one field at a time from the defaults. The later ones combine fields,
    // including a negative gain and the flat chain at decimations 64 and 20.
    for (const field_case f : {field_case{64, 0.0, 0, 1}, field_case{48, 0.0, 0, 1}, field_case{128, 6.0, 0, 1},
                               field_case{128, 0.0, 1, 1}, field_case{128, 0.0, 0, 0}, field_case{16, -3.5, 1, 0},
                               field_case{64, 0.0, 0, 0, PDM_CHAIN_FLAT}, field_case{20, 2.0, 1, 1, PDM_CHAIN_FLAT}}) {
        pdm_config c = make_config(1, PDM_INPUT_WORDS);
        c.decimation = f.decimation;
        c.gain_db = f.gain_db;
        c.invert = f.invert;
        c.highpass = f.highpass;
        c.chain = f.chain;
        pdm::chain_config chain{f.decimation, f.gain_db, f.invert != 0, f.highpass != 0};
        if (f.chain == PDM_CHAIN_FLAT) chain.chain = pdm::chain_kind::flat;
        // Whole blocks only, with the block size taken from chain_block_bits. The expected buffer
        // is sized for three output samples per block.
        const auto blocks = static_cast<int32_t>(bits.size() / static_cast<size_t>(pdm::chain_block_bits(chain)));
        std::vector<float> expected(static_cast<size_t>(blocks) * 3);
        // A zeroed state stands for a newly created decoder.
        pdm::chain_state state{};
        pdm::chain_decode(state, chain, words.data(), expected.data(), blocks);
        // Empty bytes: the word config feeds only the words.
        EXPECT_TRUE(same_bits(decode_whole(c, {}, words), expected))
            << "decimation " << f.decimation << " gain " << f.gain_db << " invert " << f.invert << " highpass "
            << f.highpass << " chain " << f.chain;
    }
}

#if defined(__GNUC__) && defined(__ELF__)
// What a program built against the first pdm_config (without the chain)
// holds and calls: the library's first versions of the three functions.
struct first_config {
    // The fields in their first order. The struct ends at dc_fraction_bits, with no chain field.
    int channels, input, interleave, decimation;
    double gain_db;
    int invert, highpass, taps, arithmetic, cic_bits, coeff_bits, acc_bits, acc_overflow, output_bits, rounding,
        dc_fraction_bits;
};
// These declarations bind to the exported symbol names pdm_config_init and pdm_create, typed with
// the first struct, the way an older program would call them.
extern "C" void first_config_init(first_config* config) __asm__("pdm_config_init");
extern "C" int first_create(const first_config* config, pdm_decoder** decoder) __asm__("pdm_create");

TEST(Capi, ProgramsBuiltBeforeTheChainFieldKeepWorking) {
    struct {
        first_config config;
        int after;  // what follows the struct in the old program's memory
    } old;
    // Fills the struct and the int after it with 0x5A, so any write past the first struct's size
    // shows up as a changed `after`.
    std::memset(&old, 0x5A, sizeof old);
    first_config_init(&old.config);
    EXPECT_EQ(old.after, 0x5A5A5A5A) << "the first pdm_config_init wrote past the struct it knew";
    // The defaults must still arrive in the first layout: decimation 128 and 8 DC fraction bits.
    EXPECT_EQ(old.config.decimation, 128);
    EXPECT_EQ(old.config.dc_fraction_bits, 8);
    old.config.decimation = 64;
    old.config.input = PDM_INPUT_WORDS;
    std::mt19937 rng(12);
    // 64 * 3 * 40 bits, which is 40 blocks of three times the decimation of 64 set above.
    const std::vector<uint32_t> words = as_words(bit_streams::random_bits(rng, 64 * 3 * 40));
    decoder_ptr dec;
    // The first pdm_create must read only the old fields and must not read past the struct's end
    // into `after`.
    ASSERT_EQ(first_create(&old.config, &dec.d), PDM_OK);
    pdm_config now = make_config(1, PDM_INPUT_WORDS);
    now.decimation = 64;
    // The current config with the same decimation decodes the default chain; the old decoder must
    // give the same bits.
    EXPECT_TRUE(same_bits(feed_in_pieces(dec.d, now, {}, words, {words.size()}), decode_whole(now, {}, words)))
        << "the first pdm_create should decode the default chain";
}
#endif

// A partly fed decoder, once reset, must decode like a new one.
TEST(Capi, ResetStartsAfresh) {
    std::mt19937 rng(3);
    const std::string bytes = bit_streams::as_bytes(bit_streams::random_bits(rng, 384 * 20));
    const pdm_config c = make_config();
    decoder_ptr dec;
    ASSERT_EQ(pdm_create(&c, &dec.d), PDM_OK);
    // 1001 bytes are 8008 bits, or 20 blocks of 384 with 328 bits left over. The feed therefore
    // leaves both filter history and pending bits behind.
    feed_in_pieces(dec.d, c, bytes.substr(0, 1001), {}, {1001});  // leaves filter state and pending bits
    // After reset, the full input must give exactly what a fresh decoder gives, so neither the
    // history nor the 328 pending bits may survive.
    ASSERT_EQ(pdm_reset(dec.d), PDM_OK);
    EXPECT_TRUE(same_bits(feed_in_pieces(dec.d, c, bytes, {}, {bytes.size()}), decode_whole(c, bytes, {})));
}

// Each bad field value is refused with its code, and the output decoder is set to null.
TEST(Capi, BadConfigurationsAreRefusedWithTheirCode) {
    struct bad_case {
        int pdm_config::*field;
        int value;
        int error;
    };
    // Chain values that are not recognised, here 2 and -1, are reported under the decimation code
    // along with the bad decimations.
    for (const bad_case b : {bad_case{&pdm_config::channels, 0, PDM_ERROR_CHANNELS},
                             bad_case{&pdm_config::channels, 65, PDM_ERROR_CHANNELS},
                             bad_case{&pdm_config::input, 3, PDM_ERROR_INPUT},
                             bad_case{&pdm_config::input, -1, PDM_ERROR_INPUT},
                             bad_case{&pdm_config::interleave, 2, PDM_ERROR_INTERLEAVE},
                             bad_case{&pdm_config::decimation, 14, PDM_ERROR_DECIMATION},
                             bad_case{&pdm_config::decimation, 130, PDM_ERROR_DECIMATION},
                             bad_case{&pdm_config::decimation, 63, PDM_ERROR_DECIMATION},
                             bad_case{&pdm_config::chain, 2, PDM_ERROR_DECIMATION},
                             bad_case{&pdm_config::chain, -1, PDM_ERROR_DECIMATION},
                             bad_case{&pdm_config::decimation, 18, PDM_ERROR_DECIMATION}}) {
        pdm_config c = make_config();
        c.*b.field = b.value;
        // 18 is tried on the flat chain, so the refusal comes from that chain's rule.
        if (b.value == 18) c.chain = PDM_CHAIN_FLAT;  // 18 is no multiple of 4
        pdm_decoder* d = reinterpret_cast<pdm_decoder*>(&c);  // must be overwritten with null
        EXPECT_EQ(pdm_create(&c, &d), b.error) << b.value;
        EXPECT_EQ(d, nullptr);
    }
    // Gains that are not finite, or far out of range in either direction, are refused with
    // PDM_ERROR_GAIN.
    for (double gain : {std::nan(""), std::numeric_limits<double>::infinity(), 1e6, -1e6}) {
        pdm_config c = make_config();
        c.gain_db = gain;
        pdm_decoder* d = nullptr;
        EXPECT_EQ(pdm_create(&c, &d), PDM_ERROR_GAIN) << gain;
        EXPECT_EQ(d, nullptr);
    }
    pdm_config c = make_config();
    pdm_decoder* d = nullptr;
    // Either pointer being null is refused before anything else is checked.
    EXPECT_EQ(pdm_create(nullptr, &d), PDM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(pdm_create(&c, nullptr), PDM_ERROR_NULL_ARGUMENT);
}

// Each refused feed leaves the stream where it was. A final whole decode must still equal a fresh
// decoder's output.
TEST(Capi, BadFeedsAreRefusedAndConsumeNothing) {
    std::mt19937 rng(5);
    const std::string bytes = bit_streams::as_bytes(bit_streams::random_bits(rng, 384 * 10));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t word = 0;
    const pdm_config c = make_config();
    decoder_ptr dec;
    ASSERT_EQ(pdm_create(&c, &dec.d), PDM_OK);
    // Room for all of bytes in one call, so room - 1 is exactly one frame short.
    const size_t room = pdm_max_frames(dec.d, bytes.size());
    ASSERT_GT(room, 0u);
    std::vector<float> frames(room);
    size_t got = 99;

    // The output check happens before anything is consumed, and `got` is set to 0.
    EXPECT_EQ(pdm_feed_bytes(dec.d, data, bytes.size(), frames.data(), room - 1, &got), PDM_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(got, 0u);
    // A null frame buffer counts as too small when room is not 0.
    EXPECT_EQ(pdm_feed_bytes(dec.d, data, bytes.size(), nullptr, room, &got), PDM_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(pdm_feed_bytes(dec.d, nullptr, 1, frames.data(), room, &got), PDM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(pdm_feed_bytes(dec.d, data, 1, frames.data(), room, nullptr), PDM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(pdm_feed_bytes(nullptr, data, 1, frames.data(), room, &got), PDM_ERROR_NULL_ARGUMENT);
    // A decoder made for bytes refuses word feeds with its own code; the mirror case is at the end
    // of this test.
    EXPECT_EQ(pdm_feed_words(dec.d, &word, 1, frames.data(), room, &got), PDM_ERROR_WRONG_FEED);
    // An empty feed with null pointers and no room is accepted and produces nothing.
    EXPECT_EQ(pdm_feed_bytes(dec.d, nullptr, 0, nullptr, 0, &got), PDM_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(pdm_reset(nullptr), PDM_ERROR_NULL_ARGUMENT);
    // Queries on a null decoder answer 0 rather than an error code.
    EXPECT_EQ(pdm_max_frames(nullptr, 100), 0u);
    EXPECT_EQ(pdm_channels(nullptr), 0);
    pdm_destroy(nullptr);

    // None of the refused calls moved the stream on.
    EXPECT_TRUE(same_bits(feed_in_pieces(dec.d, c, bytes, {}, {bytes.size()}), decode_whole(c, bytes, {})));

    // A word decoder refuses byte feeds, even of 4 bytes that would make one word.
    pdm_config w = make_config(1, PDM_INPUT_WORDS);
    decoder_ptr word_dec;
    ASSERT_EQ(pdm_create(&w, &word_dec.d), PDM_OK);
    EXPECT_EQ(pdm_feed_bytes(word_dec.d, data, 4, frames.data(), room, &got), PDM_ERROR_WRONG_FEED);
}

// pdm_max_frames: 3 * floor((3D + 8 + 8 * ceil(bytes / channels)) / 3D),
// by hand at shares that round up to the next block.
TEST(Capi, MaxFramesIsTheStatedBound) {
    // Worked example for the first case, {1, 64, 23}: 3D is 192, the share is 23 bytes or 184
    // bits, (192 + 8 + 184) / 192 = 2 blocks, and 3 frames a block gives 6. For SIZE_MAX with D =
    // 16, (48 + 8 + 8 * (2^64 - 1)) / 48 floors to 3074457345618258603 blocks, or
    // 9223372036854775809 frames. This value is larger than SIZE_MAX / 2.
    struct bound_case {
        int channels, decimation;
        size_t bytes, frames;
    } const cases[] = {
        {1, 64, 23, 6},     // (200 + 184) / 192 = 2 blocks
        {3, 64, 67, 6},     // a share of 23 bytes, rounded up
        {64, 128, 2945, 6}, // 47 each: (392 + 376) / 384 = 2
        {64, 128, 2944, 3}, // 46 each: 760 / 384 = 1
        // SIZE_MAX bytes, where 8 times the share wraps: the bound in exact
        // (arbitrary-precision) arithmetic, for 64- and 32-bit size_t.
        {1, 16, SIZE_MAX, sizeof(size_t) == 8 ? size_t(9223372036854775809ull) : size_t(2147483649u)},
        {1, 128, SIZE_MAX, sizeof(size_t) == 8 ? size_t(1152921504606846978ull) : size_t(268435458u)},
        {3, 64, SIZE_MAX, sizeof(size_t) == 8 ? size_t(768614336404564653ull) : size_t(178956972u)},
        {64, 128, SIZE_MAX, sizeof(size_t) == 8 ? size_t(18014398509481986ull) : size_t(4194306u)},
    };
    // Each case gets a new decoder on the default chain, with only channels and decimation
    // changed.
    for (const bound_case& c : cases) {
        pdm_config config;
        pdm_config_init(&config);
        config.channels = c.channels;
        config.decimation = c.decimation;
        pdm_decoder* dec = nullptr;
        ASSERT_EQ(pdm_create(&config, &dec), PDM_OK);
        EXPECT_EQ(pdm_max_frames(dec, c.bytes), c.frames) << c.channels << " channels, " << c.bytes << " bytes";
        pdm_destroy(dec);
    }
}

// Every code from -12 to 2 has a name that is not empty. An unused code such as 5 falls back to
// the unknown-code text.
TEST(Capi, ErrorNamesAndVersion) {
    for (int code = -12; code <= 2; ++code) {
        ASSERT_NE(pdm_error_name(code), nullptr);
        EXPECT_GT(std::strlen(pdm_error_name(code)), 0u);
    }
    EXPECT_STREQ(pdm_error_name(PDM_ERROR_CHANNELS), "the channel count must be 1 to 64");
    EXPECT_STRNE(pdm_error_name(PDM_ERROR_GAIN), pdm_error_name(PDM_ERROR_DECIMATION));
    EXPECT_STREQ(pdm_error_name(5), "unknown error code");
    EXPECT_STREQ(pdm_version(), PDMDEC_PROJECT_VERSION);
}

// Taps through the C interface, fed in uneven pieces, against the plain
// models: per-bit CIC integers and the straight half-band and DC blocker in
// float; the per-sample integer model in fixed point.
TEST(Capi, TapsMatchThePlainModelsInBothArithmetics) {
    // Each case fixes the input form, the chain settings and, for fixed point, the register
    // widths, rounding and accumulator overflow mode.
    struct tap_case {
        const char* name;
        int channels, input, decimation, invert, highpass, arithmetic;
        int cic_bits, output_bits, rounding, acc_bits, acc_overflow;
    } const cases[] = {
        {"float_mono", 1, PDM_INPUT_LSB_FIRST, 128, 0, 1, PDM_ARITHMETIC_FLOAT, 25, 24, PDM_ROUNDING_HALF_EVEN, 48, 0},
        {"float_stereo_words_d64", 2, PDM_INPUT_WORDS, 64, 0, 0, PDM_ARITHMETIC_FLOAT, 25, 24, 0, 48, 0},
        {"fixed_defaults", 1, PDM_INPUT_MSB_FIRST, 128, 0, 1, PDM_ARITHMETIC_FIXED, 25, 24, PDM_ROUNDING_HALF_EVEN, 48,
         PDM_OVERFLOW_WRAP},
        {"fixed_stereo_16bit_truncate_inverted", 2, PDM_INPUT_LSB_FIRST, 64, 1, 1, PDM_ARITHMETIC_FIXED, 20, 16,
         PDM_ROUNDING_TRUNCATE, 48, PDM_OVERFLOW_WRAP},
        {"fixed_saturating_accumulator", 1, PDM_INPUT_WORDS, 48, 0, 0, PDM_ARITHMETIC_FIXED, 32, 20,
         PDM_ROUNDING_HALF_UP, 30, PDM_OVERFLOW_SATURATE},
    };
    std::mt19937 rng(21);
    for (const tap_case& t : cases) {
        SCOPED_TRACE(t.name);
        pdm_config c = make_config(t.channels, t.input);
        c.decimation = t.decimation;
        c.invert = t.invert;
        c.highpass = t.highpass;
        c.taps = 1;
        c.arithmetic = t.arithmetic;
        c.cic_bits = t.cic_bits;
        c.output_bits = t.output_bits;
        c.rounding = t.rounding;
        c.acc_bits = t.acc_bits;
        c.acc_overflow = t.acc_overflow;
        // Always built in fixed point, because only fixed_model reads it. Float cases take the
        // naive functions below instead.
        pdm::chain_config chain{t.decimation, 0.0, t.invert != 0, t.highpass != 0};
        chain.arith = pdm::arithmetic::fixed;
        chain.fixed.cic_bits = t.cic_bits;
        chain.fixed.output_bits = t.output_bits;
        chain.fixed.round = t.rounding == PDM_ROUNDING_TRUNCATE  ? pdm::rounding::truncate
                            : t.rounding == PDM_ROUNDING_HALF_UP ? pdm::rounding::half_up
                                                                 : pdm::rounding::half_even;
        chain.fixed.acc_bits = t.acc_bits;
        chain.fixed.acc_saturate = t.acc_overflow == PDM_OVERFLOW_SATURATE;

        // A block is 3 * D input bits per channel, which makes three output frames.
        const size_t block = 3 * static_cast<size_t>(t.decimation);
        std::vector<bits_t> channels;
        std::vector<std::vector<int32_t>> cic, output;
        std::vector<std::vector<float>> halfband, dc;
        for (int ch = 0; ch < t.channels; ++ch) {
            // Full-scale runs make the narrow registers overflow and saturate.
            channels.push_back(bit_streams::random_bits(rng, block * 24 + 40, 4 * block));
            bits_t whole = channels.back();
            // The models see only whole blocks; the 40 extra bits produce no frames.
            whole.resize(whole.size() / block * block);
            if (t.arithmetic == PDM_ARITHMETIC_FIXED) {
                const fixed_model::model_out m = fixed_model::model(whole, chain);
                cic.push_back(m.cic);
                halfband.emplace_back(m.halfband.begin(), m.halfband.end());
                dc.emplace_back(m.dc.begin(), m.dc.end());
                output.push_back(m.dc);
            } else {
                // The CIC of the float path decimates by D / 2 and produces two integers per
                // output sample. The half-band then halves the rate again.
                const size_t r = static_cast<size_t>(t.decimation / 2);
                naive::variant v;
                v.decimation = static_cast<size_t>(t.decimation);
                cic.push_back(naive::cic5_values(whole, r));
                halfband.push_back(naive::halfband(naive::cic5(whole, r)));
                // The DC stage is skipped when highpass is off. The pole comes from the variant
                // with this decimation.
                dc.push_back(t.highpass != 0 ? naive::dc_block(halfband.back(), v.pole()) : halfband.back());
                v.highpass = t.highpass != 0;
                output.emplace_back();
                for (float y : naive::decode_variant(whole, v))
                    output.back().push_back(static_cast<int32_t>(naive::to_line_value(y)));
            }
        }
        // As integers: the fixed-point values are integers already; the
        // float ones truncated toward zero, as pdmdec prints them.
        std::vector<int32_t> want_cic, want_ints;
        std::vector<float> want_halfband, want_dc;
        // For each frame and channel: two CIC integers, then the half-band and DC floats, then
        // three integers. Those are the half-band and DC values as line values, plus the chain's
        // output.
        for (size_t f = 0; f < dc[0].size(); ++f)
            for (int ch = 0; ch < t.channels; ++ch) {
                const auto k = static_cast<size_t>(ch);
                want_cic.insert(want_cic.end(), {cic[k][2 * f], cic[k][2 * f + 1]});
                want_halfband.push_back(halfband[k][f]);
                want_dc.push_back(dc[k][f]);
                want_ints.insert(want_ints.end(), {static_cast<int32_t>(naive::to_line_value(halfband[k][f])),
                                                   static_cast<int32_t>(naive::to_line_value(dc[k][f])), output[k][f]});
            }

        const bits_t stream = bit_streams::interleave_channels(channels, 1);
        const std::string bytes = bit_streams::as_bytes(stream, t.input == PDM_INPUT_MSB_FIRST);
        const std::vector<uint32_t> words = as_words(stream);
        const bool by_word = t.input == PDM_INPUT_WORDS;
        decoder_ptr dec;
        ASSERT_EQ(pdm_create(&c, &dec.d), PDM_OK);
        std::vector<int32_t> got_cic, got_ints;
        std::vector<float> got_halfband, got_dc, frames;
        const size_t total = by_word ? words.size() : bytes.size();
        // Pieces of 1, 5, 61, 3 and 200 units, cycled, so taps are read after feeds that end
        // inside a block.
        const size_t pieces[] = {1, 5, 61, 3, 200};
        for (size_t at = 0, k = 0; at < total; ++k) {
            const size_t n = std::min(pieces[k % 5], total - at);
            // Room is counted in bytes, so a piece of words asks for 4 * n.
            const size_t room = pdm_max_frames(dec.d, by_word ? 4 * n : n);
            const size_t values = room * static_cast<size_t>(t.channels);
            frames.resize(values);
            // `tapped` is preset so that a call which does not write it fails the equality with
            // `got`.
            size_t got = 0, tapped = 99;
            ASSERT_EQ(by_word ? pdm_feed_words(dec.d, words.data() + at, n, frames.data(), room, &got)
                              : pdm_feed_bytes(dec.d, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                                               frames.data(), room, &got),
                      PDM_OK);
            std::vector<int32_t> tc(2 * values);
            std::vector<float> th(values), td(values);
            // Taps cover only the last feed, one set per frame it produced.
            ASSERT_EQ(pdm_taps(dec.d, tc.data(), th.data(), td.data(), room, &tapped), PDM_OK);
            ASSERT_EQ(tapped, got);
            std::vector<int32_t> ic(2 * values), ih(values), id(values), io(values);
            ASSERT_EQ(pdm_taps_int32(dec.d, ic.data(), ih.data(), id.data(), io.data(), room, &tapped), PDM_OK);
            ASSERT_EQ(tapped, got);
            // Both tap calls must report the same CIC integers.
            EXPECT_EQ(ic, tc);
            const auto v = static_cast<long>(got) * t.channels;
            // For each value, the half-band, DC and output integers are stored together, in the
            // same order as want_ints.
            for (size_t i = 0; i < static_cast<size_t>(v); ++i) got_ints.insert(got_ints.end(), {ih[i], id[i], io[i]});
            got_cic.insert(got_cic.end(), tc.begin(), tc.begin() + 2 * v);
            got_halfband.insert(got_halfband.end(), th.begin(), th.begin() + v);
            got_dc.insert(got_dc.end(), td.begin(), td.begin() + v);
            at += n;
        }
        EXPECT_EQ(got_cic, want_cic);
        EXPECT_TRUE(same_bits(got_halfband, want_halfband));
        EXPECT_TRUE(same_bits(got_dc, want_dc));
        EXPECT_EQ(got_ints, want_ints);
    }
}

// Tap calls check their arguments. A decoder without taps refuses them, and each fixed-point field
// has its own range check.
TEST(Capi, TapCallsAndFixedPointConfigurationsAreChecked) {
    std::mt19937 rng(9);
    const std::string bytes = bit_streams::as_bytes(bit_streams::random_bits(rng, 384 * 4));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    pdm_config c = make_config();
    c.taps = 1;
    decoder_ptr dec;
    ASSERT_EQ(pdm_create(&c, &dec.d), PDM_OK);
    std::vector<float> frames(pdm_max_frames(dec.d, bytes.size())), halfband(frames.size());
    size_t got = 0, tapped = 99;
    // Before any feed there are no taps, so null buffers with no room are accepted and 0 is
    // reported.
    EXPECT_EQ(pdm_taps(dec.d, nullptr, nullptr, nullptr, 0, &tapped), PDM_OK);  // nothing fed yet
    EXPECT_EQ(tapped, 0u);
    ASSERT_EQ(pdm_feed_bytes(dec.d, data, bytes.size(), frames.data(), frames.size(), &got), PDM_OK);
    // 384 * 4 bits make 4 blocks of 3 frames each.
    ASSERT_EQ(got, 12u);
    // Room for one frame less than the last feed gave is refused, and `tapped` is set to 0.
    EXPECT_EQ(pdm_taps(dec.d, nullptr, halfband.data(), nullptr, got - 1, &tapped), PDM_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(tapped, 0u);
    EXPECT_EQ(pdm_taps(dec.d, nullptr, halfband.data(), nullptr, got, nullptr), PDM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(pdm_taps(nullptr, nullptr, halfband.data(), nullptr, got, &tapped), PDM_ERROR_NULL_ARGUMENT);
    // A refused feed leaves the last feed's taps; an empty one has none.
    EXPECT_EQ(pdm_feed_bytes(dec.d, data, 1, nullptr, 0, &got), PDM_ERROR_OUTPUT_TOO_SMALL);
    // The refused feed above must not replace the 12 taps of the last good feed.
    EXPECT_EQ(pdm_taps(dec.d, nullptr, halfband.data(), nullptr, 12, &tapped), PDM_OK);
    EXPECT_EQ(tapped, 12u);
    // An empty feed is still a feed: afterwards the decoder reports no taps.
    EXPECT_EQ(pdm_feed_bytes(dec.d, data, 0, nullptr, 0, &got), PDM_OK);
    EXPECT_EQ(pdm_taps(dec.d, nullptr, halfband.data(), nullptr, 12, &tapped), PDM_OK);
    EXPECT_EQ(tapped, 0u);

    decoder_ptr plain;
    const pdm_config p = make_config();
    ASSERT_EQ(pdm_create(&p, &plain.d), PDM_OK);
    // A decoder created without taps refuses both tap calls with PDM_ERROR_NO_TAPS.
    EXPECT_EQ(pdm_taps(plain.d, nullptr, halfband.data(), nullptr, 12, &tapped), PDM_ERROR_NO_TAPS);
    EXPECT_EQ(pdm_taps_int32(plain.d, nullptr, nullptr, nullptr, nullptr, 12, &tapped), PDM_ERROR_NO_TAPS);

    struct bad_case {
        int pdm_config::*field;
        int value;
        int error;
    };
    // With fixed point on, each bad width, mode or fraction bit count gives PDM_ERROR_FIXED_POINT.
    // A bad decimation keeps its own code.
    for (const bad_case b : {bad_case{&pdm_config::arithmetic, 2, PDM_ERROR_FIXED_POINT},
                             bad_case{&pdm_config::rounding, 3, PDM_ERROR_FIXED_POINT},
                             bad_case{&pdm_config::acc_overflow, -1, PDM_ERROR_FIXED_POINT},
                             bad_case{&pdm_config::cic_bits, 7, PDM_ERROR_FIXED_POINT},
                             bad_case{&pdm_config::coeff_bits, 25, PDM_ERROR_FIXED_POINT},
                             bad_case{&pdm_config::acc_bits, 64, PDM_ERROR_FIXED_POINT},
                             bad_case{&pdm_config::output_bits, 25, PDM_ERROR_FIXED_POINT},
                             bad_case{&pdm_config::dc_fraction_bits, 17, PDM_ERROR_FIXED_POINT},
                             bad_case{&pdm_config::decimation, 130, PDM_ERROR_DECIMATION}}) {
        pdm_config f = make_config();
        f.arithmetic = PDM_ARITHMETIC_FIXED;
        f.*b.field = b.value;
        pdm_decoder* d = nullptr;
        EXPECT_EQ(pdm_create(&f, &d), b.error) << b.value;
        EXPECT_EQ(d, nullptr);
    }
    pdm_config f = make_config();
    f.arithmetic = PDM_ARITHMETIC_FIXED;
    f.gain_db = 6.0;  // the fixed-point chain has no gain stage
    pdm_decoder* d = nullptr;
    EXPECT_EQ(pdm_create(&f, &d), PDM_ERROR_GAIN);
    // The widths are read in fixed point only.
    pdm_config w = make_config();
    // In float arithmetic a width of 99 is never read, so creation succeeds.
    w.output_bits = 99;
    ASSERT_EQ(pdm_create(&w, &d), PDM_OK);
    pdm_destroy(d);
}

// Truncation toward zero and clamping, as pdmdec's text output.
// The flat chain's taps through the C interface: four CIC integers and four
// filter values a frame, as the library's chain gives them.
TEST(Capi, FlatChainTapsCarryItsStages) {
    // 48 * 3 * 30 bits make 30 blocks of 144 bits, the block size for decimation 48.
    std::mt19937 rng(40);
    const std::vector<uint32_t> words = as_words(bit_streams::random_bits(rng, 48 * 3 * 30));
    pdm_config c = make_config(1, PDM_INPUT_WORDS);
    c.decimation = 48;
    c.chain = PDM_CHAIN_FLAT;
    c.taps = 1;
    decoder_ptr dec;
    ASSERT_EQ(pdm_create(&c, &dec.d), PDM_OK);
    int cic_count = 0, filter_count = 0;
    // The flat chain reports four CIC values and four filter values per frame, where the default
    // chain has two and one.
    ASSERT_EQ(pdm_tap_counts(dec.d, &cic_count, &filter_count), PDM_OK);
    EXPECT_EQ(cic_count, 4);
    EXPECT_EQ(filter_count, 4);
    EXPECT_EQ(pdm_tap_counts(nullptr, &cic_count, nullptr), PDM_ERROR_NULL_ARGUMENT);
    // Words are counted as 4 bytes each for the bound.
    const size_t room = pdm_max_frames(dec.d, 4 * words.size());
    std::vector<float> frames(room);
    size_t got = 0, tapped = 0;
    ASSERT_EQ(pdm_feed_words(dec.d, words.data(), words.size(), frames.data(), room, &got), PDM_OK);
    // Tap buffers are sized by the reported counts: four integers and four floats per frame, plus
    // one DC value.
    std::vector<int32_t> cic(4 * got);
    std::vector<float> filters(4 * got), dc(got);
    ASSERT_EQ(pdm_taps(dec.d, cic.data(), filters.data(), dc.data(), got, &tapped), PDM_OK);
    ASSERT_EQ(tapped, got);

    pdm::chain_config chain(48);
    chain.chain = pdm::chain_kind::flat;
    std::vector<int32_t> want_cic(4 * got);
    std::vector<float> want_filters(4 * got), want_dc(got), want_out(got);
    pdm::chain_state state{};
    // The chain is given got / 3 blocks, so its taps and output cover exactly the frames the
    // decoder produced.
    pdm::chain_decode_taps(state, chain, words.data(), want_out.data(),
                           pdm::chain_taps{want_cic.data(), want_filters.data(), want_dc.data()},
                           static_cast<int32_t>(got / 3));
    EXPECT_EQ(cic, want_cic);
    EXPECT_TRUE(same_bits(filters, want_filters));
    EXPECT_TRUE(same_bits(dc, want_dc));
    frames.resize(got);
    EXPECT_TRUE(same_bits(frames, want_out));
}

TEST(Capi, ToInt32TruncatesAndClamps) {
    // 2147483520 is the largest float below 2^31 and must pass through unchanged. 2^31 and
    // anything above it clamp to INT32_MAX, and -2^31 is exact. Fractions such as ±1.9 go toward
    // zero.
    const std::vector<float> in = {0.0f, 1.9f, -1.9f, 2147483520.0f, 2147483648.0f, 3e9f, -2147483648.0f, -3e9f};
    const std::vector<int32_t> expected = {0, 1, -1, 2147483520, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    // Prefilled with 7, so any element the call failed to write would show in the comparison.
    std::vector<int32_t> out(in.size(), 7);
    pdm_to_int32(in.data(), out.data(), in.size());
    EXPECT_EQ(out, expected);
    pdm_to_int32(nullptr, out.data(), 3);  // no crash
}

}  // namespace
