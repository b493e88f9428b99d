/*
 * Explains how an input ended, in notes on `err`. The notes cover bytes read as text that are not
 * text, text that is not a number, text read as packed bits, trailing bits that made no complete
 * block, and a decode that produced nothing. first_bytes captures the opening bytes of a regular
 * file at its current offset. note_input_end then weighs those bytes together with the
 * input_summary and prints every note that applies, so one input may get several.
 */
#include "app/shared/end_notes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <optional>
#include <string>

#include "io/fd_io.hpp"
#include "io/input_kind.hpp"

namespace pdm::app {
namespace {

// The bytes as a C string literal would show them.
std::string shown(const std::string& text) {
    // Quotes and backslashes get a backslash, printable ASCII is kept as it is, and any other byte
    // becomes \xNN. For example, the bytes a, " and a newline show as a\"\x0a.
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

constexpr const char* raw_advice =
    "if it holds packed bits, add --input-format raw-lsb (earliest bit in bit 0) or --input-format raw-msb "
    "(earliest bit in bit 7)";

// Where text input stopped at bytes no text holds, near its start: the
// offset of the first such byte. A text file with a stray byte far in is
// left to the plain note.
std::optional<uint64_t> binary_read_as_text(const input_summary& s) {
    // Without a stop, the text ended normally. A stop beyond the first window is left to the plain
    // note.
    if (s.stop == nullptr || s.stop->byte >= io::input_kind_window) return std::nullopt;
    // The first non-text byte is looked for in the opening bytes, then in the stopping text, whose
    // offsets start at stop->byte.
    if (const auto at = io::first_non_text_byte(s.start)) return *at;
    if (const auto at = io::first_non_text_byte(s.stop->text)) return s.stop->byte + *at;
    return std::nullopt;
}

// The bits channel c holds among the last `dropped` of the input, which
// start at a frame's first bit (channel 0's).
uint64_t dropped_of_channel(const input_summary& s, uint64_t dropped, int c) {
    const auto n = static_cast<uint64_t>(s.channels), k = static_cast<uint64_t>(c);
    // Bits alternate between channels, starting at channel 0, so channel k gets ceil((dropped - k)
    // / n). For example, 5 dropped bits over 2 channels give 3 and 2.
    if (s.interleave == io::interleave::bit) return (dropped + n - 1 - k) / n;
    const uint64_t bytes = dropped / 8;
    // Whole bytes rotate through the channels, and a partial byte belongs to channel bytes % n.
    // For example, 20 bits over 2 channels are 2 whole bytes and 4 more bits, giving 12 for
    // channel 0 and 8 for channel 1.
    return 8 * ((bytes + n - 1 - k) / n) + (bytes % n == k ? dropped % 8 : 0);
}

}  // namespace

std::string first_bytes(int fd) {
    struct stat st;
    // Only a regular file whose offset can be read gives bytes; anything else gives an empty
    // string.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return "";
    std::string bytes(io::input_kind_window, '\0');
    const ssize_t got = io::read_at(fd, bytes.data(), bytes.size(), at);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

void note_input_end(std::FILE* err, const input_summary& s) {
    const uint64_t used = s.frames / 3 * s.block_bits;
    if (const auto at = binary_read_as_text(s)) {
        // The byte comes from the opening bytes when its offset lies among them, and otherwise
        // from the stopping text.
        const auto byte = static_cast<unsigned char>(*at < s.start.size() ? s.start[*at] : s.stop->text[*at - s.stop->byte]);
        std::fprintf(err, "pdmdec: note: %s does not look like text: byte %" PRIu64 " is 0x%02x, and reading stopped "
                          "at byte %" PRIu64 " after %" PRIu64 " %s; %s\n",
                     s.name.c_str(), *at, byte, s.stop->byte, s.bits, s.bits == 1 ? "bit" : "bits", raw_advice);
    } else if (s.stop != nullptr) {
        std::string where = "byte " + std::to_string(s.stop->byte);
        if (s.stop->line != 0) where = "line " + std::to_string(s.stop->line) + ", " + where;
        std::fprintf(err, "pdmdec: note: the input stops at %s, at text that is not a number: \"%s\"; %" PRIu64
                          " %s read before it\n",
                     where.c_str(), shown(s.stop->text).c_str(), s.bits, s.bits == 1 ? "bit was" : "bits were");
    }
    // This note is independent of the ones above: it fires for packed-bit input whose first bytes
    // look like bit text.
    if (!s.read_as_text && io::looks_like_bit_text(s.start))
        std::fprintf(err, "pdmdec: note: %s looks like text (its first bytes are digits, signs and white space) but "
                          "was read as packed bits; if it holds one integer per bit, leave out --input-format or give "
                          "--input-format text\n",
                     s.name.c_str());
    const uint64_t dropped = s.bits - used;
    if (dropped != 0) {
        const uint64_t block = s.block_bits / static_cast<uint64_t>(s.channels);
        std::string share, each;
        // The split per channel is shown only when there is more than one channel; with one
        // channel, the block is the whole frame.
        if (s.channels > 1) {
            for (int c = 0; c < s.channels; ++c)
                share += (c ? ", " : " (") + std::to_string(dropped_of_channel(s, dropped, c)) + " of channel " +
                         std::to_string(c);
            share += ")";
            each = " for every channel";
        }
        std::fprintf(err, "pdmdec: note: the last %s%s %s no complete block of %" PRIu64 " bits%s and %s dropped\n",
                     dropped == 1 ? "bit" : (std::to_string(dropped) + " bits").c_str(), share.c_str(),
                     dropped == 1 ? "makes" : "make", block, each.c_str(),
                     dropped == 1 ? "was" : "were");
    }
    if (s.frames == 0) std::fprintf(err, "pdmdec: note: nothing was decoded\n");
}

}  // namespace pdm::app
