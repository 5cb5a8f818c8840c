// Building the default path's decode tables (layout in lzx_table.h).

#include "lzx/lzx_table.h"

#include <cassert>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Which lengths make a usable code
// ---------------------------------------------------------------------------------------------

// The longest code that decodes, or -1 when the lengths are refused; 0 for the empty tree. The
// rule of lzx_build_table, judged from the counts alone: codes of up to check_bits bits fill
// the direct part in code order and are refused the moment one would overflow it, which happens
// exactly when their sum overflows; when they fill it exactly the longer codes are left out.
// Otherwise every code of up to 16 bits must fill the space exactly. A set that fills nothing
// is the empty tree only when no length at all is set (lengths of 17 and more count).
static int lzx_usable_longest(const uint32_t (&count)[LZX_MAX_CODE_LENGTH + 1], bool any_length, int check_bits) {
    uint64_t short_space = 0;  // in units of 2^-check_bits of the code space
    for (int length = 1; length <= check_bits; ++length) short_space += uint64_t(count[length]) << (check_bits - length);
    const uint64_t short_full = uint64_t(1) << check_bits;
    if (short_space > short_full) return -1;
    int longest = 0;
    if (short_space == short_full) {
        for (int length = 1; length <= check_bits; ++length) if (count[length] != 0) longest = length;
        return longest;
    }
    uint64_t space = 0;  // in units of 2^-16
    for (int length = 1; length <= LZX_MAX_CODE_LENGTH; ++length) {
        space += uint64_t(count[length]) << (LZX_MAX_CODE_LENGTH - length);
        if (count[length] != 0) longest = length;
    }
    const uint64_t full = uint64_t(1) << LZX_MAX_CODE_LENGTH;
    if (space == full) return longest;
    if (space == 0 && !any_length) return 0;
    return -1;
}

// Sets `count` entries (a power of two) to `value`.
static inline void lzx_fill(uint32_t* entries, uint32_t count, uint32_t value) {
    if (count >= 4) {
        const uint64_t two = value | uint64_t(value) << 32;
        for (uint32_t i = 0; i < count; i += 4) {
            std::memcpy(entries + i, &two, sizeof two);
            std::memcpy(entries + i + 2, &two, sizeof two);
        }
    } else {
        entries[0] = value;
        if (count == 2) entries[1] = value;
    }
}

// ---------------------------------------------------------------------------------------------
// The build
// ---------------------------------------------------------------------------------------------

int lzx_build_decode_table(int32_t symbol_count, int32_t check_bits, int32_t root_bits, const uint8_t* lengths,
                           uint32_t* table, int32_t capacity, int32_t& table_bits) {
    assert(symbol_count >= 0 && symbol_count <= LZX_MAIN_SYMBOLS);
    assert(root_bits >= 1 && root_bits <= check_bits && check_bits <= LZX_MAX_CODE_LENGTH);

    uint32_t count[LZX_MAX_CODE_LENGTH + 1] = {};
    bool any_length = false;
    for (int32_t s = 0; s < symbol_count; ++s) {
        const uint32_t length = lengths[s];
        any_length |= length != 0;
        count[length <= uint32_t(LZX_MAX_CODE_LENGTH) ? length : 0]++;
    }
    const int longest = lzx_usable_longest(count, any_length, check_bits);
    if (longest < 0) return 1;

    // The empty tree: one bit of root, both entries symbol 0 of no bits.
    if (longest == 0) {
        table_bits = 1;
        table[0] = table[1] = 0;
        return 0;
    }

    // The coded symbols in code order (by length, then by symbol), leaving out what is longer
    // than the longest code that decodes.
    uint32_t next[LZX_MAX_CODE_LENGTH + 2];
    next[1] = 0;
    for (int length = 1; length <= longest; ++length) next[length + 1] = next[length] + count[length];
    const uint32_t coded = next[longest + 1];
    uint16_t sorted[LZX_MAIN_SYMBOLS];
    uint8_t sorted_length[LZX_MAIN_SYMBOLS];
    for (int32_t s = 0; s < symbol_count; ++s) {
        const uint32_t length = lengths[s];
        if (length - 1u < uint32_t(longest)) {
            sorted_length[next[length]] = uint8_t(length);
            sorted[next[length]++] = uint16_t(s);
        }
    }

    const int32_t bits = longest < root_bits ? longest : root_bits;
    table_bits = bits;
    const uint32_t root = 1u << bits;
    assert(int32_t(root) <= capacity);

    // Root codes: consecutive runs of entries, shortest codes first.
    uint32_t k = 0;
    uint32_t pos = 0;
    for (; k < coded && sorted_length[k] <= bits; ++k) {
        const uint32_t length = sorted_length[k];
        const uint32_t run = root >> length;
        lzx_fill(table + pos, run, uint32_t(sorted[k]) << LZX_ENTRY_SYMBOL_SHIFT | length);
        pos += run;
    }
    if (k == coded) {
        assert(pos == root);
        return 0;
    }

    // Longer codes, one subtable per root entry they begin in. `code` is the next code left-
    // aligned in 16 bits; the codes of one subtable are consecutive in code order, and the last
    // of them is its longest, which sets its size.
    uint32_t code = pos << (LZX_MAX_CODE_LENGTH - bits);
    uint32_t sub_start = root;
    while (k < coded) {
        const uint32_t prefix = code >> (LZX_MAX_CODE_LENGTH - bits);
        uint32_t end = k;
        uint32_t probe = code;
        while (end < coded && probe >> (LZX_MAX_CODE_LENGTH - bits) == prefix) {
            probe += 1u << (LZX_MAX_CODE_LENGTH - sorted_length[end]);
            ++end;
        }
        const uint32_t sub_bits = sorted_length[end - 1] - uint32_t(bits);
        const uint32_t size = 1u << sub_bits;
        // Only a code that is not complete could need more room; every accepted one is.
        assert(sub_start + size <= uint32_t(capacity));
        if (sub_start + size > uint32_t(capacity)) return 1;
        table[prefix] = LZX_ENTRY_LINK | sub_start << LZX_ENTRY_SYMBOL_SHIFT | sub_bits;
        const uint32_t shift = LZX_MAX_CODE_LENGTH - uint32_t(bits) - sub_bits;
        for (; k < end; ++k) {
            const uint32_t length = sorted_length[k];
            const uint32_t index = (code >> shift) & (size - 1);
            lzx_fill(table + sub_start + index, size >> (length - uint32_t(bits)),
                     uint32_t(sorted[k]) << LZX_ENTRY_SYMBOL_SHIFT | length);
            code += 1u << (LZX_MAX_CODE_LENGTH - length);
        }
        sub_start += size;
    }
    return 0;
}
