/*
 * Makes outside text fit for messages and JSON. Both functions walk the text with utf8_length,
 * which accepts only well-formed UTF-8 sequences. printable keeps valid multibyte sequences and
 * printable ASCII, escapes every other byte, and cuts long text. json_string escapes only what
 * JSON requires and replaces each invalid byte with U+FFFD.
 */
#include "app/shared/message_text.hpp"

#include <cstdio>

namespace pdm::app {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when the byte
// there does not start one (overlong forms and surrogates are not valid).
size_t utf8_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned c = byte(i);
    if (c < 0x80) return 1;
    size_t n;
    // Narrowing the second byte's range rejects overlong forms (E0 needs A0 or more, F0 needs 90
    // or more) and surrogates (ED stops at 9F). It also caps code points at U+10FFFF (F4 stops at
    // 8F). C0, C1 and F5 upward never start a sequence.
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, so its bytes are escaped one by
    // one.
    if (i + n > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string printable(std::string_view text, size_t max_bytes) {
    const bool shortened = text.size() > max_bytes;
    // The cut is in bytes and can split a sequence. With max_bytes 1, "é" (C3 A9) becomes "\xc3...
    // (2 bytes)".
    const std::string_view shown = shortened ? text.substr(0, max_bytes) : text;
    std::string out;
    for (size_t i = 0; i < shown.size();) {
        const auto c = static_cast<unsigned char>(shown[i]);
        const size_t n = utf8_length(shown, i);
        // DEL (0x7f) and bytes below 0x20 are escaped even though they are valid one-byte UTF-8.
        if (n > 1 || (n == 1 && c >= 0x20 && c != 0x7f)) {
            out.append(shown.substr(i, n));
            i += n;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
        ++i;
    }
    if (shortened) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8_length(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out + "\"";
}

}  // namespace pdm::app
