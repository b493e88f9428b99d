/*
 * Reads a Value Change Dump in pieces from a chunked_text reader, first the header and then the
 * value changes. `read_header` walks the tokens up to $enddefinitions, turning each $var into a
 * capture_signal named by its scopes, and giving every distinct identifier one source index.
 * `route` must come before `read_some`: it groups the chosen clock and data lines by identifier
 * into slots that `slot_of` finds by table or map. Each `read_some` call then parses one piece,
 * calling the sampler's advance, clock and data. A comment, or a vector value whose identifier
 * falls in the next piece, is carried between pieces in members.
 */
#include "capture/vcd_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "capture/chunked_text.hpp"

namespace pdm::io {
namespace {

// "text", built by appending: GCC 12 warns falsely of overlap in
// "\"" + std::string(...).
std::string quoted(std::string_view text) {
    std::string out(1, '"');
    out.append(text);
    out += '"';
    return out;
}

// Every byte up to and including ' ' counts as white space, control bytes and NUL among them;
// bytes of 128 and above are token bytes.
bool is_space(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The end of the token that starts at t, before e: sixteen bytes looked at
// at once where SSE2 is there, which the piece's buffer allows past e
// (chunked_text::slack).
const char* token_end(const char* t, const char* e) {
    const char* p = t;
#if defined(__SSE2__)
    // Loads sixteen bytes from t whatever e is; bit i of the mask is set where byte i is at most '
    // '. For "#120 1!" the first set bit is 4, so the token ends at t + 4, clipped to e where the
    // space lies past it.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    // The bytes up to ' ': those min(byte, ' ') leaves as they are.
    const __m128i spaces = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(' ')), bytes);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(spaces));
    if (mask != 0) return std::min(t + __builtin_ctz(mask), e);
    // None of the sixteen is a space, so the scalar loop goes on from the seventeenth byte.
    p += 16;
    if (p >= e) return e;
#endif
    while (p < e && !is_space(*p)) ++p;
    return p;
}

// The $var types of IEEE 1364 and those SystemVerilog and VHDL simulators
// add.
constexpr std::string_view var_types[] = {
    "event",   "integer", "parameter", "real",   "realtime", "reg",      "supply0", "supply1",  "time",
    "tri",     "triand",  "trior",     "trireg", "tri0",     "tri1",     "wand",    "wire",     "wor",
    "logic",   "bit",     "int",       "shortint", "longint", "byte",    "enum",    "shortreal", "string",
    "port",    "sparray", "uwire"};

// Any character other than 0, 1, z or Z, 'x' and 'X' among them, reads as x.
logic logic_of(char c) {
    switch (c) {
        case '0': return logic::zero;
        case '1': return logic::one;
        case 'z': case 'Z': return logic::z;
        default: return logic::x;
    }
}

class vcd_parser final : public capture_parser {
public:
    vcd_parser(int fd, size_t buffer_bytes) : in_(fd, buffer_bytes) {}

    bool read_header(std::string& error, int& error_number);
    void route(const line_choice& clock, const std::vector<line_choice>& data) override;
    bool read_some(edge_sampler& sampler) override;

private:
    // One line fed by an identifier: role -1 is the clock, otherwise the index of the data line in
    // route's list; bit is which bit of the identifier's value it takes.
    struct target {
        int role;  // -1: the clock; otherwise the data line
        int bit;
    };
    // The targets of one identifier are targets_[first, first + count).
    struct slot {
        uint32_t first = 0, count = 0;  // its targets
    };

    bool next_token(std::string_view& token);
    bool header_error(const char* at, const std::string& what);
    bool read_var(std::string& error);
    bool parse_piece(edge_sampler& s, const char* p, const char* e);
    int slot_of(std::string_view id) const;
    void scalar(edge_sampler& s, int slot_index, logic v);
    void vector(edge_sampler& s, int slot_index, std::string_view value);
    bool stop(const char* at, const std::string& why);

    chunked_text in_;
    // The unread rest of the header's last piece, which the first read_some parses before reading
    // on.
    const char* p_ = nullptr;
    const char* e_ = nullptr;
    std::string_view token_;  // the last token of the header
    // The open $scope names, innermost last, joined with '.' before each $var's name.
    std::vector<std::string> scopes_;
    // Several $vars may share one identifier; they then share its source index, and the change of
    // that identifier feeds all of them.
    std::unordered_map<std::string, size_t> ids_;  // identifier -> source
    std::vector<std::string> id_names_;

