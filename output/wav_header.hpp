// The header of a WAV file, and of its 64-bit form RF64 (EBU Tech 3306) for
// data beyond what 32-bit chunk sizes hold. The header's length depends only
// on the layout, never on the data size, so that it can be written first with
// a size of zero and rewritten in place once the size is known.
#pragma once

#include <cstdint>
#include <vector>

namespace pdm::io {

struct wav_layout {
    int channels = 1;
    int sample_rate = 24000;
    int bits = 24;              // 16, 24 or 32
    bool is_float = false;      // 32-bit IEEE float instead of integers
    bool rf64_room = true;      // a JUNK chunk that becomes the ds64 chunk of RF64
};

// Bytes of the header: RIFF (or RF64), [JUNK or ds64], fmt, [fact], and the
// data chunk's own 8 bytes; the samples follow, then a pad byte when their
// size is odd. Integers get the 16-byte PCM format chunk; floats the 18-byte
// IEEE float one (with its zero-length extension) and a fact chunk. Without
// rf64_room the header is the classic 44 bytes for integers. More than two
// channels take the 40-byte WAVE_FORMAT_EXTENSIBLE chunk instead, whose
// sub-format names PCM or float, with a channel mask of 0 (microphones have
// no speaker positions), and a fact chunk.
std::vector<unsigned char> wav_header(const wav_layout& layout, uint64_t data_bytes);

// The header of a WAV written as a stream, to an output that cannot seek
// back: the RIFF size, the data size and the fact chunk's frame count are all
// 0xFFFFFFFF, the "length unknown" that ffmpeg writes to a pipe, so that a
// reader takes the samples up to the end of the stream. No JUNK chunk: the
// header is never rewritten, so it can never become RF64.
std::vector<unsigned char> wav_stream_header(const wav_layout& layout);

// Whether the layout takes the extensible format chunk: above two channels.
bool wav_is_extensible(const wav_layout& layout);

// Whether data of this size still fits a plain WAV of this layout; larger
// data needs rf64_room.
bool fits_plain_wav(const wav_layout& layout, uint64_t data_bytes);

}  // namespace pdm::io
