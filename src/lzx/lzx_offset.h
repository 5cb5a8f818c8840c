// Match offsets of position slots 3 and up, read alike by both match loops: the careful loop on
// the 16-bit reader (lzx_bits.h), the fast loop on the wide reader (lzx_bits_fast.h).
#pragma once

#include <cstdint>

#include "lzx/lzx.h"
#include "lzx/lzx_bits.h"
#include "lzx/lzx_bits_fast.h"
#include "lzx/lzx_format.h"
#include "lzx/lzx_huffman.h"

// What an offset needs of a reader, under one name for both: plain extra bits, an aligned-offset
// symbol, and the preparation before the aligned case, which after a main and a length symbol
// may take 14 plain bits and a 7-bit code: the wide reader refills for it.
static inline uint32_t lzx_offset_bits(BitStream& bits, int n) { return bits_read(bits, n); }
static inline uint32_t lzx_offset_bits(LzxFastBits& bits, int n) { return fast_bits_read(bits, n); }
static inline LzxResult lzx_offset_symbol(const LzxTree& tree, BitStream& bits, uint32_t& symbol) {
    return lzx_decode_symbol(tree, bits, symbol);
}
static inline LzxResult lzx_offset_symbol(const LzxTree& tree, LzxFastBits& bits, uint32_t& symbol) {
    return lzx_decode_symbol_fast(tree, bits, symbol);
}
static inline void lzx_offset_prepare(BitStream&) {}
static inline void lzx_offset_prepare(LzxFastBits& bits) { fast_bits_refill(bits); }

// The offset of a match of `slot` (3..49); the caller shifts it into the queue. Verbatim blocks
// read the slot's extra bits plainly. Aligned-offset blocks take the lowest three bits of slots
// with 3 or more extra bits from the aligned-offset tree instead, after the plain upper bits.
// Slot 3 has no extra bits in either block type and means offset 1.
template <typename Reader>
static inline LzxResult lzx_read_offset(LzxState& state, uint32_t block_type, uint32_t slot, Reader& bits,
                                        uint32_t& offset) {
    const int extra = lzx_slot_extra_bits[slot];
    const uint32_t base = lzx_slot_base[slot] - 2;
    if (extra == 0) {
        offset = 1;
    } else if (block_type == LZX_BLOCK_ALIGNED && extra >= 3) {
        lzx_offset_prepare(bits);
        uint32_t high = 0;
        if (extra > 3) high = lzx_offset_bits(bits, extra - 3);
        uint32_t aligned;
        if (lzx_offset_symbol(lzx_aligned_tree(state), bits, aligned) != LZX_OK) return LZX_ERR_DATA;
        offset = base + (high << 3) + aligned;
    } else {
        offset = base + lzx_offset_bits(bits, extra);
    }
    return LZX_OK;
}