    std::vector<target> targets_;
    std::vector<slot> slots_;
    // Routed identifiers: one and two characters through tables, longer ones
    // through a map; -1 where nothing is routed.
    std::vector<int> short_ids_ = std::vector<int>(128 * 129, -1);
    std::unordered_map<std::string, int> long_ids_;

    bool started_ = false;
    // The time of the last #, checked so that time never goes back; equal times are allowed.
    uint64_t now_ = 0;
    // Inside $comment, which may span pieces, every token up to $end is skipped.
    bool in_comment_ = false;
    // A vector or real value whose identifier is in the next piece.
    std::string waiting_value_;
    bool waiting_ = false;
};

// Skips white space, asking chunked_text for the next piece whenever the current one runs out;
// false once the input ends or fails. The token is a view into the current piece.
bool vcd_parser::next_token(std::string_view& token) {
    for (;;) {
        while (p_ < e_ && is_space(*p_)) ++p_;
        if (p_ < e_) break;
        if (!in_.next(chunked_text::cut::white_space, p_, e_)) return false;
    }
    const char* t = p_;
    while (p_ < e_ && !is_space(*p_)) ++p_;
    token = std::string_view(t, static_cast<size_t>(p_ - t));
    return true;
}

bool vcd_parser::header_error(const char* at, const std::string& what) {
    // Sets error_ and returns false; header callers copy error_ into their own `error`.
    error_ = "line " + std::to_string(in_.line_of(at)) + ": " + what;
    return false;
}

// $var TYPE WIDTH ID REFERENCE [RANGE] $end
// A token is a view into the reader's buffer, which the next token may move
// or replace: each is checked, or copied, before the next is read.
bool vcd_parser::read_var(std::string& error) {
    const auto ends_inside = [&] {
        error = "the VCD ends inside a $var";
        return false;
    };
    std::string_view type, width_text, token;
    if (!next_token(type)) return ends_inside();
    // A linear search of the thirty types; an unknown type stops the header.
    if (std::find(std::begin(var_types), std::end(var_types), type) == std::end(var_types)) {
        header_error(type.data(), "unknown $var type " + quoted(type));
        error = error_;
        return false;
    }
    capture_signal s;
    if (!next_token(width_text)) return ends_inside();
    // The whole token must be a number of at least 1: "8" gives width 8, while "8x" or "0" are
    // refused.
    const auto [wend, wec] = std::from_chars(width_text.data(), width_text.data() + width_text.size(), s.width);
    if (wec != std::errc() || wend != width_text.data() + width_text.size() || s.width < 1) {
        header_error(width_text.data(), "the $var width " + quoted(width_text) + " is not a number");
        error = error_;
        return false;
    }
    if (!next_token(token)) return ends_inside();
    // Copied, since the next token may move or replace the buffer the view points into.
    const std::string id(token);
    if (!next_token(token)) return ends_inside();
    std::string name(token), range;
    // "data[7:0]" splits into name "data" and range "[7:0]"; a name starting with '[' is kept
    // whole.
    if (const size_t open = name.find('['); open != std::string::npos && open > 0) {
        range = name.substr(open);
        name.resize(open);
    }
    for (;;) {
        if (!next_token(token)) return ends_inside();
        if (token == "$end") break;
        // Tokens up to $end join the range without spaces, so "[7" ":0]" becomes "[7:0]".
        range += token;
    }
    if (!range.empty()) {
        int msb = 0, lsb = 0;
        const char* r = range.data();
        const char* r_end = r + range.size();
        bool ok = *r == '[' && r_end[-1] == ']';
        if (ok) {
            // "[7:0]" gives msb 7 and lsb 0; "[3]" gives msb and lsb 3, which is only taken for a
            // width of 1.
            auto [m_end, m_ec] = std::from_chars(r + 1, r_end - 1, msb);
            ok = m_ec == std::errc();
            lsb = msb;
            if (ok && *m_end == ':') {
                auto [l_end, l_ec] = std::from_chars(m_end + 1, r_end - 1, lsb);
                ok = l_ec == std::errc() && l_end == r_end - 1;
            } else {
                ok = ok && m_end == r_end - 1;
            }
        }
        // A range this reader does not follow (a multi-dimensional array, a
        // VHDL record) leaves the signal by its name and width alone.
        if (ok && std::abs(msb - lsb) + 1 == s.width) {
            // "[7:0]" and "[0:7]" both fit a width of 8, since |msb - lsb| + 1 = 8.
            s.ranged = true;
            s.msb = msb;
            s.lsb = lsb;
        }
    }
    // Scopes "top" and "mic" with the name "clk" give "top.mic.clk".
    for (const std::string& scope : scopes_) s.name += scope + ".";
    s.name += name;
    // Identifiers "!", "#", "!" get sources 0, 1 and 0: a repeat keeps the index its first $var
    // got.
    const auto [it, added] = ids_.emplace(id, id_names_.size());
    if (added) id_names_.emplace_back(id);
    s.source = it->second;
    signals_.push_back(std::move(s));
    return true;
}

