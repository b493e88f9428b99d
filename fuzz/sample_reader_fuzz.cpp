// pdmcmp's readers under hostile files: whatever the bytes (audio headers
// cut or corrupt, text of any shape), a file opens or is refused with a
// reason, each read hands back whole frames of the file's channels, never
// more than asked, and the frames and the outcome are the same whatever the
// chunk size asked for (a fault at a chunk's or a buffer's edge shows as a
// difference).
//
// Input: byte 0 picks the frames asked for per read, the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/memfd.hpp"
#include "output/sample_file_reader.hpp"

namespace {

struct read_result {
    bool opened = false;
    bool failed = false;  // a read reported trouble
    size_t channels = 0;
    std::vector<double> samples;
};

read_result read_all(const fuzz_files::memfd& file, size_t per_read) {
    file.rewind();
    read_result r;
    std::string error;
    // The reader owns and closes its descriptor; the memfd keeps its own.
    const auto reader = pdm::io::sample_file_reader::open_descriptor(::dup(file.fd()), true, "fuzz", error);
    if (!reader) {
        if (error.empty()) __builtin_trap();
        return r;
    }
    r.opened = true;
    std::vector<double> frames;
    for (;;) {
        if (!reader->read(frames, per_read, error)) {
            if (error.empty()) __builtin_trap();
            r.failed = true;
            break;
        }
        const size_t channels = reader->channels();
        if (frames.empty()) break;
        if (channels == 0 || channels > pdm::io::max_columns || frames.size() % channels != 0 ||
            frames.size() / channels > per_read)
            __builtin_trap();
        if (r.channels != 0 && r.channels != channels) __builtin_trap();
        r.channels = channels;
        r.samples.insert(r.samples.end(), frames.begin(), frames.end());
        if (frames.size() / channels < per_read) break;
    }
    return r;
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]) && !(a[i] != a[i] && b[i] != b[i])) return false;  // NaN equals NaN here
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t per_read = 1 + data[0] % 32;
    static fuzz_files::memfd file;
    file.load(data + 1, size - 1);
    const read_result chunked = read_all(file, per_read);
    const read_result whole = read_all(file, 4096);
    if (chunked.opened != whole.opened || chunked.failed != whole.failed) __builtin_trap();
    if (!chunked.failed) {
        if (chunked.channels != whole.channels || !same(chunked.samples, whole.samples)) __builtin_trap();
    } else {
        // Trouble in a chunk hands back none of it: asked for in smaller
        // chunks, more of the frames before it arrive, and they agree.
        const std::vector<double> head(chunked.samples.begin(),
                                       chunked.samples.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(whole.samples.size(), chunked.samples.size())));
        if (whole.samples.size() > chunked.samples.size() || !same(head, whole.samples)) __builtin_trap();
    }
    return 0;
}
