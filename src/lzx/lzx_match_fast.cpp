// The compressed-run step, fast: the same literals and matches as the careful loop of
// lzx_match.cpp, decoded with the wide bit reader and copied by whole words, for as long as the
// run has room for the longest match and the input for two refills. The block decoder lets the
// careful loop finish the run from where this one stops, so the ends of the run and of the input
// need no checks here.

#include <cassert>
#include <cstdint>

#include "lzx/lzx_bits_fast.h"
#include "lzx/lzx_copy.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_format.h"
#include "lzx/lzx_match.h"
#include "lzx/lzx_offset.h"

// Bits one match can take: main symbol 16, length symbol 16, and either 17 plain extra bits or
// 14 plain + 7 aligned. A symbol decode needs 32 bits held, the 16-bit reader's most, so that a
// long code can walk its view. One refill covers the main and length symbols and plain extra
// bits; the aligned case refills again before its bits.
static_assert(LZX_FAST_REFILL_MIN - LZX_MAX_CODE_LENGTH >= 32);
static_assert(LZX_FAST_REFILL_MIN - 2 * LZX_MAX_CODE_LENGTH >= static_cast<int>(LZX_MAX_EXTRA_BITS));
static_assert(LZX_FAST_REFILL_MIN - (static_cast<int>(LZX_MAX_EXTRA_BITS) - 3) >= 32);

// ---------------------------------------------------------------------------------------------
// The loop
// ---------------------------------------------------------------------------------------------

LzxResult lzx_decode_run_fast(LzxState& state, LzxRun& run, BitStream& stream) {
    assert(state.fast_trees && run.match_remaining == 0);
    const LzxTree main_tree = lzx_main_tree(state);
    const LzxTree length_tree = lzx_length_tree(state);
    const uint32_t block_type = state.block_type;
    const uint32_t run_end = run.end;
    uint8_t* const window = run.window;
    const uint32_t window_size = run.window_size;
    uint32_t pos = run.window_pos;
    uint32_t R0 = run.R0, R1 = run.R1, R2 = run.R2;
    LzxFastBits bits = fast_bits_from(stream);
    LzxResult result = LZX_OK;
    bool tail_read = false;  // a match source in the window's tail, behind position 0

    // Margins: any match fits in the run, and both refills of one symbol lie inside the input.
    if (run_end - pos < LZX_MAX_MATCH) return LZX_OK;
    const uint32_t pos_limit = run_end - LZX_MAX_MATCH;
    const uint64_t load_end = fast_bits_load_end(bits, 2);
    auto room = [&](uint32_t at) { return at <= pos_limit && bits.consumed + static_cast<uint64_t>(bits.held) < load_end; };
    if (!room(pos)) return LZX_OK;

    // Each turn decodes one literal or match, then looks up the next symbol's entry before it
    // copies the match, so that the table load overlaps the copy.
    fast_bits_refill(bits);
    uint32_t entry = lzx_fast_entry(main_tree, bits);
    for (;;) {
        uint32_t symbol;
        if (lzx_decode_entry_fast(main_tree, bits, entry, symbol) != LZX_OK) {
            result = LZX_ERR_DATA;
            break;
        }

        uint32_t length = 1;
        uint32_t from = 0;
        if (symbol < static_cast<uint32_t>(LZX_LITERALS)) {
            window[pos] = static_cast<uint8_t>(symbol);
        } else {
            const uint32_t match = symbol - LZX_LITERALS;
            length = match & (LZX_LENGTH_HEADERS - 1);
            if (length == LZX_LENGTH_HEADER_LONG) {
                uint32_t more;
                if (lzx_decode_symbol_fast(length_tree, bits, more) != LZX_OK) {
                    result = LZX_ERR_DATA;
                    break;
                }
                length += more;
            }
            length += LZX_MIN_MATCH;

            const uint32_t slot = match / LZX_LENGTH_HEADERS;
            uint32_t offset;
            if (slot == 0) {
                offset = R0;
            } else if (slot == 1) {
                offset = R1;
                R1 = R0;
                R0 = offset;
            } else if (slot == 2) {
                offset = R2;
                R2 = R0;
                R0 = offset;
            } else {
                if (lzx_read_offset(state, block_type, slot, bits, offset) != LZX_OK) {
                    result = LZX_ERR_DATA;
                    break;
                }
                R2 = R1;
                R1 = R0;
                R0 = offset;
            }

            if (offset == 0 || offset > window_size) {
                result = LZX_ERR_DATA;
                break;
            }
            assert(length <= run_end - pos);  // the margin holds the longest match
            tail_read |= pos < offset;
            from = pos >= offset ? pos - offset : pos + window_size - offset;
        }
        const uint32_t match_pos = pos;
        pos += length;

        // 32 KB realignment, on the 16-bit reader's account of the bits held. It moves only the
        // reader, so it may come before the copy.
        if (pos % LZX_REALIGN_INTERVAL == 0) {
            const int left = fast_bits_left(bits);
            fast_bits_remove(bits, left >= LZX_WORD_BITS ? left - LZX_WORD_BITS : left);
        }

        // The next entry comes from the bits still held when they cover the table index, which
        // is nearly always: then the lookup does not wait for the refill.
        const bool more = room(pos);
        if (more) {
            const uint32_t ahead = lzx_fast_entry(main_tree, bits);
            const bool held_enough = bits.held >= LZX_MAIN_TABLE_BITS;
            fast_bits_refill(bits);
            if (__builtin_expect(held_enough, 1)) {
                entry = ahead;
            } else {
                entry = lzx_fast_entry(main_tree, bits);
            }
        }
        if (length > 1) {  // a match: literals are written above
            lzx_copy_match(window, window_size, match_pos, from, length);
        }
        if (!more) break;
    }

    if (tail_read && !run.window_filled) run.unwritten_read = 1;
    run.window_pos = pos;
    run.R0 = R0;
    run.R1 = R1;
    run.R2 = R2;
    fast_bits_to(bits, stream);
    return result;
}
