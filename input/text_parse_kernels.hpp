// The block parser, written once over a byte classifier. Each instruction
// set's source file includes this with its own classifier; everything here
// has internal linkage so that code built for a wider instruction set never
// stands in for the baseline build of the same function.
#pragma once

#include <cstdint>

#include "input/text_parse.hpp"

namespace pdm::io::detail {
namespace {

// One bit per byte of a 64-byte block, byte 0 in bit 0.
struct byte_classes {
    uint64_t digit;
    uint64_t space;    // C white space: space, \t \n \v \f \r
    uint64_t sign;     // + or -; filled only where needed
    uint64_t low_bit;  // bit 0 of the byte: a digit's parity
};

inline bool is_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Appends n <= 32 bits (zero above bit n); completes at most one word.
inline void push_bits(parse_cursor& c, uint32_t bits, unsigned n) {
    c.pending |= static_cast<uint64_t>(bits) << c.pending_count;
    c.pending_count += n;
    if (c.pending_count >= 32) {
        *c.out++ = static_cast<uint32_t>(c.pending);
        c.pending >>= 32;
        c.pending_count -= 32;
    }
}

constexpr uint64_t even_bytes = 0x5555555555555555u;
constexpr uint64_t odd_bytes = ~even_bytes;

// Gathers bits 0, 2, 4, .. 62 into bits 0 .. 31.
inline uint32_t gather_even_bits(uint64_t x) {
    x &= even_bytes;
    x = (x | (x >> 1)) & 0x3333333333333333u;
    x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Fu;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFu;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFu;
    x = (x | (x >> 16)) & 0x00000000FFFFFFFFu;
    return static_cast<uint32_t>(x);
}

// Gathers bits 0, 3, 6, .. 63 into bits 0 .. 21.
inline uint32_t gather_every_third_bit(uint64_t x) {
    x &= 0x9249249249249249u;
    x = (x | (x >> 2)) & 0x30C30C30C30C30C3u;
    x = (x | (x >> 4)) & 0xF00F00F00F00F00Fu;
    x = (x | (x >> 8)) & 0x00FF0000FF0000FFu;
    x = (x | (x >> 16)) & 0xFFFF00000000FFFFu;
    x = (x | (x >> 32)) & 0x3FFFFFu;
    return static_cast<uint32_t>(x);
}

// The layouts real files have, byte for byte: a digit, then the separator.
// At each position a byte matches when byte - base <= limit, unsigned: the
// digit positions take '0' .. '9', the separator positions their one byte.
struct exact_layout {
    alignas(32) uint8_t base[192];
    alignas(32) uint8_t limit[192];
};

constexpr exact_layout make_exact_layout(const char* separator, unsigned length) {
    exact_layout t{};
    for (unsigned i = 0; i < 192; ++i) {
        const unsigned k = i % (length + 1);
        t.base[i] = static_cast<uint8_t>(k == 0 ? '0' : separator[k - 1]);
        t.limit[i] = static_cast<uint8_t>(k == 0 ? 9 : 0);
    }
    return t;
}

constexpr exact_layout lf_layout = make_exact_layout("\n", 1);
constexpr exact_layout space_layout = make_exact_layout(" ", 1);
constexpr exact_layout tab_layout = make_exact_layout("\t", 1);
constexpr exact_layout crlf_layout = make_exact_layout("\r\n", 2);

// One of the exact layouts, told by the byte after the first digit; returns
// false, consuming nothing, when the text does not follow it for a whole
// step (64 bytes, or 192 for CR LF).
template <class Classifier>
inline bool parse_exact_layout(parse_cursor& c) {
    switch (c.in[1]) {
        case '\n':
        case ' ':
        case '\t': {
            const exact_layout& t = c.in[1] == '\n' ? lf_layout : c.in[1] == ' ' ? space_layout : tab_layout;
            if (!Classifier::matches(c.in, t.base, t.limit)) return false;
            // Files keep one layout throughout: stay in it while it holds,
            // without going back through the dispatch above.
            do {
                push_bits(c, Classifier::even_low_bits(c.in), 32);
                c.in += 64;
            } while (c.in_end - c.in > 64 && c.out < c.out_end && Classifier::matches(c.in, t.base, t.limit));
            return true;
        }
        case '\r':
            // 64 values in three 64-byte parts; the first digit of the
            // second part is its byte 2, of the third its byte 1.
            if (c.in_end - c.in <= 192 || c.out_end - c.out < 2) return false;
            for (unsigned k = 0; k < 3; ++k)
                if (!Classifier::matches(c.in + 64 * k, crlf_layout.base + 64 * k, crlf_layout.limit + 64 * k))
                    return false;
            push_bits(c, gather_every_third_bit(Classifier::low_bits(c.in)), 22);
            push_bits(c, gather_every_third_bit(Classifier::low_bits(c.in + 64) >> 2), 21);
            push_bits(c, gather_every_third_bit(Classifier::low_bits(c.in + 128) >> 1), 21);
            c.in += 192;
            return true;
        default: return false;
    }
}

// A block of any mix of digits, signs and white space. The lookahead byte
// tells whether a digit run or a sign at the block's end goes on.
inline bool parse_general_block(parse_cursor& c, const byte_classes& m) {
    const uint64_t next_is_digit = is_digit(static_cast<unsigned char>(c.in[64])) ? 1 : 0;
    const uint64_t digit_follows = (m.digit >> 1) | (next_is_digit << 63);
    if (~(m.digit | m.space | m.sign) != 0) return false;  // the input ends in here
    if ((m.sign & ~digit_follows) != 0) return false;      // a sign without its digits
    // A value carried in from the scalar loop must go on here, or the
    // scalar loop ends it.
    if (c.state != token_state::between && (m.digit & 1) == 0) return false;

    // Where a digit is not followed by another, a value ends; no two ends
    // are adjacent, so a block holds at most 32.
    uint64_t ends = m.digit & ~digit_follows;
    uint32_t bits = 0;
    unsigned n = 0;
    for (; ends != 0; ends &= ends - 1, ++n)
        bits |= static_cast<uint32_t>((m.low_bit >> __builtin_ctzll(ends)) & 1u) << n;
    push_bits(c, bits, n);

    const uint64_t top = uint64_t{1} << 63;
    if ((m.digit & top) != 0 && next_is_digit != 0) {
        c.state = token_state::in_digits;
        c.parity = static_cast<unsigned>(m.low_bit >> 63);
    } else if ((m.sign & top) != 0) {
        c.state = token_state::after_sign;
    } else {
        c.state = token_state::between;
    }
    c.in += 64;
    return true;
}

template <class Classifier>
inline void parse_blocks(parse_cursor& cursor, bool fast_layouts) {
    // A local copy: stores through c.out could otherwise alias the cursor's
    // own fields and force them through memory at every word.
    parse_cursor c = cursor;
    while (c.in_end - c.in > 64 && c.out < c.out_end) {
        if (fast_layouts && c.state == token_state::between && parse_exact_layout<Classifier>(c)) continue;
        byte_classes m = Classifier::classify(c.in);
        // One digit and one white-space byte per value, the white space of
        // any kind: even bytes digits, odd bytes white space.
        if (fast_layouts && c.state == token_state::between && m.digit == even_bytes &&
            (m.space & odd_bytes) == odd_bytes) {
            push_bits(c, gather_even_bits(m.low_bit), 32);
            c.in += 64;
            continue;
        }
        m.sign = Classifier::signs(c.in);
        if (!parse_general_block(c, m)) break;
    }
    cursor = c;
}

}  // namespace
}  // namespace pdm::io::detail
