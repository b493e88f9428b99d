// Writes random PDM bits as text for the benchmark, in one of the layouts:
//
//   make_bench_input LAYOUT MEGABYTES OUT
//
// lf     one digit and LF per bit
// crlf   one digit and CR LF per bit
// space  one digit and a space per bit
// messy  values of 1 to 12 digits, some signed, between runs of assorted
//        white space (a sign may also follow digits directly)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// xorshift64*: fast, and the same stream on every machine.
struct random_bits {
    uint64_t s = 0x9E3779B97F4A7C15u;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Du;
    }
};

void append_value(std::string& out, const std::string& layout, random_bits& rng) {
    const uint64_t r = rng.next();
    if (layout != "messy") {
        out += static_cast<char>('0' + (r & 1));
        out += layout == "lf" ? "\n" : layout == "crlf" ? "\r\n" : " ";
        return;
    }
    static const char* const spaces[] = {" ", "\n", "\r\n", "\t", "  ", " \t ", "\n\n", "\v", "\f", "\r"};
    const unsigned kind = (r >> 8) % 16;
    if (kind == 0) out += '+';
    if (kind == 1) out += '-';
    const unsigned digits = 1 + static_cast<unsigned>((r >> 16) % 12);
    for (unsigned d = 0; d < digits; ++d) out += static_cast<char>('0' + (r >> (20 + 4 * d)) % 10);
    if (kind == 2) out += (r & 2) ? "+0" : "-1";  // glued to the next value by its sign
    out += spaces[(r >> 4) % 10];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s lf|crlf|space|messy MEGABYTES OUT\n", argv[0]);
        return 2;
    }
    const std::string layout = argv[1];
    if (layout != "lf" && layout != "crlf" && layout != "space" && layout != "messy") {
        std::fprintf(stderr, "unknown layout %s\n", argv[1]);
        return 2;
    }
    const auto target = static_cast<uint64_t>(std::atof(argv[2]) * 1e6);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }
    random_bits rng;
    std::string chunk;
    uint64_t written = 0;
    while (written < target) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) append_value(chunk, layout, rng);
        if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
            std::perror(argv[3]);
            return 1;
        }
        written += chunk.size();
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
