/*
 * Scans the start of an input for bytes that no text file holds, and judges whether bytes meant as
 * packed bits look like PDM text instead, so that a mistaken input layout can be reported.
 */
#include "input/input_kind.hpp"

namespace pdm::io {

std::optional<size_t> first_non_text_byte(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool space = b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
        // Space (0x20) passes as printable, while DEL (0x7f) and every byte above it fail.
        if ((b < 0x20 && !space) || b >= 0x7f) return i;
    }
    return std::nullopt;
}

bool looks_like_bit_text(std::string_view bytes) {
    if (bytes.size() < 16) return false;
    bool spaced = false;
    for (const char c : bytes) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!space && !(c >= '0' && c <= '9') && c != '-' && c != '+') return false;
        spaced = spaced || space;
    }
    // Digits and signs alone, with no white space among them, are not judged text.
    return spaced;
}

}  // namespace pdm::io
