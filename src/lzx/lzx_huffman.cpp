// Building canonical Huffman lookup tables (layout in lzx_huffman.h).

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "lzx/lzx_huffman.h"
#include "lzx/lzx_internal.h"

// Fractions of a direct entry, for the codes longer than table_bits: a code of length
// table_bits + k covers 2^(16 - k) of these units, so 16-bit codes are a whole unit.
static constexpr int LZX_UNIT_BITS = 16;
static_assert(LZX_UNIT_BITS == LZX_MAX_CODE_LENGTH);
// limit = 2^table_bits units of 2^16 each: at most 2^28 for 12 table bits, so sums fit in 32 bits.
static_assert(static_cast<uint64_t>(1u << LZX_MAIN_TABLE_BITS) << LZX_UNIT_BITS < (1ull << 31));

// Sets `count` entries (a power of two) to `value`, four at a time where there are four.
static inline void lzx_fill_entries(uint16_t* entries, uint32_t count, uint16_t value) {
    if (count >= 4) {
        const uint64_t four = value * 0x0001000100010001ull;
        for (uint32_t i = 0; i < count; i += 4) std::memcpy(entries + i, &four, sizeof four);
    } else {
        entries[0] = value;
        if (count == 2) entries[1] = value;
    }
}

int lzx_build_reference_table(int32_t symbol_count, int32_t table_bits, const uint8_t* lengths, uint16_t* table) {
    assert(symbol_count >= 0 && symbol_count <= LZX_MAIN_SYMBOLS);  // the main tree is the largest
    const uint32_t direct = 1u << table_bits;
    // Nodes are numbered from direct / 2; the table holds symbol_count of them.
    const uint32_t node_end = direct / 2 + static_cast<uint32_t>(symbol_count);

    // ---- The coded symbols in code order: by length, then by symbol (a counting sort). ----
    // Lengths 0 and 17 and more never get a code; the latter only count against the empty tree
    // below. Four sets of counters keep neighbouring symbols of one length from waiting on each
    // other's updates.
    uint32_t counts[4][LZX_MAX_CODE_LENGTH + 1] = {};
    bool any_length = false;
    for (int32_t s = 0; s < symbol_count; ++s) {
        const uint32_t length = lengths[s];
        any_length |= length != 0;
        counts[s & 3][length <= LZX_MAX_CODE_LENGTH ? length : 0]++;
    }
    uint32_t first[LZX_MAX_CODE_LENGTH + 2];
    first[0] = first[1] = 0;  // length 0 is never placed
    for (int length = 1; length <= LZX_MAX_CODE_LENGTH; ++length) {
        first[length + 1] = first[length] + counts[0][length] + counts[1][length] + counts[2][length] + counts[3][length];
    }
    uint16_t sorted[LZX_MAIN_SYMBOLS];
    uint32_t fill[LZX_MAX_CODE_LENGTH + 1];
    std::copy(first, first + LZX_MAX_CODE_LENGTH + 1, fill);
    for (int32_t s = 0; s < symbol_count; ++s) {
        const uint32_t length = lengths[s];
        if (length - 1u < static_cast<uint32_t>(LZX_MAX_CODE_LENGTH)) sorted[fill[length]++] = static_cast<uint16_t>(s);
    }

    // ---- Codes of up to table_bits bits: runs of direct entries, shortest codes first. ----
    uint32_t pos = 0;
    uint32_t step = direct / 2;
    for (int32_t length = 1; length <= table_bits; ++length, step >>= 1) {
        for (uint32_t k = first[length]; k < first[length + 1]; ++k) {
            if (pos + step > direct) return 1;  // over-full: refused before this code is written
            lzx_fill_entries(table + pos, step, sorted[k]);
            pos += step;
        }
    }
    // A full direct part leaves no code space: longer codes cannot exist in a valid tree and are
    // ignored rather than refused.
    if (pos == direct) return 0;
    std::fill(table + pos, table + direct, static_cast<uint16_t>(0));

    // ---- Longer codes: continue the code space in 1/65536 units of a direct entry. ----
    uint32_t code = pos << LZX_UNIT_BITS;
    const uint32_t limit = direct << LZX_UNIT_BITS;
    uint32_t next_node = direct / 2;
    step = 1u << (LZX_UNIT_BITS - 1);
    for (int32_t length = table_bits + 1; length <= LZX_MAX_CODE_LENGTH; ++length, step >>= 1) {
        for (uint32_t k = first[length]; k < first[length + 1]; ++k) {
            // Walk from the code's direct entry, one node per bit beyond table_bits; `code` holds
            // those bits right below the direct index. A 0 entry is a branch not yet made (a real
            // symbol 0 is never walked through in a tree that is not over-full).
            uint32_t entry = code >> LZX_UNIT_BITS;
            for (int32_t i = 0; i < length - table_bits; ++i) {
                if (table[entry] == 0) {
                    if (next_node >= node_end) return 1;  // no room for another node
                    table[2 * next_node] = 0;
                    table[2 * next_node + 1] = 0;
                    table[entry] = static_cast<uint16_t>(next_node);
                    ++next_node;
                }
                entry = 2u * table[entry] + ((code >> (LZX_UNIT_BITS - 1 - i)) & 1u);
            }
            table[entry] = sorted[k];
            code += step;
            if (code > limit) return 1;  // over-full: this code went past the whole code space
        }
    }
    if (code == limit) return 0;

    // The code space is not full: usable only as the empty tree, where nothing ever decodes.
    return any_length ? 1 : 0;
}
