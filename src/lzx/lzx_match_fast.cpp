// The compressed-run step, fast: the same literals and matches as the careful loop of
// lzx_match.cpp, decoded with the wide bit reader and the decode tables and copied by whole words,
// for as long as the run, the input and the window have room for the worst case of a symbol.
// The block decoder lets the careful loop go on from where this one stops, so the run's end, the
// input's end and the 32 KB realignment need no checks here.

#include <cassert>
#include <cstdint>

#include "lzx/lzx_bits_fast.h"
#include "lzx/lzx_copy.h"
#include "lzx/lzx_format.h"
#include "lzx/lzx_match.h"
#include "lzx/lzx_offset.h"
#include "lzx/lzx_table.h"

// ---------------------------------------------------------------------------------------------
// Budgets
// ---------------------------------------------------------------------------------------------

// A turn begins with 48 bits or more held. Up to three literals of root codes follow before the
// next refill, and the root entry after them; a match takes its main symbol (a code of up to 16
// bits) and its length symbol (16), and refills again where fewer are left than an offset of 17
// plain bits, or of 14 plain bits and a 7-bit aligned code, can take.
inline constexpr int LZX_FAST_LITERALS = 3;
static_assert((LZX_FAST_LITERALS + 1) * LZX_MAIN_ROOT_BITS <= LZX_FAST_REFILL_MIN);
static_assert(2 * LZX_MAX_CODE_LENGTH <= LZX_FAST_REFILL_MIN);
static_assert(LZX_OFFSET_BITS_MAX <= LZX_FAST_REFILL_MIN);
// Input a turn may load: two refills, 8 bytes each, the second up to 6 bytes further on.
inline constexpr uint64_t LZX_FAST_TURN_INPUT = LZX_FAST_REFILL_ADVANCE + LZX_FAST_LOAD_BYTES;
// A lent window's slack takes what a copy writes past the window's end.
static_assert(LZX_COPY_OVERRUN <= LZX_WINDOW_SLACK);

// ---------------------------------------------------------------------------------------------
// The loop
// ---------------------------------------------------------------------------------------------