bool vcd_parser::read_header(std::string& error, int& error_number) {
    std::string_view t;
    // Skips to the $end that closes a section, keeping its words.
    const auto section = [&](std::string* words) {
        while (next_token(t)) {
            if (t == "$end") return true;
            if (words) *words += t;
        }
        return false;
    };
    for (;;) {
        if (!next_token(t)) {
            error_number = in_.error_number();
            // A failed read reports only its error number; otherwise a problem chunked_text
            // reports, then an overlong token, then the input's early end.
            error = error_number != 0        ? std::string()
                    : !in_.problem().empty() ? in_.problem()
                    : in_.too_long()         ? "a VCD token longer than 16 MiB"
                                     : "the VCD ends before $enddefinitions: not a complete VCD header";
            return false;
        }
        if (t == "$enddefinitions") {
            if (!section(nullptr)) {
                error = "the VCD ends inside $enddefinitions";
                return false;
            }
            break;
        }
        if (t == "$var") {
            if (!read_var(error)) return false;
        } else if (t == "$scope") {
            // "$scope module top $end" pushes "top"; the scope kind is dropped.
            std::string_view kind, name;
            if (!next_token(kind) || !next_token(name)) {
                error = "the VCD ends inside a $scope";
                return false;
            }
            scopes_.emplace_back(name);
            if (!section(nullptr)) {
                error = "the VCD ends inside a $scope";
                return false;
            }
        } else if (t == "$upscope") {
            // An $upscope with no scope open is let pass.
            if (!scopes_.empty()) scopes_.pop_back();
            if (!section(nullptr)) {
                error = "the VCD ends inside an $upscope";
                return false;
            }
        } else if (t == "$timescale") {
            std::string words;
            // Taken before section() reads on, since the view into the buffer may not outlast it.
            const uint64_t line = in_.line_of(t.data());
            if (!section(&words)) {
                error = "the VCD ends inside $timescale";
                return false;
            }
            double number = 0;
            // The leading number is parsed and the rest is the unit: "10ps" gives 10 and "ps", so
            // a tick of 1e-11 s. "ns" alone fails to parse and is refused below.
            const auto [unit, ec] = std::from_chars(words.data(), words.data() + words.size(), number);
            const std::string_view u(unit, static_cast<size_t>(words.data() + words.size() - unit));
            double scale = 0;
            for (const auto& [name, seconds] : {std::pair<std::string_view, double>{"s", 1}, {"ms", 1e-3}, {"us", 1e-6},
                                                {"ns", 1e-9}, {"ps", 1e-12}, {"fs", 1e-15}})
                if (u == name) scale = seconds;
            // Refuses zero, negative numbers and NaN as well as unknown units.
            if (ec != std::errc() || scale == 0 || !(number > 0)) {
                error = "line " + std::to_string(line) + ": a $timescale of " + quoted(words) +
                        ": a number and s, ms, us, ns, ps or fs were expected";
                return false;
            }
            tick_seconds_ = number * scale;
        } else if (!t.empty() && t[0] == '$') {
            // $date, $version, $comment and the sections some tools add.
            const std::string keyword(t);
            if (!section(nullptr)) {
                error = "the VCD ends inside " + keyword;
                return false;
            }
        } else if (in_.first_byte() == 0) {
            // An FST file (GTKWave's and Verilator's compressed dump) begins
            // with its header block's type, 0.
            error = "an FST file is not read: convert it to a VCD with fst2vcd (fst2vcd -f IN.fst -o OUT.vcd)";
            return false;
        } else {
            header_error(t.data(), quoted(t) + " where a VCD header keyword ($var, $scope, ...) was expected");
            error = error_;
            return false;
        }
    }
    // read_some treats a nonempty error_ as a reader that has stopped, so the header leaves it
    // empty.
    error_.clear();
    if (signals_.empty()) {
        error = "the VCD declares no $var";
        return false;
    }
    return true;
}

