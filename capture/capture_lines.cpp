/*
 * Resolves a name a user types to one bit of one capture signal, and builds the texts that
 * messages show for lines. find_line parses an optional "name (alias)" or trailing "[n]" and picks
 * the strongest naming tier any signal matches. It collects each matching bit and merges those
 * sharing a source and bit, then returns the single choice, expands a whole vector into the
 * caller's list, or writes an error. shown_name and list_signals spell lines as find_line accepts
 * them, with the aliases that number_lines assigns.
 */
#include "capture/capture_lines.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace pdm::io {
namespace {

// The text after the last dot, or the whole name when it has none: tb.mic.pdm_clk gives pdm_clk.
std::string last_component(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// A bit of the signal, counted from its least significant end; -1 when the
// index is outside its range.
int bit_at(const capture_signal& s, int index) {
    // Without a declared range the bits are 0 to width - 1, so the index is the bit itself.
    if (!s.ranged) return s.width == 1 && index == 0 ? 0 : (index >= 0 && index < s.width ? index : -1);
    const int low = std::min(s.msb, s.lsb), high = std::max(s.msb, s.lsb);
    if (index < low || index > high) return -1;
    // The distance from the lsb end: [0:7] (lsb 7) maps index 7 to bit 0 and index 0 to bit 7,
    // while [7:0] maps each index to itself.
    return std::abs(index - s.lsb);
}

bool is_number(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name that picks signal i and nothing else: its full name, or else the
// number users know it by; empty when it has neither.
std::string unique_name(const std::vector<capture_signal>& signals, size_t i) {
    const capture_signal& s = signals[i];
    const auto others_called = [&](const std::string& name, bool alias) {
        return std::any_of(signals.begin(), signals.end(), [&](const capture_signal& o) {
            // Lines sharing this one's source are the same signal, so they never make a name
            // ambiguous; other aliases count only when an alias is being tried.
            return o.source != s.source && (o.name == name || (alias && o.alias == name));
        });
    };
    if (!others_called(s.name, false)) return s.name;
    if (!s.alias.empty() && !others_called(s.alias, true)) return s.alias;
    return "";
}

}  // namespace

void number_lines(std::vector<capture_signal>& signals) {
    // A single name made only of digits, such as sigrok's probe 0, clears every alias, so a number
    // typed later can only match that name.
    const bool numbered = std::any_of(signals.begin(), signals.end(), [](const capture_signal& s) { return is_number(s.name); });
    for (size_t i = 0; i < signals.size(); ++i) signals[i].alias = numbered ? "" : std::to_string(i + 1);
}

std::string shown_name(const capture_signal& s) {
    // A vector declared without a range shows as [width-1:0]: width 4 gives name[3:0].
    if (!s.ranged) return s.width == 1 ? s.name : s.name + "[" + std::to_string(s.width - 1) + ":0]";
    if (s.width == 1 && s.msb == s.lsb) return s.name + "[" + std::to_string(s.msb) + "]";
    return s.name + "[" + std::to_string(s.msb) + ":" + std::to_string(s.lsb) + "]";
}

std::string list_signals(const std::vector<capture_signal>& signals, size_t most) {
    std::string out;
    size_t shown = 0;
    for (const capture_signal& s : signals) {
        // Once `most` names are listed, the rest are counted: 50 signals with most 40 end in ",
        // and 10 more".
        if (shown == most) {
            out += ", and " + std::to_string(signals.size() - most) + " more";
            break;
        }
        out += (shown++ == 0 ? "" : ", ") + shown_name(s);
        if (!s.alias.empty()) out += " (" + s.alias + ")";
    }
    return out.empty() ? "no lines at all" : out;
}

line_lookup find_line(const std::vector<capture_signal>& signals, const std::string& wanted,
                      std::vector<line_choice>* whole) {
    // "clk (3)", as the lists in messages show a line with its number.
    if (const size_t open = wanted.rfind(" ("); open != std::string::npos && wanted.back() == ')') {
        // "clk (3)" splits into name clk and alias 3; only a one-bit line matches, as bit 0, and
        // otherwise the text is looked up as usual below.
        const std::string name = wanted.substr(0, open), alias = wanted.substr(open + 2, wanted.size() - open - 3);
        for (size_t i = 0; i < signals.size(); ++i)
            if (signals[i].name == name && signals[i].alias == alias && signals[i].width == 1) return {{i, 0}, ""};
    }
    std::string base = wanted;
    int index = -1;
    if (!wanted.empty() && wanted.back() == ']') {
        const size_t open = wanted.rfind('[');
        int n = 0;
        const char* first = wanted.data() + open + 1;
        const char* last = wanted.data() + wanted.size() - 1;
        // The brackets must follow at least one character and enclose at least one; only a
        // non-negative decimal filling them becomes the index, otherwise they stay part of the
        // name.
        if (open != std::string::npos && open > 0 && first < last) {
            const auto [end, ec] = std::from_chars(first, last, n);
            if (ec == std::errc() && end == last && n >= 0) {
                base = wanted.substr(0, open);
                index = n;
            }
        }
    }
    // A full name outranks another name (a probe's number), which outranks
    // a last component that happens to be the same.
    enum { by_name, by_alias, by_last } tier = by_last;
    // Verilator puts its own TOP scope above the test bench's: tb.clk is
    // TOP.tb.clk.
    const auto full_name = [&](const capture_signal& s) {
        return s.name == base || (s.name.size() == base.size() + 4 && s.name.compare(0, 4, "TOP.") == 0 &&
                                  s.name.compare(4, std::string::npos, base) == 0);
    };
    // The tier is the highest any signal reaches, and only matches at that tier are collected:
    // with one line called pdm in full, another whose last component is pdm is ignored.
    for (const capture_signal& s : signals) {
        if (full_name(s)) tier = by_name;
        if (s.alias == base && tier == by_last) tier = by_alias;
    }
    std::vector<std::pair<size_t, int>> found;  // signal, bit
    const capture_signal* too_wide = nullptr;
    bool wide_in_doubt = false;  // vectors of two sources under the name
    for (size_t i = 0; i < signals.size(); ++i) {
        const capture_signal& s = signals[i];
        const bool named = tier == by_name    ? full_name(s)
                           : tier == by_alias ? s.alias == base
                                              : last_component(s.name) == base;
        if (!named) continue;
        int bit;
        if (index >= 0) {
            bit = bit_at(s, index);
        } else if (s.width == 1) {
            bit = 0;
        } else {
            // A vector named without an index gives no single bit; it is kept as too_wide, and
            // vectors of two sources make expanding it uncertain.
            wide_in_doubt = wide_in_doubt || (too_wide != nullptr && too_wide->source != s.source);
            too_wide = &s;
            continue;
        }
        if (bit >= 0) found.emplace_back(i, bit);
    }
    // One line under two names is still one line.
    std::vector<std::pair<size_t, int>> distinct;
    for (const auto& f : found)
        if (std::none_of(distinct.begin(), distinct.end(), [&](const auto& d) {
                // Matches with the same source and bit are one line, whichever name found them.
                return signals[d.first].source == signals[f.first].source && d.second == f.second;
            }))
            distinct.push_back(f);
    line_lookup result;
    if (distinct.size() == 1) {
        result.choice = {distinct[0].first, distinct[0].second};
        return result;
    }
    if (distinct.empty() && too_wide != nullptr && whole != nullptr && !wide_in_doubt) {
        // All of the vector's bits, in the order of their indices.
        const capture_signal& v = *too_wide;
        const auto signal = static_cast<size_t>(too_wide - signals.data());
        const int low = v.ranged ? std::min(v.msb, v.lsb) : 0, high = v.ranged ? std::max(v.msb, v.lsb) : v.width - 1;
        // Indices run low to high: pdm[3:0] gives bits 0, 1, 2, 3 and pdm[0:3] gives bits 3, 2, 1,
        // 0; the first becomes the choice.
        for (int index = low; index <= high; ++index) whole->push_back({signal, bit_at(v, index)});
        result.choice = whole->front();
        return result;
    }
    if (distinct.empty() && too_wide != nullptr) {
        // The hint names the declared lsb, or 0 without a range: bus[7:0] suggests bus[0].
        result.error = shown_name(*too_wide) + " is " + std::to_string(too_wide->width) +
                       " bits wide: choose one bit, as " + base + "[" + std::to_string(too_wide->ranged ? too_wide->lsb : 0) +
                       "]";
        return result;
    }
    if (distinct.empty()) {
        result.error = "no line is called " + wanted + "; the capture has: " + list_signals(signals);
        return result;
    }
    std::vector<capture_signal> candidates;
    std::string picks;
    for (size_t k = 0; k < distinct.size(); ++k) {
        candidates.push_back(signals[distinct[k].first]);
        // A candidate with no name of its own is listed but offered no pick; a typed index is
        // appended to each pick.
        std::string pick = unique_name(signals, distinct[k].first);
        if (pick.empty()) continue;
        if (index >= 0) pick.append("[").append(std::to_string(index)).append("]");
        picks.append(picks.empty() ? "" : k + 1 == distinct.size() ? " or " : ", ").append(pick);
    }
    // When no candidate has a unique name, the message says they are named alike instead of
    // offering picks.
    result.error = wanted + " could be any of " + list_signals(candidates) +
                   (picks.empty() ? ": the capture names them alike" : ": name one as " + picks);
    return result;
}

}  // namespace pdm::io
