// Packs raw PDM bytes (lsb-first, one channel, or several interleaved byte by
// byte) into a DSF file, so that another 1-bit decoder can read the same
// bits. DSF: a "DSD " chunk, a "fmt " chunk, then a "data" chunk holding
// 4096-byte blocks of each channel in turn, bits lsb-first, the last block
// padded with zero bytes.
//
//   make_dsf IN.raw OUT.dsf [CHANNELS [CLOCK_HZ]]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t block_bytes = 4096;

void put_le(std::vector<unsigned char>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_id(std::vector<unsigned char>& out, const char* id) { out.insert(out.end(), id, id + 4); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_dsf IN.raw OUT.dsf [CHANNELS [CLOCK_HZ]]\n");
        return 2;
    }
    const int channels = argc > 3 ? std::atoi(argv[3]) : 1;
    const long clock = argc > 4 ? std::atol(argv[4]) : 3072000;
    if (channels < 1 || channels > 6 || clock <= 0) {
        std::fprintf(stderr, "make_dsf: DSF holds 1 to 6 channels\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr) {
        std::perror("make_dsf");
        return 1;
    }
    std::fseek(in, 0, SEEK_END);
    const auto in_bytes = static_cast<uint64_t>(std::ftell(in));
    std::fseek(in, 0, SEEK_SET);
    const auto n = static_cast<uint64_t>(channels);
    const uint64_t per_channel = in_bytes / n;
    const uint64_t blocks = (per_channel + block_bytes - 1) / block_bytes;
    const uint64_t data_bytes = blocks * block_bytes * n;
    const uint64_t file_bytes = 28 + 52 + 12 + data_bytes;

    std::vector<unsigned char> head;
    put_id(head, "DSD ");
    put_le(head, 28, 8);
    put_le(head, file_bytes, 8);
    put_le(head, 0, 8);  // no metadata chunk
    put_id(head, "fmt ");
    put_le(head, 52, 8);
    put_le(head, 1, 4);  // format version
    put_le(head, 0, 4);  // DSD raw
    // Channel type: 1 mono, 2 stereo, 3 three channels, 4 quad, 5 four
    // channels, 6 five channels, 7 5.1.
    const int channel_type[] = {0, 1, 2, 3, 4, 6, 7};
    put_le(head, static_cast<uint64_t>(channel_type[channels]), 4);
    put_le(head, n, 4);
    put_le(head, static_cast<uint64_t>(clock), 4);
    put_le(head, 1, 4);  // bits per sample: 1 = lsb first
    put_le(head, per_channel * 8, 8);
    put_le(head, block_bytes, 4);
    put_le(head, 0, 4);
    put_id(head, "data");
    put_le(head, 12 + data_bytes, 8);
    std::fwrite(head.data(), 1, head.size(), out);

    // A group of block_bytes frames at a time, split into one block per channel.
    std::vector<unsigned char> group(block_bytes * n), split(block_bytes * n);
    for (uint64_t b = 0; b < blocks; ++b) {
        std::fill(group.begin(), group.end(), 0);
        const size_t got = std::fread(group.data(), 1, group.size(), in);
        std::fill(split.begin(), split.end(), 0);
        for (size_t i = 0; i < got / n * n; ++i) split[(i % n) * block_bytes + i / n] = group[i];
        std::fwrite(split.data(), 1, split.size(), out);
    }
    const bool ok = std::fclose(out) == 0;
    std::fclose(in);
    return ok ? 0 : 1;
}