void vcd_parser::route(const line_choice& clock, const std::vector<line_choice>& data) {
    std::vector<std::vector<target>> per_id(id_names_.size());
    per_id[signals_[clock.signal].source].push_back({-1, clock.bit});
    for (size_t i = 0; i < data.size(); ++i)
        per_id[signals_[data[i].signal].source].push_back({static_cast<int>(i), data[i].bit});
    for (size_t id = 0; id < per_id.size(); ++id) {
        if (per_id[id].empty()) continue;
        const auto index = static_cast<int>(slots_.size());
        slots_.push_back({static_cast<uint32_t>(targets_.size()), static_cast<uint32_t>(per_id[id].size())});
        targets_.insert(targets_.end(), per_id[id].begin(), per_id[id].end());
        const std::string& name = id_names_[id];
        const auto c0 = static_cast<unsigned char>(name[0]);
        // Identifiers of one or two bytes below 128 go to the tables, the same way slot_of looks
        // them up; all others go to long_ids_.
        if (name.size() == 1 && c0 < 128)
            short_ids_[c0] = index;
        else if (name.size() == 2 && c0 < 128 && static_cast<unsigned char>(name[1]) < 128)
            short_ids_[128 + c0 * 128u + static_cast<unsigned char>(name[1])] = index;
        else
            long_ids_[name] = index;
    }
}

int vcd_parser::slot_of(std::string_view id) const {
    if (id.size() == 1) {
        const auto c0 = static_cast<unsigned char>(id[0]);
        return c0 < 128 ? short_ids_[c0] : -1;
    }
    if (id.size() == 2) {
        const auto c0 = static_cast<unsigned char>(id[0]), c1 = static_cast<unsigned char>(id[1]);
        return c0 < 128 && c1 < 128 ? short_ids_[128 + c0 * 128u + c1] : -1;
    }
    // Skips building a std::string for each change of a long identifier when none is routed.
    if (long_ids_.empty()) return -1;
    const auto it = long_ids_.find(std::string(id));
    return it == long_ids_.end() ? -1 : it->second;
}

void vcd_parser::scalar(edge_sampler& s, int slot_index, logic v) {
    const slot& sl = slots_[static_cast<size_t>(slot_index)];
    for (uint32_t i = sl.first; i < sl.first + sl.count; ++i) {
        const target& t = targets_[i];
        // A scalar value is bit 0: lines taken from a higher bit of the same identifier are left
        // as they were.
        if (t.bit != 0) continue;
        if (t.role < 0)
            s.clock(v);
        else
            s.data(t.role, v);
    }
}

// b1010 id: the bits, most significant first; fewer than the width are
// extended with 0, or with x or z when the first is x or z.
void vcd_parser::vector(edge_sampler& s, int slot_index, std::string_view value) {
    const slot& sl = slots_[static_cast<size_t>(slot_index)];
    for (uint32_t i = sl.first; i < sl.first + sl.count; ++i) {
        const target& t = targets_[i];
        const auto bit = static_cast<size_t>(t.bit);
        logic v;
        // Bits count from the right: in "1010", bit 0 is the final '0' and bit 1 is the '1' before
        // it.
        if (bit < value.size())
            v = logic_of(value[value.size() - 1 - bit]);
        else
            v = value.empty() || value[0] == '1' ? logic::zero : logic_of(value[0]);
        if (t.role < 0)
            s.clock(v);
        else
            s.data(t.role, v);
    }
}

bool vcd_parser::stop(const char* at, const std::string& why) {
    error_ = "line " + std::to_string(in_.line_of(at)) + ": " + why;
    return false;
}

