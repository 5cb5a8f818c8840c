// The compressed-run step: literals, matches, the repeated-offset queue, the match copy and the
// 32 KB realignment of the bit reader. This is the careful loop: one symbol at a time on the
// 16-bit reader, every check made, every match copied byte by byte. The fast loop
// (lzx_match_fast.cpp) takes each run first and leaves this one the run's last bytes and the
// input's end.

#include <cstdint>

#include "lzx/lzx_bits.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_internal.h"
#include "lzx/lzx_match.h"

// ---------------------------------------------------------------------------------------------
// Match offsets of position slots 3 and up
// ---------------------------------------------------------------------------------------------

// The offset of a match of `slot` (3..49); the caller shifts it into the queue. Verbatim blocks
// read the slot's extra bits plainly. Aligned-offset blocks take the lowest three bits of slots
// with 3 or more extra bits from the aligned-offset tree instead, after the plain upper bits.
// Slot 3 has no extra bits in either block type and means offset 1.
static LzxResult lzx_read_offset(uint32_t slot, uint32_t block_type, BitStream& bits, uint32_t& offset) {
    const int extra = lzx_slot_extra_bits[slot];
    const uint32_t base = lzx_slot_base[slot] - 2;
    if (extra == 0) {
        offset = 1;
    } else if (block_type == LZX_BLOCK_ALIGNED && extra >= 3) {
        uint32_t high = 0;
        if (extra > 3) high = bits_read(bits, extra - 3);
        uint32_t aligned;
        if (lzx_decode_symbol(lzx_aligned_tree(), bits, aligned) != LZX_OK) return LZX_ERR_DATA;
        offset = base + (high << 3) + aligned;
    } else {
        offset = base + bits_read(bits, extra);
    }
    return LZX_OK;
}

// ---------------------------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------------------------

bool lzx_use_reference_path = false;

LzxResult lzx_decode_run(LzxRun& run, BitStream& bits, uint32_t block_type) {
    const uint32_t run_end = run.window_pos + static_cast<uint32_t>(run.length);
    if (!lzx_use_reference_path && lzx_decode_run_fast(run, bits, block_type, run_end) != LZX_OK) {
        return LZX_ERR_DATA;
    }

    const LzxTree main_tree = lzx_main_tree();
    const LzxTree length_tree = lzx_length_tree();
    uint8_t* const window = run.window;
    const uint32_t window_size = run.window_size;
    uint32_t pos = run.window_pos;

    // Every symbol advances pos by at least 1 toward run_end, so the loop ends.
    while (pos < run_end) {
        uint32_t symbol;
        if (lzx_decode_symbol(main_tree, bits, symbol) != LZX_OK) return LZX_ERR_DATA;

        if (symbol < static_cast<uint32_t>(LZX_LITERALS)) {
            window[pos++] = static_cast<uint8_t>(symbol);
        } else {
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
                if (lzx_read_offset(slot, block_type, bits, offset) != LZX_OK) return LZX_ERR_DATA;
                run.R2 = run.R1;
                run.R1 = run.R0;
                run.R0 = offset;
            }

            // ---- Checks: the copy must read inside the window and write inside the run. ----
            if (offset == 0 || offset > window_size) return LZX_ERR_DATA;
            if (length > run_end - pos) {
                if (!run.final_run) return LZX_ERR_DATA;
                length = run_end - pos;  // the padding of the last block: keep only the run's bytes
            }

            // ---- Copy, byte by byte and forward, so that offsets below the length repeat. ----
            // An offset beyond pos reaches back into the window's tail; the source then wraps to 0.
            if (pos < offset && !run.window_filled) run.unwritten_read = 1;
            uint32_t from = pos >= offset ? pos - offset : pos + window_size - offset;
            for (uint32_t i = 0; i < length; ++i) {
                window[pos++] = window[from++];
                if (from == window_size) from = 0;
            }
        }

        // ---- 32 KB realignment: keep only a whole word, or nothing if less than a word is held. ----
        if (pos % LZX_REALIGN_INTERVAL == 0 && pos != 0) {
            bits_remove(bits, bits.bits_left >= LZX_WORD_BITS ? bits.bits_left - LZX_WORD_BITS : bits.bits_left);
        }
    }

    run.window_pos = pos;
    return LZX_OK;
}
