// The C interface over pdm::stream_decoder: checks every argument, maps the
// configuration, and keeps every exception inside.
#include "pdmdec/pdm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <vector>

#include "engine/stream_decoder.hpp"
#include "filters/chain.hpp"

// The handle the C caller holds. The input kind fixed at creation decides which feed function is
// accepted and, for bytes, the bit order.
struct pdm_decoder {
    pdm::stream_decoder engine;
    int input;
    bool taps;
    // Set to 0 by an empty feed, by pdm_reset, and when the copy below cannot be made.
    size_t tap_frames = 0;      // frames of the last successful feed
    std::vector<float> output;  // with taps, that feed's frames, for pdm_taps_int32
};

namespace {

// Validates the C struct and fills chain. The decimation and chain kind are checked with gain 0
// first, so a bad decimation reports PDM_ERROR_DECIMATION even when the gain is bad too. A
// decimation of 17 with a NaN gain therefore gives PDM_ERROR_DECIMATION.
int check_config(const pdm_config& c, pdm::chain_config& chain) {
    if (c.channels < 1 || c.channels > pdm::stream_decoder::max_channels) return PDM_ERROR_CHANNELS;
    if (c.input != PDM_INPUT_LSB_FIRST && c.input != PDM_INPUT_MSB_FIRST && c.input != PDM_INPUT_WORDS)
        return PDM_ERROR_INPUT;
    if (c.interleave != PDM_INTERLEAVE_BIT && c.interleave != PDM_INTERLEAVE_BYTE) return PDM_ERROR_INTERLEAVE;
    if (c.chain != PDM_CHAIN_DEFAULT && c.chain != PDM_CHAIN_FLAT) return PDM_ERROR_DECIMATION;
    chain.chain = c.chain == PDM_CHAIN_FLAT ? pdm::chain_kind::flat : pdm::chain_kind::standard;
    chain.decimation = c.decimation;
    chain.gain_db = c.gain_db;
    chain.invert = c.invert != 0;
    chain.highpass = c.highpass != 0;
    // The chain names one rule; which field broke it is what the caller needs.
    pdm::chain_config floating = chain;
    floating.gain_db = 0.0;
    if (pdm::chain_config_error(floating) != nullptr) return PDM_ERROR_DECIMATION;
    floating.gain_db = c.gain_db;
    if (pdm::chain_config_error(floating) != nullptr) return PDM_ERROR_GAIN;
    // Float arithmetic returns here, so the fixed-point fields are never read for it.
    if (c.arithmetic == PDM_ARITHMETIC_FLOAT) return PDM_OK;
    if (c.arithmetic != PDM_ARITHMETIC_FIXED) return PDM_ERROR_FIXED_POINT;
    // Fixed point takes no gain at all, not even one that is valid in float.
    if (c.gain_db != 0.0) return PDM_ERROR_GAIN;
    if (c.acc_overflow != PDM_OVERFLOW_WRAP && c.acc_overflow != PDM_OVERFLOW_SATURATE) return PDM_ERROR_FIXED_POINT;
    if (c.rounding != PDM_ROUNDING_TRUNCATE && c.rounding != PDM_ROUNDING_HALF_UP &&
        c.rounding != PDM_ROUNDING_HALF_EVEN)
        return PDM_ERROR_FIXED_POINT;
    chain.arith = pdm::arithmetic::fixed;
    chain.fixed.cic_bits = c.cic_bits;
    chain.fixed.coeff_bits = c.coeff_bits;
    chain.fixed.acc_bits = c.acc_bits;
    chain.fixed.acc_saturate = c.acc_overflow == PDM_OVERFLOW_SATURATE;
    chain.fixed.output_bits = c.output_bits;
    chain.fixed.round = c.rounding == PDM_ROUNDING_TRUNCATE  ? pdm::rounding::truncate
                        : c.rounding == PDM_ROUNDING_HALF_UP ? pdm::rounding::half_up
                                                             : pdm::rounding::half_even;
    chain.fixed.dc_fraction_bits = c.dc_fraction_bits;
    // The final check of the whole config catches the width ranges listed in pdm_error_name.
    return pdm::chain_config_error(chain) == nullptr ? PDM_OK : PDM_ERROR_FIXED_POINT;
}

// The stream's layout and the channels decoded; the chosen numbers are
// microphones of a bus word, or channels of the stream.
int array_layout(const pdm_config& c, int word_bits, int byte_order, const int* select, size_t count,
                 pdm::channel_layout& layout) {
    // A word_bits of 0 means a plain stream with no bus word.
    if (word_bits != 0 && word_bits != 8 && word_bits != 16 && word_bits != 32 && word_bits != 64)
        return PDM_ERROR_BUS_WORD;
    if (byte_order != PDM_LITTLE_ENDIAN && byte_order != PDM_BIG_ENDIAN) return PDM_ERROR_BUS_WORD;
    const int channels = c.channels;
    if (word_bits != 0) {
        // A bus word's bits are in place in its bytes, one word a clock.
        if (c.input != PDM_INPUT_LSB_FIRST) return PDM_ERROR_INPUT;
        if (c.interleave != PDM_INTERLEAVE_BIT) return PDM_ERROR_INTERLEAVE;
        // A bus word carries at most one microphone per bit.
        if (channels > word_bits) return PDM_ERROR_CHANNELS;
    }
    if (count > static_cast<size_t>(channels)) return PDM_ERROR_SELECT;  // some channel is out or named twice
    // A copy, because it may be extended below.
    std::vector<int> chosen(select, select + count);
    for (const int k : chosen)
        if (k < 0 || k >= channels) return PDM_ERROR_SELECT;
    if (word_bits == 0) {
        layout = pdm::channel_layout{
            channels, c.interleave == PDM_INTERLEAVE_BIT ? pdm::interleave::bit : pdm::interleave::byte, chosen};
    } else {
        // With fewer channels than word bits and no selection, the first channels are named
        // outright: 4 microphones on an 8-bit word give {0, 1, 2, 3}.
        if (chosen.empty() && channels < word_bits)
            for (int k = 0; k < channels; ++k) chosen.push_back(k);
        layout = pdm::bus_word_layout(
            word_bits, byte_order == PDM_BIG_ENDIAN ? pdm::byte_order::big_endian : pdm::byte_order::little_endian,
            chosen);
    }
    // Any other fault channel_layout_error reports is returned as PDM_ERROR_SELECT.
    return pdm::channel_layout_error(layout).empty() ? PDM_OK : PDM_ERROR_SELECT;
}

// The checks shared by both feed functions; call runs the engine's own feed only once they all
// pass.
template <typename T, typename Feed>
int feed(pdm_decoder* d, int wanted_input, const T* data, size_t count, float* frames, size_t capacity,
         size_t* frames_written, Feed call) {
    // Cleared first, so every error return leaves the caller a count of 0.
    if (frames_written != nullptr) *frames_written = 0;
    if (d == nullptr || frames_written == nullptr || (data == nullptr && count != 0)) return PDM_ERROR_NULL_ARGUMENT;
    // Byte decoders (LSB or MSB first) refuse words, and word decoders refuse bytes.
    if ((d->input == PDM_INPUT_WORDS) != (wanted_input == PDM_INPUT_WORDS)) return PDM_ERROR_WRONG_FEED;
    // An empty feed succeeds, but leaves no taps.
    if (count == 0) {
        d->tap_frames = 0;
        return PDM_OK;
    }
    // A null output counts as no room. It is still accepted when max_frames says the input yields
    // no frames.
    if (frames == nullptr) capacity = 0;
    // The first test keeps count × sizeof(T) from wrapping before the worst-case frame count is
    // asked for.
    if (count > SIZE_MAX / sizeof(T) || capacity < d->engine.max_frames(count * sizeof(T)))
        return PDM_ERROR_OUTPUT_TOO_SMALL;
    *frames_written = call(d->engine, data, count, frames);
    d->tap_frames = *frames_written;
    if (d->taps) {
        try {
            // Frames are interleaved across channels, so the copy holds frames × channels values.
            d->output.assign(frames, frames + *frames_written * static_cast<size_t>(d->engine.channels()));
        } catch (...) {
            d->tap_frames = 0;  // the frames are out; only their copy for pdm_taps_int32 is lost
            d->output.clear();
        }
    }
    return PDM_OK;
}

}  // namespace

