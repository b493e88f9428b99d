// The C interface over pdm::stream_decoder: checks every argument, maps the
// configuration, and keeps every exception inside.
#include "pdmdec/pdm.h"

#include <cstdint>

#include "engine/stream_decoder.hpp"
#include "filters/chain.hpp"

struct pdm_decoder {
    pdm::stream_decoder engine;
    int input;
};

namespace {

int check_config(const pdm_config& c, pdm::chain_config& chain) {
    if (c.channels < 1 || c.channels > pdm::stream_decoder::max_channels) return PDM_ERROR_CHANNELS;
    if (c.input != PDM_INPUT_LSB_FIRST && c.input != PDM_INPUT_MSB_FIRST && c.input != PDM_INPUT_WORDS)
        return PDM_ERROR_INPUT;
    if (c.interleave != PDM_INTERLEAVE_BIT && c.interleave != PDM_INTERLEAVE_BYTE) return PDM_ERROR_INTERLEAVE;
    chain.decimation = c.decimation;
    chain.gain_db = c.gain_db;
    chain.invert = c.invert != 0;
    chain.highpass = c.highpass != 0;
    if (pdm::chain_config_error(chain) == nullptr) return PDM_OK;
    // The chain names one rule; which field broke it is what the caller needs.
    pdm::chain_config without_gain = chain;
    without_gain.gain_db = 0.0;
    return pdm::chain_config_error(without_gain) != nullptr ? PDM_ERROR_DECIMATION : PDM_ERROR_GAIN;
}

template <typename T, typename Feed>
int feed(pdm_decoder* d, int wanted_input, const T* data, size_t count, float* frames, size_t capacity,
         size_t* frames_written, Feed call) {
    if (frames_written != nullptr) *frames_written = 0;
    if (d == nullptr || frames_written == nullptr || (data == nullptr && count != 0)) return PDM_ERROR_NULL_ARGUMENT;
    if ((d->input == PDM_INPUT_WORDS) != (wanted_input == PDM_INPUT_WORDS)) return PDM_ERROR_WRONG_FEED;
    if (count == 0) return PDM_OK;
    if (frames == nullptr) capacity = 0;
    if (count > SIZE_MAX / sizeof(T) || capacity < d->engine.max_frames(count * sizeof(T)))
        return PDM_ERROR_OUTPUT_TOO_SMALL;
    *frames_written = call(d->engine, data, count, frames);
    return PDM_OK;
}

}  // namespace

extern "C" {

void pdm_config_init(pdm_config* config) {
    if (config == nullptr) return;
    const pdm::chain_config chain{};
    config->channels = 1;
    config->input = PDM_INPUT_LSB_FIRST;
    config->interleave = PDM_INTERLEAVE_BIT;
    config->decimation = chain.decimation;
    config->gain_db = chain.gain_db;
    config->invert = chain.invert ? 1 : 0;
    config->highpass = chain.highpass ? 1 : 0;
}

int pdm_create(const pdm_config* config, pdm_decoder** decoder) {
    if (decoder != nullptr) *decoder = nullptr;
    if (config == nullptr || decoder == nullptr) return PDM_ERROR_NULL_ARGUMENT;
    pdm::chain_config chain;
    if (const int error = check_config(*config, chain); error != PDM_OK) return error;
    const auto mode = config->interleave == PDM_INTERLEAVE_BIT ? pdm::interleave::bit : pdm::interleave::byte;
    try {
        *decoder = new pdm_decoder{pdm::stream_decoder(config->channels, mode, chain), config->input};
    } catch (...) {
        // The checks above leave only the allocation to fail.
        return PDM_ERROR_OUT_OF_MEMORY;
    }
    return PDM_OK;
}

void pdm_destroy(pdm_decoder* decoder) { delete decoder; }

int pdm_reset(pdm_decoder* decoder) {
    if (decoder == nullptr) return PDM_ERROR_NULL_ARGUMENT;
    decoder->engine.reset();
    return PDM_OK;
}

size_t pdm_max_frames(const pdm_decoder* decoder, size_t bytes) {
    return decoder == nullptr ? 0 : decoder->engine.max_frames(bytes);
}

int pdm_channels(const pdm_decoder* decoder) { return decoder == nullptr ? 0 : decoder->engine.channels(); }

int pdm_feed_bytes(pdm_decoder* decoder, const uint8_t* bytes, size_t count, float* frames, size_t capacity,
                   size_t* frames_written) {
    const int input = decoder != nullptr ? decoder->input : PDM_INPUT_LSB_FIRST;
    return feed(decoder, PDM_INPUT_LSB_FIRST, bytes, count, frames, capacity, frames_written,
                [input](pdm::stream_decoder& e, const uint8_t* data, size_t n, float* out) {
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

void pdm_to_int32(const float* in, int32_t* out, size_t count) {
    if (in == nullptr || out == nullptr) return;
    for (size_t i = 0; i < count; ++i) out[i] = pdm::sample_to_int32(in[i]);
}

const char* pdm_version(void) { return PDMDEC_VERSION; }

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
        default: return "unknown error code";
    }
}

}  // extern "C"
