// Telling PDM text from packed bytes by their first bytes, so that the one
// mistake users make most (a packed capture read as text, or the opposite)
// gets a sentence naming its fix rather than an empty output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pdm::io {

// Bytes a judgement looks at: the start of the input.
constexpr size_t input_kind_window = 4096;

// The offset of the first byte no text file holds (NUL, another control
// character but tab, line feed, vertical tab, form feed and carriage return,
// DEL, or any byte above 0x7F), or nullopt when they all could be text.
std::optional<size_t> first_non_text_byte(std::string_view bytes);

// Whether bytes read as packed bits look like PDM text instead: at least 16
// of them, every one a decimal digit, a sign or white space, some white
// space among them. A PDM stream almost never packs into such bytes.
bool looks_like_bit_text(std::string_view bytes);

}  // namespace pdm::io