// The struct as the first release had it, without the chain: what the first
// versions of pdm_config_init, pdm_create and pdm_create_array read and write.
struct pdm_config_1 {
    // Must match the leading fields of pdm_config, since widened copies it byte for byte.
    int channels, input, interleave, decimation;
    double gain_db;
    int invert, highpass, taps, arithmetic, cic_bits, coeff_bits, acc_bits, acc_overflow, output_bits, rounding,
        dc_fraction_bits;
};
// Guarantees the old fields' space ends before chain, so the memcpy in widened cannot reach it.
static_assert(offsetof(pdm_config, chain) >= sizeof(int) * 15 + sizeof(double));

// Starts from a zeroed pdm_config, copies the old fields over it and adds the default chain.
static pdm_config widened(const pdm_config_1& old) {
    pdm_config c{};
    std::memcpy(&c, &old, sizeof old);
    c.chain = PDM_CHAIN_DEFAULT;
    return c;
}

// The first versions, for binaries built against the struct without the chain.
#undef pdm_config_init
#undef pdm_create
#undef pdm_create_array
extern "C" {
void pdm_config_init(pdm_config_1* config);
int pdm_create(const pdm_config_1* config, pdm_decoder** decoder);
int pdm_create_array(const pdm_config_1* config, int word_bits, int byte_order, const int* select, size_t count,
                     pdm_decoder** decoder);
}