// Parses the value changes in [p, e) and returns true at the end of the piece, or false once
// stop() has set error_.
bool vcd_parser::parse_piece(edge_sampler& s, const char* p, const char* e) {
    for (;;) {
        while (p < e && is_space(*p)) ++p;
        if (p >= e) return true;
        const char* t = p;
        p = token_end(t, e);
        const std::string_view token(t, static_cast<size_t>(p - t));
        // The previous piece ended after a b, r or s value; this token is its identifier. Only b
        // values reach the lines, and real and string values are dropped.
        if (waiting_) {
            waiting_ = false;
            if (waiting_value_[0] == 'b' || waiting_value_[0] == 'B') {
                const int sl = slot_of(token);
                if (sl >= 0) vector(s, sl, std::string_view(waiting_value_).substr(1));
            }
            continue;
        }
        if (in_comment_) {
            in_comment_ = token != "$end";
            continue;
        }
        switch (*t) {
            case '#': {
                uint64_t time = 0;
                // "#" alone, "#12a" and a time below the last one are refused; the first time may
                // be any number.
                const auto [end, ec] = std::from_chars(t + 1, p, time);
                if (ec != std::errc() || end != p || p == t + 1)
                    return stop(t, "the time " + quoted(token) + " is not a whole number");
                if (started_ && time < now_)
                    return stop(t, "the time #" + std::to_string(time) + " goes back from #" + std::to_string(now_));
                started_ = true;
                now_ = time;
                s.advance(time);
                break;
            }
            case '0': case '1': case 'x': case 'X': case 'z': case 'Z': {
                if (p == t + 1) return stop(t, "a value without an identifier");
                // "1!" is value 1 for identifier "!"; an identifier that is not routed is passed
                // over.
                const int sl = slot_of(std::string_view(t + 1, static_cast<size_t>(p - t - 1)));
                if (sl >= 0) scalar(s, sl, logic_of(*t));
                break;
            }
            case 'b': case 'B': case 'r': case 'R': case 's': case 'S': {
                // The identifier is the next token.
                const char* q = p;
                while (q < e && is_space(*q)) ++q;
                if (q >= e) {
                    // Copied, since the next piece replaces the buffer the token points into.
                    waiting_value_.assign(token);
                    waiting_ = true;
                    return true;
                }
                p = token_end(q, e);
                // Real and string values are read past with their identifier but feed no line.
                if (*t == 'b' || *t == 'B') {
                    const int sl = slot_of(std::string_view(q, static_cast<size_t>(p - q)));
                    if (sl >= 0) vector(s, sl, token.substr(1));
                }
                break;
            }
            case '$':
                // $dumpvars, $dumpoff, $dumpon and $dumpall are only markers, and the $end that
                // closes them, or any stray $end, is let pass.
                if (token == "$comment") in_comment_ = true;
                else if (token != "$end" && token != "$dumpvars" && token != "$dumpoff" && token != "$dumpon" &&
                         token != "$dumpall")
                    return stop(t, "unexpected " + quoted(token) + " among the value changes");
                break;
            default:
                return stop(t, quoted(in_.text_at(t)) + " is not a VCD value change");
        }
    }
}

// Each call parses one piece. False at the input's end with error_ empty, or with error_ and
// errno_ set; once error_ is set, every later call returns false at once.
bool vcd_parser::read_some(edge_sampler& s) {
    if (!error_.empty()) return false;
    // The rest of the header's last piece first.
    const char* p = p_;
    const char* e = e_;
    p_ = e_ = nullptr;
    // The header's leftover is used when some of it remains; otherwise the next piece is read.
    if (p == nullptr || p >= e) {
        if (!in_.next(chunked_text::cut::white_space, p, e)) {
            errno_ = in_.error_number();
            if (in_.too_long()) error_ = "a VCD token longer than 16 MiB";
            if (!in_.problem().empty()) error_ = in_.problem();
            // The messages are set in order, so a value left waiting outweighs a reported problem,
            // and a reported problem outweighs an overlong token.
            if (waiting_) error_ = "the VCD ends after a value without its identifier";
            return false;
        }
    }
    // The input's last piece, cut off inside a token: the simulator was
    // stopped mid-write. The token is left out.
    if (!in_.ends_cleanly()) {
        // Steps back to the start of the partial token: for a piece ending in "#500 1! b10", the
        // changes up to "1!" are read and "b10" is named in the error.
        const char* last = e;
        while (last > p && !is_space(last[-1])) --last;
        if (!parse_piece(s, p, last)) return false;
        error_ = "line " + std::to_string(in_.line_of(last)) + ": the VCD is cut off inside " + quoted(in_.text_at(last)) +
                 "; what came before it was read";
        return false;
    }
    return parse_piece(s, p, e);
}

}  // namespace

// Null when the header cannot be read, with `error` or `error_number` saying why; route is still
// to be called before reading.
std::unique_ptr<capture_parser> open_vcd(int fd, std::string& error, int& error_number, size_t buffer_bytes) {
    auto parser = std::make_unique<vcd_parser>(fd, buffer_bytes);
    if (!parser->read_header(error, error_number)) return nullptr;
    return parser;
}

}  // namespace pdm::io
