// Building the default path's decode tables (layout in lzx_table.h).

#include "lzx/lzx_table.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Which lengths make a usable code
// ---------------------------------------------------------------------------------------------

// The longest code that decodes, or -1 when the lengths are refused; 0 for the empty tree. The
// rule of lzx_build_reference_table, judged from the counts alone: codes of up to check_bits bits fill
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
        const uint32_t four[4] = {value, value, value, value};
        for (uint32_t i = 0; i < count; i += 4) std::memcpy(entries + i, four, sizeof four);
    } else {
        entries[0] = value;
        if (count == 2) entries[1] = value;
    }
}

// ---------------------------------------------------------------------------------------------
// The build
// ---------------------------------------------------------------------------------------------

// Symbols are counted and sorted in four quarters side by side: a run of symbols of one length
// then updates four counters in turn rather than one, so that no update waits for the one before.
// The last quarter takes the one to three symbols left over behind the others.
inline constexpr int32_t LZX_QUARTERS = 4;
inline constexpr int LZX_LONG_LENGTH = LZX_MAX_CODE_LENGTH + 1;  // where lengths of 17 and more are counted

// A length as counted: itself up to 16, LZX_LONG_LENGTH above.
constexpr std::array<uint8_t, 256> lzx_make_length_buckets() {
    std::array<uint8_t, 256> buckets{};
    for (int length = 0; length < 256; ++length) buckets[length] = uint8_t(std::min(length, LZX_LONG_LENGTH));
    return buckets;
}
inline constexpr std::array<uint8_t, 256> lzx_length_bucket = lzx_make_length_buckets();

namespace {

// How many symbols have each code length: per quarter (lengths of 17 and more in
// LZX_LONG_LENGTH), and in all up to 16.
struct LzxLengthCounts {
    uint32_t quarter[LZX_QUARTERS][LZX_LONG_LENGTH + 1] = {};
    uint32_t all[LZX_MAX_CODE_LENGTH + 1];
};

inline void lzx_count_lengths(const uint8_t* lengths, int32_t symbol_count, LzxLengthCounts& counts) {
    const int32_t quarter = symbol_count / LZX_QUARTERS;
    for (int32_t i = 0; i < quarter; ++i) {
        for (int32_t q = 0; q < LZX_QUARTERS; ++q) counts.quarter[q][lzx_length_bucket[lengths[q * quarter + i]]]++;
    }
    for (int32_t s = LZX_QUARTERS * quarter; s < symbol_count; ++s) {
        counts.quarter[LZX_QUARTERS - 1][lzx_length_bucket[lengths[s]]]++;
    }
    for (int length = 0; length <= LZX_MAX_CODE_LENGTH; ++length) {
        counts.all[length] = counts.quarter[0][length] + counts.quarter[1][length] + counts.quarter[2][length] +
                             counts.quarter[3][length];
    }
}

// lzx_sort_by_code() puts the coded symbols into `sorted` in code order (by length, then by
// symbol), each quarter's after the quarters before it, and behind them what does not decode
// (length 0, or longer than `longest`), which is not looked at again. Returns where the coded
// symbols end.
inline uint32_t lzx_sort_by_code(const uint8_t* lengths, int32_t symbol_count, const LzxLengthCounts& counts,
                                 int longest, uint16_t* sorted) {
    uint32_t next[LZX_QUARTERS][LZX_LONG_LENGTH + 1];
    uint32_t at = 0;
    for (int length = 1; length <= longest; ++length) {
        for (int32_t q = 0; q < LZX_QUARTERS; ++q) {
            next[q][length] = at;
            at += counts.quarter[q][length];
        }
    }
    const uint32_t coded_end = at;
    for (int32_t q = 0; q < LZX_QUARTERS; ++q) {
        for (int length = 0; length <= LZX_LONG_LENGTH; ++length) {
            if (length == 0 || length > longest) {
                next[q][length] = at;
                at += counts.quarter[q][length];
            }
        }
    }
    const int32_t quarter = symbol_count / LZX_QUARTERS;
    for (int32_t i = 0; i < quarter; ++i) {
        for (int32_t q = 0; q < LZX_QUARTERS; ++q) {
            const int32_t s = q * quarter + i;
            sorted[next[q][lzx_length_bucket[lengths[s]]]++] = uint16_t(s);
        }
    }
    for (int32_t s = LZX_QUARTERS * quarter; s < symbol_count; ++s) {
        sorted[next[LZX_QUARTERS - 1][lzx_length_bucket[lengths[s]]]++] = uint16_t(s);
    }
    return coded_end;
}

// The entries a build writes: each of a symbol holds the symbol, its code length and its fields.
struct LzxTableFill {
    uint32_t* table;
    const uint32_t* fields;  // symbol_count words; zeros where the caller gave none
    const uint16_t* sorted;  // the symbols in code order
    const uint32_t* count;   // symbols per code length
    int32_t bits;            // the root's
    int longest;
    uint32_t entry(uint32_t symbol, uint32_t length) const {
        return symbol << LZX_ENTRY_SYMBOL_SHIFT | length | fields[symbol];
    }
};

// lzx_fill_root() fills the root with the codes of up to `bits` bits, as consecutive runs of
// entries, shortest codes first, one length at a time. Returns how many symbols it placed; `*pos`
// gets the first root entry left.
inline uint32_t lzx_fill_root(const LzxTableFill& fill, uint32_t* pos) {
    const uint32_t root = 1u << fill.bits;
    uint32_t k = 0;
    uint32_t at = 0;
    for (int32_t length = 1; length <= std::min<int32_t>(fill.bits, fill.longest); ++length) {
        const uint32_t end = k + fill.count[length];
        const uint32_t run = root >> length;
        if (run >= 4) {
            for (; k < end; ++k, at += run) {
                lzx_fill(fill.table + at, run, fill.entry(fill.sorted[k], uint32_t(length)));
            }
        } else if (run == 2) {
            for (; k < end; ++k, at += 2) {
                const uint32_t entry = fill.entry(fill.sorted[k], uint32_t(length));
                fill.table[at] = fill.table[at + 1] = entry;
            }
        } else {
            for (; k < end; ++k, ++at) fill.table[at] = fill.entry(fill.sorted[k], uint32_t(length));
        }
    }
    *pos = at;
    return k;
}

// lzx_fill_subtables() places the longer codes, symbols k to coded_end of `sorted`, from root
// entry `pos` on: one subtable per root entry they begin in, behind the root. `code` is the next
// code left-aligned in 16 bits; the codes of one subtable are consecutive in code order, and the
// last of them is its longest, which sets its size. 0, or 1 where `capacity` has no room.
inline int lzx_fill_subtables(const LzxTableFill& fill, int32_t capacity, uint32_t k, uint32_t pos,
                              uint32_t coded_end) {
    const int32_t bits = fill.bits;
    uint32_t code = pos << (LZX_MAX_CODE_LENGTH - bits);
    uint32_t sub_start = 1u << bits;
    uint8_t sorted_length[LZX_MAIN_SYMBOLS];
    for (int32_t length = bits + 1, j = int32_t(k); length <= fill.longest; ++length) {
        for (uint32_t n = 0; n < fill.count[length]; ++n) sorted_length[j++] = uint8_t(length);
    }
    while (k < coded_end) {
        const uint32_t prefix = code >> (LZX_MAX_CODE_LENGTH - bits);
        uint32_t end = k;
        uint32_t probe = code;
        while (end < coded_end && probe >> (LZX_MAX_CODE_LENGTH - bits) == prefix) {
            probe += 1u << (LZX_MAX_CODE_LENGTH - sorted_length[end]);
            ++end;
        }
        const uint32_t sub_bits = sorted_length[end - 1] - uint32_t(bits);
        const uint32_t size = 1u << sub_bits;
        // Only a code that is not complete could need more room; every accepted one is.
        assert(sub_start + size <= uint32_t(capacity));
        if (sub_start + size > uint32_t(capacity)) return 1;
        fill.table[prefix] = LZX_ENTRY_LINK | sub_start << LZX_ENTRY_SYMBOL_SHIFT | sub_bits;
        const uint32_t shift = LZX_MAX_CODE_LENGTH - uint32_t(bits) - sub_bits;
        for (; k < end; ++k) {
            const uint32_t length = sorted_length[k];
            const uint32_t index = (code >> shift) & (size - 1);
            lzx_fill(fill.table + sub_start + index, size >> (length - uint32_t(bits)),
                     fill.entry(fill.sorted[k], length));
            code += 1u << (LZX_MAX_CODE_LENGTH - length);
        }
        sub_start += size;
    }
    return 0;
}

}  // namespace