// Fills a full current struct, then copies only the part the old struct has.
void pdm_config_init(pdm_config_1* config) {
    if (config == nullptr) return;
    pdm_config c;
    pdm_config_init_2(&c);
    std::memcpy(config, &c, sizeof *config);
}

int pdm_create(const pdm_config_1* config, pdm_decoder** decoder) {
    return pdm_create_array(config, 0, PDM_LITTLE_ENDIAN, nullptr, 0, decoder);
}

int pdm_create_array(const pdm_config_1* config, int word_bits, int byte_order, const int* select, size_t count,
                     pdm_decoder** decoder) {
    // A null config still nulls the output handle before returning.
    if (config == nullptr) {
        if (decoder != nullptr) *decoder = nullptr;
        return PDM_ERROR_NULL_ARGUMENT;
    }
    // From here on the old struct goes through the same path as the current one.
    const pdm_config c = widened(*config);
    return pdm_create_array_2(&c, word_bits, byte_order, select, count, decoder);
}

extern "C" {

// The defaults are read from a default-constructed chain_config, so C and C++ callers start from
// the same values.
void pdm_config_init_2(pdm_config* config) {
    if (config == nullptr) return;
    const pdm::chain_config chain{};
    const pdm::fixed_point_config& fixed = chain.fixed;
    config->channels = 1;
    config->input = PDM_INPUT_LSB_FIRST;
    config->interleave = PDM_INTERLEAVE_BIT;
    config->decimation = chain.decimation;
    config->gain_db = chain.gain_db;
    config->invert = chain.invert ? 1 : 0;
    config->highpass = chain.highpass ? 1 : 0;
    config->taps = 0;
    config->arithmetic = PDM_ARITHMETIC_FLOAT;
    config->cic_bits = fixed.cic_bits;
    config->coeff_bits = fixed.coeff_bits;
    config->acc_bits = fixed.acc_bits;
    config->acc_overflow = fixed.acc_saturate ? PDM_OVERFLOW_SATURATE : PDM_OVERFLOW_WRAP;
    config->output_bits = fixed.output_bits;
    config->rounding = fixed.round == pdm::rounding::truncate  ? PDM_ROUNDING_TRUNCATE
                       : fixed.round == pdm::rounding::half_up ? PDM_ROUNDING_HALF_UP
                                                               : PDM_ROUNDING_HALF_EVEN;
    config->dc_fraction_bits = fixed.dc_fraction_bits;
    config->chain = PDM_CHAIN_DEFAULT;
}

int pdm_create_2(const pdm_config* config, pdm_decoder** decoder) {
    return pdm_create_array_2(config, 0, PDM_LITTLE_ENDIAN, nullptr, 0, decoder);
}

int pdm_create_array_2(const pdm_config* config, int word_bits, int byte_order, const int* select, size_t count,
                     pdm_decoder** decoder) {
    // Nulled first, so every failure leaves the caller a null handle.
    if (decoder != nullptr) *decoder = nullptr;
    if (config == nullptr || decoder == nullptr || (select == nullptr && count != 0)) return PDM_ERROR_NULL_ARGUMENT;
    pdm::chain_config chain;
    // Checked before the try, as check_config returns codes instead of throwing.
    if (const int error = check_config(*config, chain); error != PDM_OK) return error;
    try {
        pdm::channel_layout layout;
        if (const int error = array_layout(*config, word_bits, byte_order, select, count, layout); error != PDM_OK)
            return error;
        const bool taps = config->taps != 0;
        *decoder = new pdm_decoder{pdm::stream_decoder(layout, chain, taps), config->input, taps, 0, {}};
    } catch (...) {
        // The checks above leave only the allocation to fail.
        return PDM_ERROR_OUT_OF_MEMORY;
    }
    return PDM_OK;
}

// Deleting null does nothing, so a null handle is accepted.
void pdm_destroy(pdm_decoder* decoder) { delete decoder; }

int pdm_reset(pdm_decoder* decoder) {
    if (decoder == nullptr) return PDM_ERROR_NULL_ARGUMENT;
    // Reset also drops the last feed's taps and output copy, so pdm_taps then reports 0 frames.
    decoder->engine.reset();
    decoder->tap_frames = 0;
    decoder->output.clear();
    return PDM_OK;
}

size_t pdm_max_frames(const pdm_decoder* decoder, size_t bytes) {
    // A null handle reports room for 0 frames.
    return decoder == nullptr ? 0 : decoder->engine.max_frames(bytes);
}

int pdm_channels(const pdm_decoder* decoder) { return decoder == nullptr ? 0 : decoder->engine.channels(); }

int pdm_feed_bytes(pdm_decoder* decoder, const uint8_t* bytes, size_t count, float* frames, size_t capacity,
                   size_t* frames_written) {
    // Read before feed checks for null; the fallback only keeps the lambda valid, and feed then
    // returns PDM_ERROR_NULL_ARGUMENT.
    const int input = decoder != nullptr ? decoder->input : PDM_INPUT_LSB_FIRST;
    return feed(decoder, PDM_INPUT_LSB_FIRST, bytes, count, frames, capacity, frames_written,
                [input](pdm::stream_decoder& e, const uint8_t* data, size_t n, float* out) {
                    // MSB-first input is passed on as such; any other byte input is read LSB
                    // first.
                    return e.feed_bytes(data, n,
                                        input == PDM_INPUT_MSB_FIRST ? pdm::bit_order::msb_first
                                                                     : pdm::bit_order::lsb_first,
                                        out);
                });
}

int pdm_feed_words(pdm_decoder* decoder, const uint32_t* words, size_t count, float* frames, size_t capacity,
                   size_t* frames_written) {
    return feed(decoder, PDM_INPUT_WORDS, words, count, frames, capacity, frames_written,
                [](pdm::stream_decoder& e, const uint32_t* data, size_t n, float* out) {
                    return e.feed_words(data, n, out);
                });
}

// Copies the taps of the last feed. Each output pointer may be null to skip that stage.
int pdm_taps(const pdm_decoder* decoder, int32_t* cic, float* halfband, float* dc, size_t capacity,
             size_t* frames) {
    if (frames != nullptr) *frames = 0;
    if (decoder == nullptr || frames == nullptr) return PDM_ERROR_NULL_ARGUMENT;
    if (!decoder->taps) return PDM_ERROR_NO_TAPS;
    const size_t n = decoder->tap_frames;
    // Capacity counts frames, as in the feed functions.
    if (capacity < n) return PDM_ERROR_OUTPUT_TOO_SMALL;
    const size_t values = n * static_cast<size_t>(decoder->engine.channels());
    const pdm::chain_tap_count per = pdm::chain_tap_counts(decoder->engine.config());
    // The CIC stage has per.cic values for each channel of each frame; the filters have
    // per.filters.
    if (cic != nullptr) std::copy_n(decoder->engine.tap_cic(), static_cast<size_t>(per.cic) * values, cic);
    if (halfband != nullptr)
        std::copy_n(decoder->engine.tap_halfband(), static_cast<size_t>(per.filters) * values, halfband);
    if (dc != nullptr) std::copy_n(decoder->engine.tap_dc(), values, dc);
    *frames = n;
    return PDM_OK;
}

int pdm_taps_int32(const pdm_decoder* decoder, int32_t* cic, int32_t* halfband, int32_t* dc, int32_t* output,
                   size_t capacity, size_t* frames) {
    // pdm_taps checks the arguments and copies the CIC taps, which are already int32. The float
    // stages are converted below.
    const int error = pdm_taps(decoder, cic, nullptr, nullptr, capacity, frames);
    if (error != PDM_OK) return error;
    const size_t values = *frames * static_cast<size_t>(decoder->engine.channels());
    const pdm::chain_config& config = decoder->engine.config();
    const bool fixed = config.arith == pdm::arithmetic::fixed;
    // In fixed point every value is an exact integer of at most 24 bits.
    const auto to_int = [fixed](float v) { return fixed ? static_cast<int32_t>(v) : pdm::sample_to_int32(v); };
    const auto filters = values * static_cast<size_t>(pdm::chain_tap_counts(config).filters);
    if (halfband != nullptr)
        for (size_t i = 0; i < filters; ++i) halfband[i] = to_int(decoder->engine.tap_halfband()[i]);
    if (dc != nullptr)
        for (size_t i = 0; i < values; ++i) dc[i] = to_int(decoder->engine.tap_dc()[i]);
    if (output != nullptr) {
        // With output_bits 24 the unit is 2^-7, so a stored 2^30 becomes 8388608.
        const float unit = fixed ? std::ldexp(1.0f, config.fixed.output_bits - 31) : 1.0f;
        for (size_t i = 0; i < values; ++i) output[i] = to_int(decoder->output[i] * unit);
    }
    return PDM_OK;
}

// Null pointers for either count are skipped.
int pdm_tap_counts(const pdm_decoder* decoder, int* cic, int* filters) {
    if (decoder == nullptr) return PDM_ERROR_NULL_ARGUMENT;
    const pdm::chain_tap_count per = pdm::chain_tap_counts(decoder->engine.config());
    if (cic != nullptr) *cic = per.cic;
    if (filters != nullptr) *filters = per.filters;
    return PDM_OK;
}

void pdm_to_int32(const float* in, int32_t* out, size_t count) {
    // A null array writes nothing.
    if (in == nullptr || out == nullptr) return;
    for (size_t i = 0; i < count; ++i) out[i] = pdm::sample_to_int32(in[i]);
}

const char* pdm_version(void) { return PDMDEC_VERSION; }

// Returns a static string for each code, and one text for any unknown code.
const char* pdm_error_name(int error) {
    switch (error) {
        case PDM_OK: return "no error";
        case PDM_ERROR_NULL_ARGUMENT: return "a required pointer is null";
        case PDM_ERROR_CHANNELS: return "the channel count must be 1 to 64";
        case PDM_ERROR_INPUT: return "the input must be PDM_INPUT_LSB_FIRST, PDM_INPUT_MSB_FIRST or PDM_INPUT_WORDS";
        case PDM_ERROR_INTERLEAVE: return "the interleave must be PDM_INTERLEAVE_BIT or PDM_INTERLEAVE_BYTE";
        case PDM_ERROR_DECIMATION: return "the decimation must be even and 16 to 128";
        case PDM_ERROR_GAIN: return "the gain must be a finite number of dB with a finite, non-zero factor";
        case PDM_ERROR_OUTPUT_TOO_SMALL: return "the output has less room than pdm_max_frames asks for";
        case PDM_ERROR_WRONG_FEED: return "bytes fed to a word decoder, or words to a byte decoder";
        case PDM_ERROR_OUT_OF_MEMORY: return "out of memory";
        case PDM_ERROR_FIXED_POINT:
            return "the arithmetic, a fixed-point width (CIC 8..32, coefficients 4..24, accumulator 16..63, output "
                   "8..24, DC fraction 0..16), the overflow or the rounding rule is out of its range";
        case PDM_ERROR_NO_TAPS: return "the decoder was made without taps";
        case PDM_ERROR_BUS_WORD: return "the bus word must be 0, 8, 16, 32 or 64 bits, its byte order PDM_LITTLE_ENDIAN or PDM_BIG_ENDIAN";
        case PDM_ERROR_SELECT: return "a selected channel is outside the stream, or named twice";
        default: return "unknown error code";
    }
}

}  // extern "C"
