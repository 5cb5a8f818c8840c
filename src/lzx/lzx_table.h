// Decode tables of the main and length trees for the default path: one table per tree, its root
// sized to the tree's longest code (up to a cap), every entry carrying the symbol and the bits its
// code takes, so that a symbol is one load. The careful path of lzx_huffman.h keeps its own
// tables, built by the other rule, as the reference these are compared against.
//
// Layout of a table whose root has `bits` index bits (R = 2^bits entries):
//
//   entries 0 .. R-1   the root, indexed by the next `bits` bits of the stream, first bit highest
//   entries R ..       subtables, one for each root entry whose codes are longer than `bits`
//
// Each entry is 32 bits:
//
//   symbol entry   bit 31 = 0, bits 8..17 the symbol (0..655), bits 0..4 its code length (0..16),
//                  and in the main table bits 18..22 the extra bits of a match symbol's position
//                  slot (0 for a literal), so that the fast loop has them from the entry itself
//   link entry     bit 31 = 1, bits 8..23 where its subtable starts (from the table's start),
//                  bits 0..4 the subtable's index bits S (1..16 - bits)
//
// A code of length L <= bits fills 2^(bits - L) consecutive root entries. A longer code lies in
// the subtable of its first `bits` bits, indexed by the next S bits, where it fills 2^(S - (L -
// bits)) consecutive entries; S is the longest code of that subtable less `bits`. A subtable's
// symbol entries hold the whole code length, so a decode consumes one length either way.
//
// Literal entries are the symbol entries below 256 << 8: a single comparison tells a literal
// from a match or a link, and the literal byte is the entry shifted right by 8.
#pragma once

#include <array>
#include <cstdint>

#include "lzx/lzx_format.h"

inline constexpr uint32_t LZX_ENTRY_LINK = 0x80000000u;     // a link to a subtable
inline constexpr int LZX_ENTRY_SYMBOL_SHIFT = 8;             // where the symbol or the link stands
inline constexpr uint32_t LZX_ENTRY_LENGTH_MASK = 0x1F;      // code length, or a subtable's bits
inline constexpr uint32_t LZX_ENTRY_SYMBOL_MASK = 0x3FF;     // 10 bits of symbol
inline constexpr uint32_t LZX_ENTRY_OFFSET_MASK = 0xFFFF;    // 16 bits of subtable start
inline constexpr uint32_t LZX_ENTRY_LITERAL_END = uint32_t(LZX_LITERALS) << LZX_ENTRY_SYMBOL_SHIFT;
inline constexpr int LZX_ENTRY_EXTRA_SHIFT = 18;                 // where a match symbol's extra bits stand
inline constexpr uint32_t LZX_ENTRY_EXTRA_MASK = 0x1F;

// What the main table's symbol entries carry beside the symbol and the length (the extra bits of a
// match symbol's slot), one word per symbol, ORed into each of the symbol's entries.
constexpr std::array<uint32_t, LZX_MAIN_SYMBOLS> lzx_make_main_symbol_fields() {
    std::array<uint32_t, LZX_MAIN_SYMBOLS> fields{};
    for (int symbol = LZX_LITERALS; symbol < LZX_MAIN_SYMBOLS; ++symbol) {
        fields[symbol] = uint32_t(lzx_slot_extra_bits[(symbol - LZX_LITERALS) / LZX_LENGTH_HEADERS]) << LZX_ENTRY_EXTRA_SHIFT;
    }
    return fields;
}
inline constexpr std::array<uint32_t, LZX_MAIN_SYMBOLS> lzx_main_symbol_fields = lzx_make_main_symbol_fields();
static_assert(LZX_MAX_EXTRA_BITS <= LZX_ENTRY_EXTRA_MASK);
static_assert(LZX_ENTRY_EXTRA_SHIFT > LZX_ENTRY_SYMBOL_SHIFT + 9 && LZX_ENTRY_EXTRA_SHIFT + 5 < 31,
              "the extra bits stand between the symbol and the link bit");

static_assert(LZX_MAIN_SYMBOLS - 1 <= int(LZX_ENTRY_SYMBOL_MASK));
static_assert(LZX_MAX_CODE_LENGTH <= int(LZX_ENTRY_LENGTH_MASK));
static_assert(LZX_ENTRY_SYMBOL_SHIFT + 16 < 31, "a link's start stays clear of the link bit");

