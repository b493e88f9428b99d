// What a user may need to hear when an input ended in a way they may not
// expect: packed bits read as text or text read as packed bits, text that
// stops at something not a number (a logic analyser's CSV export, perhaps),
// bits that make no complete frame, or
// nothing decoded at all. The pdmdec program prints each note after
// "pdmdec: note: " on standard error; the Python module raises or warns
// with them. The text is the same for every door.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/decode_input.hpp"

namespace pdm {

struct input_note {
    enum class kind {
        not_text,         // read as text, but near its start are bytes no text holds
        stopped_at_text,  // text that does not begin a number ended the input
        csv_export,       // ... and it was a row of names and commas where the bits should begin
        looks_like_text,  // read as packed bits, but its first bytes are PDM text
        bits_dropped,     // the last bits make no complete frame
        nothing_decoded,
        shrank,           // the file shrank while it was read on several threads
    };
    kind what;
    std::string text;  // one line, no newline
    uint64_t byte = 0;  // not_text: the offset of the first byte no text holds
};

// The notes for a decode that went as `report` says, in the order they are
// told. `name` is the input as the user named it.
std::vector<input_note> input_end_notes(const decode_report& report, const decode_settings& settings,
                                        const std::string& name = "standard input");

}  // namespace pdm
