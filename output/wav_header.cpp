#include "output/wav_header.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace pdm::io {

bool wav_is_extensible(const wav_layout& layout) { return layout.channels > 2; }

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
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
};

// sox reads one more extension size after an extensible chunk whose
// sub-format is not PCM, and warns when the chunk ends there: such a chunk
// says its extension is 24 bytes, the last two zero.
uint32_t extension_size(const wav_layout& l) { return l.is_float ? 24 : 22; }

uint32_t fmt_size(const wav_layout& l) {
    return wav_is_extensible(l) ? 18 + extension_size(l) : l.is_float ? 18 : 16;
}

constexpr uint16_t format_pcm = 1, format_float = 3, format_extensible = 0xFFFE;
// The GUID that follows the format code in an extensible chunk's sub-format:
// xxxxxxxx-0000-0010-8000-00AA00389B71, as its bytes are stored.
constexpr unsigned char guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Every format but plain PCM carries the frame count in a fact chunk.
bool has_fact(const wav_layout& l) { return l.is_float || wav_is_extensible(l); }

uint64_t header_size(const wav_layout& l) {
    return 12 + (l.rf64_room ? 8 + ds64_size : 0) + 8 + fmt_size(l) + (has_fact(l) ? 12 : 0) + 8;
}

// What the RIFF chunk's size field counts: everything after it.
uint64_t riff_size(const wav_layout& l, uint64_t data_bytes) {
    return header_size(l) - 8 + data_bytes + (data_bytes & 1);
}

}  // namespace

bool fits_plain_wav(const wav_layout& layout, uint64_t data_bytes) {
    return riff_size(layout, data_bytes) <= max32;
}

namespace {

// The header with the sizes given; the fact chunk's frame count follows the
// data size.
std::vector<unsigned char> header_with(const wav_layout& l, bool rf64, uint64_t riff, uint64_t data_bytes,
                                       uint64_t frames) {
    const auto block_align = static_cast<uint32_t>(l.channels * (l.bits / 8));
    little_endian h;
    h.tag(rf64 ? "RF64" : "RIFF");
    h.u32(rf64 ? max32 : riff);
    h.tag("WAVE");
    if (l.rf64_room) {
        h.tag(rf64 ? "ds64" : "JUNK");
        h.u32(ds64_size);
        h.u64(rf64 ? riff : 0);
        h.u64(rf64 ? data_bytes : 0);
        h.u64(rf64 ? frames : 0);
        h.u32(0);
    }
    const bool extensible = wav_is_extensible(l);
    const uint16_t format = l.is_float ? format_float : format_pcm;
    h.tag("fmt ");
    h.u32(fmt_size(l));
    h.u16(extensible ? format_extensible : format);
    h.u16(static_cast<uint32_t>(l.channels));
    h.u32(static_cast<uint32_t>(l.sample_rate));
    h.u32(static_cast<uint64_t>(l.sample_rate) * block_align);
    h.u16(block_align);
    h.u16(static_cast<uint32_t>(l.bits));
    if (extensible) {
        h.u16(extension_size(l));
        h.u16(static_cast<uint32_t>(l.bits));  // valid bits: all of them
        h.u32(0);   // the channel mask: no speaker positions
        h.u16(format);
        h.bytes.insert(h.bytes.end(), std::begin(guid_tail), std::end(guid_tail));
        if (l.is_float) h.u16(0);
    } else if (l.is_float) {
        h.u16(0);  // no extension; readers expect the field for every format but integers
    }
    if (has_fact(l)) {
        h.tag("fact");
        h.u32(4);
        h.u32(rf64 ? max32 : std::min(frames, max32));
    }
    h.tag("data");
    h.u32(rf64 ? max32 : data_bytes);
    return h.bytes;
}

}  // namespace

std::vector<unsigned char> wav_header(const wav_layout& l, uint64_t data_bytes) {
    const auto block_align = static_cast<uint64_t>(l.channels * (l.bits / 8));
    return header_with(l, !fits_plain_wav(l, data_bytes), riff_size(l, data_bytes), data_bytes,
                       data_bytes / block_align);
}

std::vector<unsigned char> wav_stream_header(const wav_layout& layout) {
    wav_layout l = layout;
    l.rf64_room = false;
    return header_with(l, false, max32, max32, max32);
}

}  // namespace pdm::io
