// Decoding one long stream on several threads, with the same frames as one
// stream_decoder fed all of it.
//
// The stream is cut into segments that a segment_source reads independently
// (a file's byte ranges, say). Threads take segments in turn; each runs a
// fresh chain from a block boundary a little before the first block it keeps.
// The CIC and the half-band filter have finite memory (a CIC output depends
// only on the last 5*R bits, a half-band output on the last 31 CIC outputs),
// so after that warm-up their outputs equal those of one chain over the
// whole stream, to the bit. The DC blocker remembers everything: each
// segment runs it from a guessed state, and the thread that hands frames on
// in stream order redoes a segment's first frames from the true state until
// the true state equals the guessed one, bit for bit (on a signal, within a
// few thousand frames); from there on the guessed outputs are the true ones.
// The fixed-point chain's integer DC blocker goes the same way: a
// difference under 64 in its register can stay for good in a long exact
// silence, and then the thread in order redoes the whole segment, as it
// would without the guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/channel_layout.hpp"
#include "engine/channel_split.hpp"
#include "filters/chain.hpp"

namespace pdm {

// A stream that can be read a segment at a time, in any order and from
// several threads at once (each thread asks for a different segment).
class segment_source {
public:
    virtual ~segment_source() = default;
    virtual size_t segment_count() const = 0;
    // Reads segment k: its bits, packed 32 to a word (its bit j is bit j % 32
    // of words[j / 32]), into `words`, resized as needed; sets `bits` to how
    // many there are. Sets `last` when the stream ends inside this segment
    // (later segments are then never read). Returns false when the segment
    // could not be read to its end; `words` and `bits` then hold what was
    // read before the failure, which is decoded as the stream's end, and the
    // source keeps why.
    virtual bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) = 0;
};

struct parallel_result {
    bool ok = false;              // every segment read and every sink call accepted
    bool sink_failed = false;     // the sink refused frames (a write failed)
    uint64_t bits = 0;            // bits of the stream, up to its end or up to a failure
    size_t failed_segment = 0;    // the segment whose read failed, when !ok && !sink_failed
    size_t last_segment = 0;      // the segment in which the stream ended
    int threads = 0;              // the threads that ran: fewer than asked when the system had no more
    int threads_asked = 0;        // the threads it would have run on: those asked, or 1 for a chain decoded in order
    bool out_of_memory = false;   // stopped because memory ran out (frames may have reached the sink)
};

// Receives the frames in stream order, channel-interleaved, as
// stream_decoder gives them; returns false to stop.
using frame_sink = std::function<bool(const float* frames, size_t count)>;

// Decodes the whole source on `threads` threads (1 or more), the calling
// thread among them (as many as the system starts: at least the calling one), for `channels` channels interleaved by `mode`, and hands
// the frames to sink on the calling thread. Memory: a few segments per
// thread, each segment's bits and frames, whatever the stream's length.
parallel_result decode_in_parallel(segment_source& source, int channels, interleave mode,
                                   const chain_config& config, int threads, const frame_sink& sink);
// The same for the layout's chosen channels: frames as stream_decoder(layout)
// gives them.
parallel_result decode_in_parallel(segment_source& source, const channel_layout& layout, const chain_config& config,
                                   int threads, const frame_sink& sink);

// Blocks of each channel that a segment's chain decodes before the first
// block it keeps, and that its segment's start is rounded down to.
int parallel_warmup_blocks();
// The same for a chain: the flat chain's filters reach further back.
int parallel_warmup_blocks(const chain_config& config);

}  // namespace pdm
