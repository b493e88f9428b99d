/*
 * Turns a decode report and its settings into the notes a user is told, in a fixed order: a
 * not-text note or a stopped-at-text note (with a CSV hint), a shrink note, a looks-like-text
 * note, the dropped-bits note with each channel's share, and last a nothing-decoded note.
 */
#include "driver/input_notes.hpp"

#include <cstdio>
#include <optional>

#include "input/input_kind.hpp"

namespace pdm {
namespace {

// The bytes as a C string literal would show them.
std::string shown(const std::string& text) {
    // Quote and backslash get a backslash, bytes 0x20 to 0x7e stay, and any other byte becomes
    // \xHH; a tab, for example, becomes \x09.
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

std::string hex_byte(unsigned char b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", b);
    return hex;
}

constexpr const char* raw_advice =
    "if it holds packed bits, add --input-format raw-lsb (earliest bit in bit 0) or --input-format raw-msb "
    "(earliest bit in bit 7)";

// Where text input stopped at bytes no text holds, near its start: the
// offset of the first such byte. A text file with a stray byte far in is
// left to the plain note.
std::optional<uint64_t> binary_read_as_text(const decode_report& r) {
    // Only a text read that stopped within the first io::input_kind_window bytes counts; the saved
    // first bytes are searched first, then the stopped-at text, its offsets moved by stop.byte.
    if (r.end != io::input_end::not_a_number || r.stop.byte >= io::input_kind_window) return std::nullopt;
    if (const auto at = io::first_non_text_byte(r.start)) return *at;
    if (const auto at = io::first_non_text_byte(r.stop.text)) return r.stop.byte + *at;
    return std::nullopt;
}

// The bits channel c holds among the last `dropped` of the input, which
// start at a frame's first bit (channel 0's).
uint64_t dropped_of_channel(const decode_settings& s, uint64_t dropped, int c) {
    const auto n = static_cast<uint64_t>(s.layout.channels), k = static_cast<uint64_t>(c);
    // Bit interleave: the dropped bits run channel 0, 1, .., so channel k has ceil((dropped - k) /
    // n); n = 2 and dropped = 5 give 3 and 2.
    if (s.layout.mode == interleave::bit) return (dropped + n - 1 - k) / n;
    const uint64_t bytes = dropped / 8;
    // Byte interleave: each channel's whole bytes, plus dropped % 8 bits for the channel of the
    // partial byte; n = 2 and dropped = 21 give 8 + 5 = 13 for channel 0 and 8 for channel 1.
    return 8 * ((bytes + n - 1 - k) / n) + (bytes % n == k ? dropped % 8 : 0);
}

std::string bits_were(uint64_t bits, const char* one, const char* many) {
    return std::to_string(bits) + (bits == 1 ? one : many);
}

}  // namespace

std::vector<input_note> input_end_notes(const decode_report& r, const decode_settings& s, const std::string& name) {
    std::vector<input_note> notes;
    if (const auto at = binary_read_as_text(r)) {
        // Taken from the saved first bytes where the offset falls among them, else from the
        // stopped-at text, indexed from where it began.
        const auto byte = static_cast<unsigned char>(*at < r.start.size() ? r.start[*at] : r.stop.text[*at - r.stop.byte]);
        notes.push_back({input_note::kind::not_text,
                         name + " does not look like text: byte " + std::to_string(*at) + " is " + hex_byte(byte) +
                             ", and reading stopped at byte " + std::to_string(r.stop.byte) + " after " +
                             bits_were(r.bits, " bit", " bits") + "; " + raw_advice,
                         *at});
    } else if (r.end == io::input_end::not_a_number) {
        std::string where = "byte " + std::to_string(r.stop.byte);
        if (r.stop.line != 0) where = "line " + std::to_string(r.stop.line) + ", " + where;
        notes.push_back({input_note::kind::stopped_at_text,
                         "the input stops at " + where + ", at text that is not a number: \"" + shown(r.stop.text) +
                             "\"; " + bits_were(r.bits, " bit was", " bits were") + " read before it"});
        // Only when no bit was read and the stopping text has a comma, as a header row of column
        // names would.
        if (r.bits == 0 && r.stop.text.find(',') != std::string::npos)
            notes.push_back({input_note::kind::csv_export,
                             "a logic analyser's CSV export? Read it with --input-format csv (--clock and --data name "
                             "its columns)"});
    }
    if (r.shrank)
        notes.push_back({input_note::kind::shrank, name + " shrank while it was read: decoded up to where it now ends (" +
                                                       bits_were(r.bits, " bit", " bits") + ")"});
    if (s.input != input_format::text && io::looks_like_bit_text(r.start))
        notes.push_back({input_note::kind::looks_like_text,
                         name + " looks like text (its first bytes are digits, signs and white space) but was read "
                                "as packed bits; if it holds one integer per bit, leave out --input-format or give "
                                "--input-format text"});
    // Each block of block_bits() bits gives three frames: block_bits 96, 6 frames and 250 bits
    // give 192 used and 58 dropped.
    const uint64_t used = r.frames / 3 * s.block_bits();
    const uint64_t dropped = r.bits - used;
    if (dropped != 0) {
        const uint64_t block = s.block_bits() / static_cast<uint64_t>(s.layout.channels);
        std::string share, each;
        // The per-channel breakdown only where the stream has several channels.
        if (s.layout.channels > 1) {
            for (int c = 0; c < s.layout.channels; ++c)
                share += (c ? ", " : " (") + std::to_string(dropped_of_channel(s, dropped, c)) + " of channel " +
                         std::to_string(c);
            share += ")";
            each = " for every channel";
        }
        notes.push_back({input_note::kind::bits_dropped,
                         "the last " + (dropped == 1 ? std::string("bit") : std::to_string(dropped) + " bits") + share +
                             (dropped == 1 ? " makes" : " make") + " no complete block of " + std::to_string(block) +
                             " bits" + each + " and " + (dropped == 1 ? "was" : "were") + " dropped"});
    }
    if (r.frames == 0) notes.push_back({input_note::kind::nothing_decoded, "nothing was decoded"});
    return notes;
}

}  // namespace pdm
