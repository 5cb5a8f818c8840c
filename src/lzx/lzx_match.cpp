// The compressed-run step, careful: literals, matches, the repeated-offset queue, the match copy
// and the 32 KB realignment of the bit reader, one symbol at a time on the 16-bit reader with
// every check made and every match copied byte by byte. It finishes every run that the fast loop
// (lzx_match_fast.cpp) leaves: the run's last bytes and the input's end.

#include <cassert>
#include <cstdint>

#include "lzx/lzx_bits.h"
#include "lzx/lzx_format.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_match.h"
#include "lzx/lzx_offset.h"

bool lzx_use_reference_path = false;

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
// offsets below the length repeat, and advances `pos`. An offset beyond pos reaches back into the
// window's tail; the source then wraps to 0. A match longer than what is left of the run is cut at
// the run's end and its rest kept for the next call, in the final run only.
static LzxResult lzx_copy_match_bytes(LzxRun& run, BitStream& bits, uint32_t& pos, uint32_t offset,
                                      uint32_t length) {
    assert(run.match_remaining == 0);
    if (length > run.end - pos) {
        if (!run.final_run) return LZX_ERR_DATA;
        run.match_remaining = length - (run.end - pos);
        run.match_offset = offset;
        length = run.end - pos;
    }
    uint8_t* const window = run.window;
    uint32_t from = pos >= offset ? pos - offset : pos + run.window_size - offset;
    for (uint32_t i = 0; i < length; ++i) {
        window[pos++] = window[from++];
        if (from == run.window_size) from = 0;
    }
    if (run.match_remaining == 0) lzx_realign(bits, pos);
    return LZX_OK;
}

LzxResult lzx_finish_match(LzxRun& run, BitStream& bits) {
    const uint32_t length = run.match_remaining;
    run.match_remaining = 0;
    return lzx_copy_match_bytes(run, bits, run.window_pos, run.match_offset, length);
}

// ---------------------------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------------------------

LzxResult lzx_decode_run(LzxState& state, LzxRun& run, BitStream& bits) {
    assert(run.match_remaining == 0);
    const LzxTree main_tree = lzx_main_tree(state);
    const LzxTree length_tree = lzx_length_tree(state);
    const uint32_t block_type = state.block_type;
    uint8_t* const window = run.window;
    uint32_t pos = run.window_pos;

    // Every symbol advances pos by at least 1 toward run.end, so the loop ends.
    while (pos < run.end) {
        uint32_t symbol;
        if (lzx_decode_symbol(main_tree, bits, symbol) != LZX_OK) return LZX_ERR_DATA;

        if (symbol < static_cast<uint32_t>(LZX_LITERALS)) {
            window[pos++] = static_cast<uint8_t>(symbol);
            lzx_realign(bits, pos);
            continue;
        }

        // ---- Match length: a 3-bit header, extended by a length symbol when it is 7. ----
        const uint32_t match = symbol - LZX_LITERALS;
        uint32_t length = match & (LZX_LENGTH_HEADERS - 1);
        if (length == LZX_LENGTH_HEADER_LONG) {
            uint32_t more;
            if (lzx_decode_symbol(length_tree, bits, more) != LZX_OK) return LZX_ERR_DATA;
            length += more;
        }
        length += LZX_MIN_MATCH;

        // ---- Offset and queue: slots 0..2 repeat an offset, later slots push a new one. ----
        const uint32_t slot = match / LZX_LENGTH_HEADERS;
        uint32_t offset;
        if (slot == 0) {
            offset = run.R0;
        } else if (slot == 1) {
            offset = run.R1;
            run.R1 = run.R0;
            run.R0 = offset;
        } else if (slot == 2) {
            offset = run.R2;
            run.R2 = run.R0;
            run.R0 = offset;
        } else {
            if (lzx_read_offset(state, block_type, slot, bits, offset) != LZX_OK) return LZX_ERR_DATA;
            run.R2 = run.R1;
            run.R1 = run.R0;
            run.R0 = offset;
        }

        // ---- The copy must read inside the window. ----
        if (offset == 0 || offset > run.window_size) return LZX_ERR_DATA;
        if (pos < offset && !run.window_filled) run.unwritten_read = 1;
        if (lzx_copy_match_bytes(run, bits, pos, offset, length) != LZX_OK) return LZX_ERR_DATA;
    }

    run.window_pos = pos;
    return LZX_OK;
}