// Root index bits at most: codes up to this long take one load, longer ones two. In real help files
// 99.3% of main symbols and nearly all length symbols have codes of 11 bits or fewer. Nearly
// every main tree has codes that long, and its root is always 11 bits: the fast loop then indexes
// it with a constant shift. A length tree's root is as long as its longest code, up to 11 bits.
inline constexpr int LZX_MAIN_ROOT_BITS = 11;
inline constexpr int LZX_LENGTH_ROOT_BITS = 11;

// The pretree's decode table, which the default path reads code lengths through: a root of 8 bits
// takes every pretree code in one load in nearly every real block (their 20 codes are seldom
// longer than 8 bits), far more than the reference table's 6 direct bits. Its root is always 8
// bits, so the reader indexes it with a constant shift.
inline constexpr int LZX_PRETREE_ROOT_BITS = 8;

// Subtable room a complete code can need: a subtable of S index bits holds a complete subtree of
// depth S, so at least S + 1 codes, and spends at most 2^S / (S + 1) entries per code; that ratio
// only grows with S, so the deepest subtable bounds it. Every accepted table is complete (or has
// no longer codes at all), so no build needs more.
constexpr int lzx_subtable_room(int symbols, int root_bits) {
    const int depth = LZX_MAX_CODE_LENGTH - root_bits;
    return (symbols * (1 << depth) + depth) / (depth + 1);
}
constexpr int lzx_table_entries(int symbols, int root_bits) {
    return (1 << root_bits) + lzx_subtable_room(symbols, root_bits);
}
inline constexpr int LZX_MAIN_TABLE_ENTRIES = lzx_table_entries(LZX_MAIN_SYMBOLS, LZX_MAIN_ROOT_BITS);
inline constexpr int LZX_LENGTH_TABLE_ENTRIES = lzx_table_entries(LZX_LENGTH_SYMBOLS, LZX_LENGTH_ROOT_BITS);
static_assert(LZX_MAIN_TABLE_ENTRIES - 1 <= int(LZX_ENTRY_OFFSET_MASK));
static_assert(LZX_LENGTH_TABLE_ENTRIES - 1 <= int(LZX_ENTRY_OFFSET_MASK));
inline constexpr int LZX_PRETREE_DECODE_ENTRIES = lzx_table_entries(LZX_PRETREE_SYMBOLS, LZX_PRETREE_ROOT_BITS);

// Builds `table` (room for `capacity` entries) from `lengths` of `symbol_count` symbols, with a
// root of the longest code's bits, but at least `min_root_bits` and at most `root_bits`;
// `table_bits` receives them. The root may be wider than `check_bits`, which sets only what is
// accepted.
//
// Accepts and refuses exactly the lengths lzx_build_reference_table accepts and refuses with `check_bits`
// direct bits, and decodes every accepted set to the same symbol with the same length: codes of
// up to check_bits bits that fill the code space exactly leave the longer codes out; otherwise the
// codes of up to 16 bits must fill it exactly; a set with no code at all decodes as symbol 0 of no
// bits, as long as every length is 0. 0: built; 1: refused, and nothing was written.
// `symbol_fields`, where given (symbol_count words), is ORed into every entry of each symbol.
int lzx_build_decode_table(int32_t symbol_count, int32_t check_bits, int32_t min_root_bits, int32_t root_bits,
                           const uint8_t* lengths, uint32_t* table, int32_t capacity, int32_t& table_bits,
                           const uint32_t* symbol_fields = nullptr);

// The entry of the code that begins at the top of `bits` (the next bit of the stream at bit 63,
// at least 16 bits there): a symbol entry, after following a link where there is one.
static inline uint32_t lzx_table_entry(const uint32_t* table, int32_t table_bits, uint64_t bits) {
    uint32_t entry = table[bits >> (64 - table_bits)];
    if ((entry & LZX_ENTRY_LINK) != 0) {
        const uint32_t sub_bits = entry & LZX_ENTRY_LENGTH_MASK;
        const uint32_t start = entry >> LZX_ENTRY_SYMBOL_SHIFT & LZX_ENTRY_OFFSET_MASK;
        entry = table[start + ((bits << table_bits) >> (64 - sub_bits))];
    }
    return entry;
}

static inline uint32_t lzx_entry_symbol(uint32_t entry) { return entry >> LZX_ENTRY_SYMBOL_SHIFT & LZX_ENTRY_SYMBOL_MASK; }
// A symbol entry's low byte is its code length alone (bits 5..7 are 0), so it is read whole.
static inline int lzx_entry_length(uint32_t entry) { return static_cast<uint8_t>(entry); }
static inline int lzx_entry_extra_bits(uint32_t entry) {
    return static_cast<int>(entry >> LZX_ENTRY_EXTRA_SHIFT & LZX_ENTRY_EXTRA_MASK);
}
