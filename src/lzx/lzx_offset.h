// What follows a match's main symbol, read alike by both match loops: the length symbol, the
// offset and the repeated-offset queue; the careful loop on the 16-bit reader (lzx_bits.h), the
// fast loop on the wide reader (lzx_bits_fast.h).
#pragma once

#include <cstdint>

#include "lzx/lzx.h"
#include "lzx/lzx_bits.h"
#include "lzx/lzx_bits_fast.h"
#include "lzx/lzx_format.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_internal.h"
#include "lzx/lzx_table.h"

// ---------------------------------------------------------------------------------------------
// Symbols through either kind of table
// ---------------------------------------------------------------------------------------------

// A symbol through a decode table on the 16-bit reader. An accepted table resolves every 16 bits
// to a symbol of at most 16 bits, all held after the bits_ensure.
static inline uint32_t lzx_decode_entry(const uint32_t* table, int32_t table_bits, BitStream& bits) {
    bits_ensure(bits, LZX_MAX_CODE_LENGTH);
    const uint32_t entry = lzx_table_entry(table, table_bits, static_cast<uint64_t>(bits.bit_buffer) << 32);
    bits_remove(bits, lzx_entry_length(entry));
    return lzx_entry_symbol(entry);
}

// A symbol through a decode table on the wide reader, which holds at least 16 bits.
static inline uint32_t lzx_decode_entry(const uint32_t* table, int32_t table_bits, LzxFastBits& bits) {
    const uint32_t entry = lzx_table_entry(table, table_bits, bits.buffer);
    fast_bits_remove(bits, lzx_entry_length(entry));
    return lzx_entry_symbol(entry);
}

// The main and length symbols of the careful loop, from the tables the run names.
static inline LzxResult lzx_decode_main(LzxState& state, bool reference, BitStream& bits, uint32_t& symbol) {
    if (reference) return lzx_decode_symbol(lzx_main_tree(state), bits, symbol);
    symbol = lzx_decode_entry(state.main_table, state.main_table_bits, bits);
    return LZX_OK;
}
static inline LzxResult lzx_decode_length(LzxState& state, bool reference, BitStream& bits, uint32_t& symbol) {
    if (reference) return lzx_decode_symbol(lzx_length_tree(state), bits, symbol);
    symbol = lzx_decode_entry(state.length_table, state.length_table_bits, bits);
    return LZX_OK;
}
// The trees the fast loop reads beside the main table, taken out of the state once: its byte
// stores may alias any field of the state, which it would otherwise load again after each.
struct LzxFastTrees {
    const uint32_t* length_table;
    int32_t length_table_bits;
    const uint16_t* aligned_lookup;
    const uint8_t* aligned_lengths;
};

static inline LzxFastTrees lzx_fast_trees(const LzxState& state) {
    return {state.length_table, state.length_table_bits, state.aligned_lookup, state.aligned_lengths};
}

// The fast loop has the decode tables only.
static inline LzxResult lzx_decode_length(const LzxFastTrees& trees, bool, LzxFastBits& bits, uint32_t& symbol) {
    symbol = lzx_decode_entry(trees.length_table, trees.length_table_bits, bits);
    return LZX_OK;
}

// Aligned-offset symbols through the reference table on either reader: their 3-bit lengths are at
// most 7, so every code resolves in its 7-bit direct part.
static inline LzxResult lzx_decode_aligned(LzxState& state, BitStream& bits, uint32_t& symbol) {
    return lzx_decode_symbol(lzx_aligned_tree(state), bits, symbol);
}
static inline LzxResult lzx_decode_aligned(const LzxFastTrees& trees, LzxFastBits& bits, uint32_t& symbol) {
    symbol = trees.aligned_lookup[fast_bits_peek(bits, LZX_ALIGNED_TABLE_BITS)];
    fast_bits_remove(bits, trees.aligned_lengths[symbol]);
    return LZX_OK;
}

