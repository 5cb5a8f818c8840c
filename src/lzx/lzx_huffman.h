// Canonical Huffman lookup tables of the careful path: the build from code lengths and the
// decoding of one symbol. The reference for the default path's decode tables (lzx_table.h), and
// the tables of the pretree and the aligned-offset tree on both paths.
//
// Table layout, for a tree of `symbol_count` symbols and `table_bits` direct bits (M = 2^table_bits):
//
//   entries 0 .. M-1             direct part, indexed by the next table_bits bits of the stream
//   entries M .. M+2*symbols-1   overflow nodes: node k is the pair 2k (next bit 0), 2k+1 (bit 1)
//
// Every entry holds either a symbol (below symbol_count) or a node number (M/2 and up). Node
// numbers start at M/2 so that node M/2 sits directly behind the direct part and the value of an
// entry is its own test: below symbol_count it is a symbol, else a node. Every tree has
// M/2 >= symbol_count, so the two ranges never meet. A code of length L <= table_bits fills
// 2^(table_bits-L) direct entries; a longer one starts in the direct entry of its first table_bits
// bits and walks one node per further bit.
#pragma once

#include <cassert>
#include <cstdint>

#include "lzx/lzx.h"
#include "lzx/lzx_bits.h"
#include "lzx/lzx_format.h"
#include "lzx/lzx_internal.h"

// One tree of a decoder state: where its tables lie and how they are dimensioned.
struct LzxTree {
    uint16_t* lookup;        // lookup table, laid out as above
    const uint8_t* lengths;  // code length of each symbol
    int32_t table_bits;      // bits of the direct part
    int32_t symbol_count;    // symbols of the tree
};

// Builds `table` (2^table_bits + 2 * symbol_count entries) from `lengths` (symbol_count entries).
// 0: usable. 1: the lengths are over-full, or incomplete without being all zero, or need more
// nodes than the table holds; the table is then partly written and must not be used. Nothing
// outside the table is ever written. Lengths of 17 and more never get a code but make the tree
// non-empty. When the codes of up to table_bits bits fill the direct part exactly, longer codes
// are ignored and never decode.
int lzx_build_reference_table(int32_t symbol_count, int32_t table_bits, const uint8_t* lengths, uint16_t* table);

// The four trees of `state`. The main tree is always dimensioned, built and decoded for all 656
// symbols, whatever the window: runs may give lengths to symbols beyond main_symbol_count.
static inline LzxTree lzx_pretree(LzxState& state) {
    return {state.pretree_lookup, state.pretree_lengths, LZX_PRETREE_TABLE_BITS, LZX_PRETREE_SYMBOLS};
}
static inline LzxTree lzx_main_tree(LzxState& state) {
    return {state.main_lookup, state.main_lengths, LZX_MAIN_TABLE_BITS, LZX_MAIN_SYMBOLS};
}
static inline LzxTree lzx_length_tree(LzxState& state) {
    return {state.length_lookup, state.length_lengths, LZX_LENGTH_TABLE_BITS, LZX_LENGTH_SYMBOLS};
}
static inline LzxTree lzx_aligned_tree(LzxState& state) {
    return {state.aligned_lookup, state.aligned_lengths, LZX_ALIGNED_TABLE_BITS, LZX_ALIGNED_SYMBOLS};
}

// Builds the lookup table of `tree` from its lengths; 0 or 1 as lzx_build_reference_table.
static inline int lzx_build_tree(const LzxTree& tree) {
    return lzx_build_reference_table(tree.symbol_count, tree.table_bits, tree.lengths, tree.lookup);
}

// The node walk of a code longer than table_bits, from the node `s` of its direct entry.
// `view` holds the reader's bits at the top, the next bit of the stream at bit 31, zeros below the
// bits held. `select` marks the bit that picks the next branch: first the one directly below the
// table_bits peeked, then each lower one, so the walk takes at most 32 - table_bits steps and
// ends in any table. false when it runs out of bits, which only an inconsistent table (one left
// by a failed build) can cause: a walk through an accepted table ends within 16 bits.
static inline bool lzx_walk_nodes(const LzxTree& tree, uint32_t view, uint32_t& s) {
    const uint32_t symbols = static_cast<uint32_t>(tree.symbol_count);
    uint32_t select = 1u << (32 - tree.table_bits);
    do {
        select >>= 1;
        s = 2 * s + ((view & select) != 0 ? 1u : 0u);
        if (select == 0) return false;
        assert(s < (1u << tree.table_bits) + 2 * symbols);
        s = tree.lookup[s];
    } while (s >= symbols);
    return true;
}

// Decodes one symbol of `tree` into `symbol` and consumes its code. LZX_ERR_DATA when the node walk
// runs out of bits (see lzx_walk_nodes).
static inline LzxResult lzx_decode_symbol(const LzxTree& tree, BitStream& bits, uint32_t& symbol) {
    bits_ensure(bits, LZX_MAX_CODE_LENGTH);
    uint32_t s = tree.lookup[bits_peek(bits, tree.table_bits)];
    LZX_CHECK(s < static_cast<uint32_t>(tree.symbol_count) || lzx_walk_nodes(tree, bits.bit_buffer, s));
    // In an accepted table every reachable symbol has a length of at most 16, within the bits held.
    // Lengths rewritten after the table was built (a failed later build) could say more; refuse
    // rather than consume bits that were never fetched.
    const int length = tree.lengths[s];
    LZX_CHECK(length <= bits.bits_left);
    bits_remove(bits, length);
    symbol = s;
    return LZX_OK;
}
