#include "app/shared/end_notes.hpp"

#include <cinttypes>
#include <string>

namespace pdm::app {
namespace {

// The bytes as a C string literal would show them.
std::string shown(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b < 0x7f) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

}  // namespace

void note_input_end(std::FILE* err, const input_summary& s) {
    const uint64_t used = s.frames / 3 * s.block_bits;
    if (s.stop != nullptr) {
        std::string where = "byte " + std::to_string(s.stop->byte);
        if (s.stop->line != 0) where = "line " + std::to_string(s.stop->line) + ", " + where;
        std::fprintf(err, "pdmdec: note: the input stops at %s, at text that is not a number: \"%s\"; %" PRIu64
                          " %s read before it\n",
                     where.c_str(), shown(s.stop->text).c_str(), s.bits, s.bits == 1 ? "bit was" : "bits were");
    }
    const uint64_t dropped = s.bits - used;
    if (dropped != 0) {
        const uint64_t block = s.block_bits / static_cast<uint64_t>(s.channels);
        const std::string each = s.channels == 1 ? "" : " for each of the " + std::to_string(s.channels) + " channels";
        std::fprintf(err, "pdmdec: note: the last %s no complete block of %" PRIu64 " bits%s and %s dropped\n",
                     dropped == 1 ? "bit makes" : (std::to_string(dropped) + " bits make").c_str(), block, each.c_str(),
                     dropped == 1 ? "was" : "were");
    }
    if (s.frames == 0) std::fprintf(err, "pdmdec: note: nothing was decoded\n");
}

}  // namespace pdm::app
