// Internal to the text reader: the parse position shared by its scalar loop
// and its block parsers, and the block parsers for each instruction set.
#pragma once

#include <cstdint>

namespace pdm::io::detail {

enum class token_state : uint8_t {
    between,     // after white space, or at the start
    after_sign,  // a sign was read; a digit must follow
    in_digits,   // inside a value; `parity` holds its last digit's
};

struct parse_cursor {
    const char* in;
    const char* in_end;
    uint32_t* out;
    uint32_t* out_end;
    uint64_t pending = 0;       // bits of the unfinished word, earliest in bit 0
    unsigned pending_count = 0;  // always below 32 between steps
    token_state state = token_state::between;
    unsigned parity = 0;
};

// Each consumes whole 64-byte blocks while more than 64 bytes of input
// remain (the byte after a block decides whether its last value ends) and
// there is room for a word. It stops at the first block it cannot vouch for,
// leaving that block to the scalar loop. With fast_layouts, a block of one
// digit and one white-space character per value (or one digit and CR LF) is
// taken by a shortcut.
using block_parser = void (*)(parse_cursor& c, bool fast_layouts);

void parse_blocks_portable(parse_cursor& c, bool fast_layouts);
#if defined(__x86_64__)
#define PDM_IO_X86_PARSERS 1
void parse_blocks_sse2(parse_cursor& c, bool fast_layouts);
void parse_blocks_avx2(parse_cursor& c, bool fast_layouts);  // only where the CPU has AVX2
#endif

}  // namespace pdm::io::detail
