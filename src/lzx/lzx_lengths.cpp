// Reading a range of tree code lengths through a pretree: the careful reader of the reference
// path, and the default path's, which reads them through a decode table of the pretree with the
// wide bit reader where the input has room and with the 16-bit reader elsewhere.

#include <cstdint>
#include <cstring>

#include "lzx/lzx_bits.h"
#include "lzx/lzx_bits_fast.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_internal.h"
#include "lzx/lzx_table.h"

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

// ---------------------------------------------------------------------------------------------
// The default path
// ---------------------------------------------------------------------------------------------

// A pretree symbol through its decode table, on either reader. An accepted table resolves every
// 16 bits to a symbol of at most 15 bits (pretree lengths have 4 bits), all held: after the
// bits_ensure on the 16-bit reader, after the refill of the step on the wide one.
static inline uint32_t lzx_pretree_symbol(const uint32_t* table, BitStream& bits) {
    bits_ensure(bits, LZX_MAX_CODE_LENGTH);
    const uint32_t entry = lzx_table_entry(table, LZX_PRETREE_ROOT_BITS, static_cast<uint64_t>(bits.bit_buffer) << 32);
    bits_remove(bits, lzx_entry_length(entry));
    return lzx_entry_symbol(entry);
}
static inline uint32_t lzx_pretree_symbol(const uint32_t* table, LzxFastBits& bits) {
    const uint32_t entry = lzx_table_entry(table, LZX_PRETREE_ROOT_BITS, bits.buffer);
    fast_bits_remove(bits, lzx_entry_length(entry));
    return lzx_entry_symbol(entry);
}

// The root entry of the symbol that begins a step, which the wide reader's loop looks up before
// it refills (lzx_read_lengths_fast); the 16-bit reader looks it up itself.
static inline uint32_t lzx_pretree_root(const uint32_t* table, BitStream& bits) {
    bits_ensure(bits, LZX_MAX_CODE_LENGTH);
    return table[bits.bit_buffer >> (32 - LZX_PRETREE_ROOT_BITS)];
}
static inline uint32_t lzx_pretree_root(const uint32_t* table, const LzxFastBits& bits) {
    return table[bits.buffer >> (64 - LZX_PRETREE_ROOT_BITS)];
}
// The symbol of a root entry of the bits held now, following its link where it has one.
static inline uint32_t lzx_pretree_symbol_from(const uint32_t* table, uint32_t entry, BitStream& bits) {
    if ((entry & LZX_ENTRY_LINK) != 0) {
        entry = lzx_table_entry(table, LZX_PRETREE_ROOT_BITS, static_cast<uint64_t>(bits.bit_buffer) << 32);
    }
    bits_remove(bits, lzx_entry_length(entry));
    return lzx_entry_symbol(entry);
}
static inline uint32_t lzx_pretree_symbol_from(const uint32_t* table, uint32_t entry, LzxFastBits& bits) {
    if ((entry & LZX_ENTRY_LINK) != 0) entry = lzx_table_entry(table, LZX_PRETREE_ROOT_BITS, bits.buffer);
    fast_bits_remove(bits, lzx_entry_length(entry));
    return lzx_entry_symbol(entry);
}
static inline uint32_t lzx_count_bits(BitStream& bits, int n) { return bits_read(bits, n); }
static inline uint32_t lzx_count_bits(LzxFastBits& bits, int n) { return fast_bits_read(bits, n); }

// Where the wide reader's last symbol began, as the bits it held there: the 16-bit reader asks
// for 16 bits at each symbol, and the hand-back needs the last such demand. The 16-bit reader
// keeps its own account.
static inline void lzx_mark_symbol(LzxFastBits& bits, int32_t& symbol_held) { symbol_held = bits.held; }
static inline void lzx_mark_symbol(BitStream&, int32_t&) {}

// One step of the loop at position x, as lzx_read_lengths takes it: a pretree symbol, whose root
// entry `root` was looked up from the bits held now, and what it says; x advances by 1 to 51. At
// most 15 + 1 + 15 bits.
template <typename Reader>
static inline void lzx_length_step(const uint32_t* table, uint32_t root, Reader& bits, uint8_t* lengths, uint32_t& x,
                                   int32_t& symbol_held) {
    lzx_mark_symbol(bits, symbol_held);
    const uint32_t symbol = lzx_pretree_symbol_from(table, root, bits);
    if (symbol < LZX_PRETREE_ZEROS_SHORT) {
        lengths[x] = lzx_length_difference(lengths[x], symbol);
        x += 1;
    } else if (symbol == LZX_PRETREE_ZEROS_SHORT) {
        const uint32_t count = LZX_ZEROS_SHORT_MIN + lzx_count_bits(bits, LZX_ZEROS_SHORT_BITS);
        std::memset(lengths + x, 0, count);
        x += count;
    } else if (symbol == LZX_PRETREE_ZEROS_LONG) {
        const uint32_t count = LZX_ZEROS_LONG_MIN + lzx_count_bits(bits, LZX_ZEROS_LONG_BITS);
        std::memset(lengths + x, 0, count);
        x += count;
    } else {
        const uint32_t count = LZX_SAME_MIN + lzx_count_bits(bits, LZX_SAME_BITS);
        lzx_mark_symbol(bits, symbol_held);
        const uint32_t difference = lzx_pretree_symbol(table, bits);
        std::memset(lengths + x, lzx_length_difference(lengths[x], difference), count);
        x += count;
    }
}