LzxResult lzx_decode_run_fast(LzxState& state, LzxRun& run, BitStream& stream) {
    assert((state.tables_built & LZX_TABLES_DECODE) != 0 && run.match_remaining == 0);
    const uint32_t* const main_table = state.main_table;
    const LzxFastTrees trees = lzx_fast_trees(state);
    // The main tree's root is always LZX_MAIN_ROOT_BITS wide.
    constexpr int main_shift = 64 - LZX_MAIN_ROOT_BITS;
    assert(state.main_table_bits == LZX_MAIN_ROOT_BITS);
    const uint32_t block_type = state.block_type;
    uint8_t* const out = run.out;
    const uint32_t window_size = run.window_size;
    const uint32_t start = run.window_pos;

    // Room: every symbol of a turn ends before the run's end and before the next multiple of
    // 32 KB (where the careful loop realigns); where copies write past a match, before write_end
    // less what they write past it; and the turn's loads lie inside the input.
    const uint32_t boundary = (start / LZX_REALIGN_INTERVAL + 1) * LZX_REALIGN_INTERVAL;
    uint64_t room_end = run.end < boundary ? run.end : boundary;
    const bool over = run.write_end >= LZX_COPY_OVERRUN;
    if (over && run.write_end - LZX_COPY_OVERRUN < room_end) room_end = run.write_end - LZX_COPY_OVERRUN;
    if (room_end <= start + uint64_t(LZX_MAX_MATCH)) return LZX_OK;
    if (stream.input_length < LZX_FAST_TURN_INPUT || stream.cursor > stream.input_length - LZX_FAST_TURN_INPUT) {
        return LZX_OK;
    }
    uint8_t* out_next = out + start;
    uint8_t* const out_limit = out + (room_end - LZX_MAX_MATCH);  // a turn begins below it
    const uint8_t* const in_limit = stream.input + (stream.input_length - LZX_FAST_TURN_INPUT);  // and at or below it
    // A match of offset d at out_next copies from out_next - d while that lies at or after
    // `linear`: in the pass, or in the pass before where the output holds it.
    const uint8_t* const linear = out - run.history;
    LzxFastBits bits = fast_bits_from(stream);

    uint32_t R0 = run.R0, R1 = run.R1, R2 = run.R2;
    LzxResult result = LZX_OK;
    bool tail_read = false;  // a match source behind position 0, before the window filled

    // Each turn begins with 48 bits or more held and the root entry of its first symbol at hand,
    // and ends by refilling and looking up the entry of the next turn's first symbol: a match
    // looks it up before its copy, so that the load overlaps the copy.
    fast_bits_refill(bits);
    uint32_t entry = main_table[bits.buffer >> main_shift];
    do {
        if (entry < LZX_ENTRY_LITERAL_END) {
            // Literals of root codes, up to three on one refill; the entry after them was looked
            // up from bits held, which the refill leaves in place.
            fast_bits_remove(bits, lzx_entry_length(entry));
            *out_next++ = static_cast<uint8_t>(entry >> LZX_ENTRY_SYMBOL_SHIFT);
            entry = main_table[bits.buffer >> main_shift];
            if (entry < LZX_ENTRY_LITERAL_END) {
                fast_bits_remove(bits, lzx_entry_length(entry));
                *out_next++ = static_cast<uint8_t>(entry >> LZX_ENTRY_SYMBOL_SHIFT);
                entry = main_table[bits.buffer >> main_shift];
                if (entry < LZX_ENTRY_LITERAL_END) {
                    fast_bits_remove(bits, lzx_entry_length(entry));
                    *out_next++ = static_cast<uint8_t>(entry >> LZX_ENTRY_SYMBOL_SHIFT);
                    entry = main_table[bits.buffer >> main_shift];
                }
            }
            fast_bits_refill(bits);
            continue;
        }
        if ((entry & LZX_ENTRY_LINK) != 0) entry = lzx_table_entry(main_table, LZX_MAIN_ROOT_BITS, bits.buffer);
        fast_bits_remove(bits, lzx_entry_length(entry));
        const uint32_t symbol = lzx_entry_symbol(entry);
        if (symbol < static_cast<uint32_t>(LZX_LITERALS)) {
            *out_next++ = static_cast<uint8_t>(symbol);
            fast_bits_refill(bits);
            entry = main_table[bits.buffer >> main_shift];
            continue;
        }

        uint32_t length, offset;
        if (lzx_read_match(trees, false, block_type, symbol - LZX_LITERALS, lzx_entry_extra_bits(entry), bits, R0, R1,
                           R2, length, offset) != LZX_OK) {
            result = LZX_ERR_DATA;
            break;
        }
        if (offset - 1 >= window_size) {  // 0, or beyond the window
            result = LZX_ERR_DATA;
            break;
        }
        assert(length <= run.end - static_cast<uint32_t>(out_next - out));  // the room holds the longest match
        // The next entry from the bits still held when they cover a root index, as they nearly
        // always do: then the load does not wait for the refill.
        entry = main_table[bits.buffer >> main_shift];
        const bool entry_held = bits.held >= LZX_MAIN_ROOT_BITS;
        fast_bits_refill(bits);
        if (__builtin_expect(!entry_held, 0)) entry = main_table[bits.buffer >> main_shift];
        if (offset <= static_cast<size_t>(out_next - linear)) {
            if (over) {
                lzx_copy_back_over(out_next, offset, length);
            } else {
                lzx_copy_back(out_next, offset, length);
            }
        } else {
            const uint32_t pos = static_cast<uint32_t>(out_next - out);
            tail_read = true;
            lzx_copy_from_tail(out_next, run.window + window_size + pos - offset, run.window + window_size, out, length);
        }
        out_next += length;
    } while (out_next < out_limit && bits.next <= in_limit);

    if (tail_read && !run.window_filled) run.unwritten_read = true;
    run.window_pos = static_cast<uint32_t>(out_next - out);
    run.R0 = R0;
    run.R1 = R1;
    run.R2 = R2;
    fast_bits_to(bits, stream);
    return result;
}
