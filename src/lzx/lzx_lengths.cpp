// Reading a range of tree code lengths through a pretree.

#include <cstdint>
#include <cstring>

#include "lzx/lzx_bits.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_internal.h"

// The new length from the old one and a pretree symbol: old - symbol, plus 17 once if negative.
// Applied as such to any old length and any symbol, which only a malformed stream makes go
// outside 0..16 (such lengths then never receive a code).
static uint8_t lzx_length_difference(uint8_t old_length, uint32_t symbol) {
    int32_t value = static_cast<int32_t>(old_length) - static_cast<int32_t>(symbol);
    if (value < 0) value += LZX_LENGTH_MODULUS;
    return static_cast<uint8_t>(value);
}

LzxResult lzx_read_lengths(LzxState& state, uint8_t* lengths, uint32_t first, uint32_t last, BitStream& stream) {
    BitStream bits = stream;

    for (int i = 0; i < LZX_PRETREE_SYMBOLS; ++i) {
        state.pretree_lengths[i] = static_cast<uint8_t>(bits_read(bits, LZX_PRETREE_LENGTH_BITS));
    }
    const LzxTree pretree = lzx_pretree(state);
    LZX_CHECK(lzx_build_tree(pretree) == 0);

    // Every step advances x by 1 to 51, so the loop ends, at most 50 entries past `last`.
    uint32_t x = first;
    while (x < last) {
        uint32_t symbol;
        LZX_TRY(lzx_decode_symbol(pretree, bits, symbol));
        if (symbol == LZX_PRETREE_ZEROS_SHORT) {
            const uint32_t count = LZX_ZEROS_SHORT_MIN + bits_read(bits, LZX_ZEROS_SHORT_BITS);
            std::memset(lengths + x, 0, count);
            x += count;
        } else if (symbol == LZX_PRETREE_ZEROS_LONG) {
            const uint32_t count = LZX_ZEROS_LONG_MIN + bits_read(bits, LZX_ZEROS_LONG_BITS);
            std::memset(lengths + x, 0, count);
            x += count;
        } else if (symbol == LZX_PRETREE_SAME) {
            // The count bit comes before the symbol, and the value is taken from the old length
            // at the run's first position only.
            const uint32_t count = LZX_SAME_MIN + bits_read(bits, LZX_SAME_BITS);
            uint32_t difference;
            LZX_TRY(lzx_decode_symbol(pretree, bits, difference));
            std::memset(lengths + x, lzx_length_difference(lengths[x], difference), count);
            x += count;
        } else {
            lengths[x] = lzx_length_difference(lengths[x], symbol);
            x += 1;
        }
    }

    stream = bits;
    return LZX_OK;
}