int lzx_build_decode_table(int32_t symbol_count, int32_t check_bits, int32_t min_root_bits, int32_t root_bits,
                           const uint8_t* lengths, uint32_t* table, int32_t capacity, int32_t& table_bits,
                           const uint32_t* symbol_fields) {
    assert(symbol_count >= 0 && symbol_count <= LZX_MAIN_SYMBOLS);
    assert(min_root_bits >= 1 && min_root_bits <= root_bits && root_bits <= LZX_MAX_CODE_LENGTH &&
           check_bits <= LZX_MAX_CODE_LENGTH);

    LzxLengthCounts counts;
    lzx_count_lengths(lengths, symbol_count, counts);
    const bool any_length = counts.all[0] != uint32_t(symbol_count);
    const int longest = lzx_usable_longest(counts.all, any_length, check_bits);
    if (longest < 0) return 1;

    // The empty tree: every root entry symbol 0 of no bits.
    if (longest == 0) {
        table_bits = min_root_bits;
        std::fill(table, table + (1u << min_root_bits), 0u);
        return 0;
    }

    uint16_t sorted[LZX_MAIN_SYMBOLS];
    const uint32_t coded_end = lzx_sort_by_code(lengths, symbol_count, counts, longest, sorted);

    static constexpr uint32_t no_fields[LZX_MAIN_SYMBOLS] = {};
    const int32_t bits = std::clamp<int32_t>(longest, min_root_bits, root_bits);
    table_bits = bits;
    assert(int32_t(1u << bits) <= capacity);
    const LzxTableFill fill{table, symbol_fields != nullptr ? symbol_fields : no_fields, sorted, counts.all, bits,
                            longest};
    uint32_t pos = 0;
    const uint32_t k = lzx_fill_root(fill, &pos);
    if (k == coded_end) {
        assert(pos == (1u << bits));
        return 0;
    }
    return lzx_fill_subtables(fill, capacity, k, pos, coded_end);
}
