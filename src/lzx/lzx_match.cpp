// The compressed-run step, careful: literals, matches, the repeated-offset queue, the match copy
// and the 32 KB realignment of the bit reader, one symbol at a time on the 16-bit reader with
// every check made and every match copied byte by byte. It decodes every run on the reference
// path, and on the default path whatever the fast loop (lzx_match_fast.cpp) leaves: the stretch
// before each 32 KB boundary, the run's last bytes and the input's end.

#include <cassert>
#include <cstdint>

#include "lzx/lzx_bits.h"
#include "lzx/lzx_format.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_internal.h"
#include "lzx/lzx_match.h"
#include "lzx/lzx_offset.h"


// ---------------------------------------------------------------------------------------------
// The end of a symbol
// ---------------------------------------------------------------------------------------------

// 32 KB realignment after a literal or a match that ends at `pos`: keep only a whole word, or
// nothing if less than a word is held.
static void lzx_realign(BitStream& bits, uint32_t pos) {
    if (pos % LZX_REALIGN_INTERVAL == 0 && pos != 0) {
        bits_remove(bits, bits.bits_left >= LZX_WORD_BITS ? bits.bits_left - LZX_WORD_BITS : bits.bits_left);
    }
}

// Copies a match of `length` bytes from `offset` back to `pos`, byte by byte and forward, so that
// offsets below the length repeat, and advances `pos`. A source that starts in the window's tail
// runs on at the pass's position 0 when it reaches the window's end (lzx_match.h). A match longer
// than what is left of the run is cut at the run's end and its rest kept.
static void lzx_copy_match_bytes(LzxRun& run, BitStream& bits, uint32_t& pos, uint32_t offset, uint32_t length) {
    assert(run.match_remaining == 0 && offset >= 1 && offset <= run.window_size);
    if (length > run.end - pos) {
        run.match_remaining = length - (run.end - pos);
        length = run.end - pos;
    }
    uint8_t* out = run.out + pos;
    const uint8_t* from = out - offset;
    const uint8_t* wrap = nullptr;  // where the source jumps to run.out, if it starts in the tail
    if (offset > pos + run.history) {
        from = run.window + run.window_size + pos - offset;
        wrap = run.window + run.window_size;
    }
    for (uint32_t i = 0; i < length; ++i) {
        *out++ = *from++;
        if (from == wrap) from = run.out;
    }
    pos += length;
    if (run.match_remaining == 0) lzx_realign(bits, pos);
}

void lzx_finish_match(LzxRun& run, BitStream& bits) {
    const uint32_t length = run.match_remaining;
    run.match_remaining = 0;
    lzx_copy_match_bytes(run, bits, run.window_pos, run.R0, length);
}

// ---------------------------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------------------------

LzxResult lzx_decode_run(LzxState& state, LzxRun& run, BitStream& bits, uint32_t stop) {
    assert(run.match_remaining == 0 && stop <= run.end);
    const bool reference = run.reference_tables;
    const uint32_t block_type = state.block_type;
    uint32_t pos = run.window_pos;

    // Every symbol advances pos by at least 1 toward stop; a match that ends the run early
    // (match_remaining) stops the loop at run.end.
    while (pos < stop) {
        uint32_t symbol;
        LZX_TRY(lzx_decode_main(state, reference, bits, symbol));

        if (symbol < static_cast<uint32_t>(LZX_LITERALS)) {
            run.out[pos++] = static_cast<uint8_t>(symbol);
            lzx_realign(bits, pos);
            continue;
        }

        uint32_t length, offset;
        const uint32_t match = symbol - LZX_LITERALS;
        LZX_TRY(lzx_read_match(state, reference, block_type, match, lzx_slot_extra_bits[match / LZX_LENGTH_HEADERS],
                               bits, run.R0, run.R1, run.R2, length, offset));
        // The copy must read inside the window.
        LZX_CHECK(offset != 0 && offset <= run.window_size);
        if (pos < offset && !run.window_filled) run.unwritten_read = true;
        lzx_copy_match_bytes(run, bits, pos, offset, length);
    }

    run.window_pos = pos;
    return LZX_OK;
}