// True when `bytes` input bytes from the reader's cursor on lie inside the input.
static inline bool lzx_input_room(const BitStream& bits, uint64_t bytes) {
    return bits.cursor <= bits.input_length && bits.input_length - bits.cursor >= bytes;
}

static_assert(LZX_MAX_CODE_LENGTH - 1 + LZX_SAME_BITS + LZX_MAX_CODE_LENGTH - 1 <= LZX_FAST_REFILL_MIN,
              "a step of the wide reader fits one refill");
static_assert(LZX_FAST_REFILL_MIN - (LZX_MAX_CODE_LENGTH - 1 + LZX_SAME_BITS + LZX_MAX_CODE_LENGTH - 1) >=
                  LZX_PRETREE_ROOT_BITS,
              "after a step of the wide reader, the bits held cover the next step's root index");
static_assert(12 * LZX_PRETREE_LENGTH_BITS <= LZX_FAST_REFILL_MIN && LZX_PRETREE_SYMBOLS - 12 >= 0 &&
                  (LZX_PRETREE_SYMBOLS - 12) * LZX_PRETREE_LENGTH_BITS <= LZX_FAST_REFILL_MIN,
              "the pretree lengths fit two refills");

LzxResult lzx_read_lengths_fast(LzxState& state, uint8_t* lengths, uint32_t first, uint32_t last, BitStream& stream) {
    BitStream bits = stream;

    // The pretree lengths: 80 bits in two refills where the input holds their loads. Each read of
    // the 16-bit reader asks for its own 4 bits only, so it stands where its last read ended.
    if (lzx_input_room(bits, LZX_FAST_REFILL_ADVANCE + LZX_FAST_LOAD_BYTES)) {
        LzxFastBits fast = fast_bits_from(bits);
        fast_bits_refill(fast);
        for (int i = 0; i < 12; ++i) state.pretree_lengths[i] = static_cast<uint8_t>(fast_bits_read(fast, LZX_PRETREE_LENGTH_BITS));
        fast_bits_refill(fast);
        for (int i = 12; i < LZX_PRETREE_SYMBOLS; ++i) {
            state.pretree_lengths[i] = static_cast<uint8_t>(fast_bits_read(fast, LZX_PRETREE_LENGTH_BITS));
        }
        fast_bits_hand_back(fast, bits, 0);
    } else {
        for (int i = 0; i < LZX_PRETREE_SYMBOLS; ++i) {
            state.pretree_lengths[i] = static_cast<uint8_t>(bits_read(bits, LZX_PRETREE_LENGTH_BITS));
        }
    }
    // Accepts and refuses what the reference table accepts and refuses, and decodes alike.
    uint32_t table[LZX_PRETREE_DECODE_ENTRIES];
    int32_t table_bits = 0;
    LZX_CHECK(lzx_build_decode_table(LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS, LZX_PRETREE_ROOT_BITS,
                                     LZX_PRETREE_ROOT_BITS, state.pretree_lengths, table, LZX_PRETREE_DECODE_ENTRIES,
                                     table_bits) == 0);

    // Steps on the wide reader while the input holds the load of each step's refill, then on the
    // 16-bit reader. The hand-back between them puts that reader where it would stand after the
    // wide reader's last step: a step's demands (16 bits at each symbol, the count bits) reach
    // no further than 16 bits past its own last symbol's start, nor past the step's end, so the
    // last step's furthest demand is the furthest of all.
    uint32_t x = first;
    if (x < last && lzx_input_room(bits, LZX_FAST_LOAD_BYTES)) {
        LzxFastBits fast = fast_bits_from(bits);
        const uint8_t* const in_limit = bits.input + (bits.input_length - LZX_FAST_LOAD_BYTES);
        int32_t symbol_held = 0;
        // Each step's root entry is looked up from the bits held before the refill, which always
        // cover a root index: the lookup then does not wait for the refill.
        fast_bits_refill(fast);
        uint32_t root = lzx_pretree_root(table, fast);
        while (true) {
            lzx_length_step(table, root, fast, lengths, x, symbol_held);
            if (x >= last || fast.next > in_limit) break;
            root = lzx_pretree_root(table, fast);
            fast_bits_refill(fast);
        }
        const int32_t since_symbol = symbol_held - fast.held;
        fast_bits_hand_back(fast, bits, since_symbol < LZX_MAX_CODE_LENGTH ? LZX_MAX_CODE_LENGTH - since_symbol : 0);
    }
    int32_t unused = 0;
    while (x < last) lzx_length_step(table, lzx_pretree_root(table, bits), bits, lengths, x, unused);

    stream = bits;
    return LZX_OK;
}
