/*
 * Builds the bytes of a WAV header for a layout and a data length, as RIFF when the sizes fit in
 * 32 bits and as RF64 otherwise. header_size and riff_size give the byte counts, fits_plain_wav
 * picks the form, and wav_header appends each field through a little-endian byte buffer. With
 * rf64_room set, a 36-byte chunk follows WAVE, JUNK in a plain file and ds64 in RF64, so both
 * forms have the same header length.
 */
#include "io/wav_header.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pdm::io {
namespace {

constexpr uint64_t max32 = std::numeric_limits<uint32_t>::max();
constexpr uint32_t ds64_size = 28;  // RIFF size, data size, sample count, table length 0

class little_endian {
public:
    void tag(const char* four) { bytes.insert(bytes.end(), four, four + 4); }
    void u16(uint32_t v) { put(v, 2); }
    void u32(uint64_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    std::vector<unsigned char> bytes;

private:
    // The low n bytes of v, least significant first.
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
};

uint32_t fmt_size(const wav_layout& l) { return l.is_float ? 18 : 16; }

uint64_t header_size(const wav_layout& l) {
    // Integer PCM without room: 12 + 8 + 16 + 8 = 44 bytes; float with room: 12 + 36 + 8 + 18 + 12
    // + 8 = 94.
    return 12 + (l.rf64_room ? 8 + ds64_size : 0) + 8 + fmt_size(l) + (l.is_float ? 12 : 0) + 8;
}

// What the RIFF chunk's size field counts: everything after it.
uint64_t riff_size(const wav_layout& l, uint64_t data_bytes) {
    // The pad byte of an odd data length is counted, since the chunk is padded to an even size.
    return header_size(l) - 8 + data_bytes + (data_bytes & 1);
}

}  // namespace

bool fits_plain_wav(const wav_layout& layout, uint64_t data_bytes) {
    return riff_size(layout, data_bytes) <= max32;
}

std::vector<unsigned char> wav_header(const wav_layout& l, uint64_t data_bytes) {
    const bool rf64 = !fits_plain_wav(l, data_bytes);
    // Bytes per frame: two channels of 24 bits give 6.
    const auto block_align = static_cast<uint32_t>(l.channels * (l.bits / 8));
    const uint64_t frames = data_bytes / block_align;
    const uint64_t riff = riff_size(l, data_bytes);
    little_endian h;
    h.tag(rf64 ? "RF64" : "RIFF");
    // In RF64 the 32-bit size fields hold 0xFFFFFFFF and ds64 carries the real sizes.
    h.u32(rf64 ? max32 : riff);
    h.tag("WAVE");
    if (l.rf64_room) {
        h.tag(rf64 ? "ds64" : "JUNK");
        h.u32(ds64_size);
        // In a plain file the JUNK chunk keeps the same 28 bytes, zeroed, so a later RF64 header
        // can overwrite it in place.
        h.u64(rf64 ? riff : 0);
        h.u64(rf64 ? data_bytes : 0);
        h.u64(rf64 ? frames : 0);
        h.u32(0);
    }
    h.tag("fmt ");
    h.u32(fmt_size(l));
    h.u16(l.is_float ? 3 : 1);
    h.u16(static_cast<uint32_t>(l.channels));
    h.u32(static_cast<uint32_t>(l.sample_rate));
    h.u32(static_cast<uint64_t>(l.sample_rate) * block_align);
    h.u16(block_align);
    h.u16(static_cast<uint32_t>(l.bits));
    if (l.is_float) {
        h.u16(0);  // no extension; readers expect the field for every format but integers
        h.tag("fact");
        h.u32(4);
        // The fact chunk's frame count, 0xFFFFFFFF in RF64.
        h.u32(rf64 ? max32 : std::min(frames, max32));
    }
    h.tag("data");
    h.u32(rf64 ? max32 : data_bytes);
    return h.bytes;
}

}  // namespace pdm::io