// Plain bits, and the preparation before an offset's bits: after a main and a length symbol the
// wide reader may hold too few for 17 extra bits, or 14 and a 7-bit aligned code, and then
// refills. It seldom needs to: most codes are far shorter than 16 bits.
inline constexpr int LZX_OFFSET_BITS_MAX = static_cast<int>(LZX_MAX_EXTRA_BITS) - 3 + LZX_ALIGNED_TABLE_BITS;
static_assert(LZX_OFFSET_BITS_MAX >= static_cast<int>(LZX_MAX_EXTRA_BITS));
static inline uint32_t lzx_offset_bits(BitStream& bits, int n) { return bits_read(bits, n); }
static inline uint32_t lzx_offset_bits(LzxFastBits& bits, int n) { return fast_bits_read(bits, n); }
static inline void lzx_offset_prepare(BitStream&) {}
static inline void lzx_offset_prepare(LzxFastBits& bits) {
    if (bits.held < LZX_OFFSET_BITS_MAX) fast_bits_refill(bits);
}

// ---------------------------------------------------------------------------------------------
// Length, offset and queue
// ---------------------------------------------------------------------------------------------

// The offset of a match of `slot` (3..49); the caller shifts it into the queue. Verbatim blocks
// read the slot's extra bits plainly. Aligned-offset blocks take the lowest three bits of slots
// with 3 or more extra bits from the aligned-offset tree instead, after the plain upper bits.
// Slot 3 has no extra bits in either block type and means offset 1.
// `extra` is the slot's extra bits, lzx_slot_extra_bits[slot], which the fast loop has from the
// symbol's table entry before the slot is worked out.
// `state`: the state itself on the careful loop, its LzxFastTrees on the fast one.
template <typename Trees, typename Reader>
static inline LzxResult lzx_read_offset(Trees& state, uint32_t block_type, uint32_t slot, int extra, Reader& bits,
                                        uint32_t& offset) {
    const uint32_t base = lzx_slot_base[slot] - 2;
    if (extra == 0) {
        offset = 1;
        return LZX_OK;
    }
    lzx_offset_prepare(bits);
    if (block_type == LZX_BLOCK_ALIGNED && extra >= 3) {
        uint32_t high = 0;
        if (extra > 3) high = lzx_offset_bits(bits, extra - 3);
        uint32_t aligned;
        LZX_TRY(lzx_decode_aligned(state, bits, aligned));
        offset = base + (high << 3) + aligned;
    } else {
        offset = base + lzx_offset_bits(bits, extra);
    }
    return LZX_OK;
}

// A match from its main symbol less 256 and its slot's extra bits: the length (a 3-bit header, extended by a length symbol
// when it is 7) and the offset, with the queue updated. Slots 0..2 repeat an offset of the
// queue, moving it to the front; later slots push a new one.
template <typename Trees, typename Reader>
static inline LzxResult lzx_read_match(Trees& state, bool reference, uint32_t block_type, uint32_t match,
                                       int extra, Reader& bits, uint32_t& R0, uint32_t& R1, uint32_t& R2, uint32_t& length,
                                       uint32_t& offset) {
    length = match & (LZX_LENGTH_HEADERS - 1);
    if (length == LZX_LENGTH_HEADER_LONG) {
        uint32_t more;
        LZX_TRY(lzx_decode_length(state, reference, bits, more));
        length += more;
    }
    length += LZX_MIN_MATCH;

    const uint32_t slot = match / LZX_LENGTH_HEADERS;
    if (__builtin_expect(slot >= 3, 1)) {  // most matches bring a new offset
        LZX_TRY(lzx_read_offset(state, block_type, slot, extra, bits, offset));
        R2 = R1;
        R1 = R0;
        R0 = offset;
    } else if (slot == 0) {
        offset = R0;
    } else if (slot == 1) {
        offset = R1;
        R1 = R0;
        R0 = offset;
    } else {
        offset = R2;
        R2 = R0;
        R0 = offset;
    }
    return LZX_OK;
}
