// The LZX format's constants: window sizes, position slots, tree dimensions, header fields, the
// code-length coding, the 32 KB realignment and call translation. Every number the decoder takes
// from the format is named here, once.
#pragma once

#include <array>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Windows and matches
// ---------------------------------------------------------------------------------------------

inline constexpr uint32_t LZX_MIN_WINDOW_BITS = 15;    // smallest window: 32 KB
inline constexpr uint32_t LZX_MAX_WINDOW_BITS = 21;    // largest window: 2 MB
inline constexpr int LZX_LITERALS = 256;               // main symbols below this are literal bytes
inline constexpr int LZX_MAX_POSITION_SLOTS = 50;      // position slots of the largest window
inline constexpr int LZX_LENGTH_HEADERS = 8;           // length headers per position slot (3 bits)
inline constexpr uint32_t LZX_LENGTH_HEADER_LONG = 7;  // length header that is followed by a length symbol
inline constexpr uint32_t LZX_MIN_MATCH = 2;           // match length of length header 0
inline constexpr uint32_t LZX_MAX_MATCH = 258;         // header 7 + length symbol 249 + 2
inline constexpr uint32_t LZX_MAX_EXTRA_BITS = 17;     // extra bits of the widest position slots

// ---------------------------------------------------------------------------------------------
// Position slots
// ---------------------------------------------------------------------------------------------

inline constexpr int LZX_SLOT_EXTRA_BITS_ENTRIES = 52;  // entries of lzx_slot_extra_bits
inline constexpr int LZX_SLOT_BASE_ENTRIES = 51;        // entries of lzx_slot_base

// Position slots a window of 2^window_bits bytes uses: two per window bit, except the two largest
// windows, whose slots widen to 17 extra bits each.
constexpr uint32_t lzx_position_slots(uint32_t window_bits) {
    if (window_bits == 20) return 42;
    if (window_bits == 21) return 50;
    return 2 * window_bits;
}

// Extra bits grow by one every two slots from slot 4 on, and stop at 17.
constexpr std::array<uint8_t, LZX_SLOT_EXTRA_BITS_ENTRIES> lzx_make_slot_extra_bits() {
    std::array<uint8_t, LZX_SLOT_EXTRA_BITS_ENTRIES> extra{};
    for (int slot = 0; slot < LZX_SLOT_EXTRA_BITS_ENTRIES; ++slot) {
        const int bits = slot / 2 - 1;
        extra[slot] = static_cast<uint8_t>(bits < 0 ? 0 : bits > int(LZX_MAX_EXTRA_BITS) ? LZX_MAX_EXTRA_BITS : bits);
    }
    return extra;
}

// Extra bits that follow a match of position slot s: 0, 0, 0, 0, 1, 1, 2, 2, ..., 16, 16, then 17
// from slot 36 on. Computed at compile time and shared read-only by every decoder state.
inline constexpr std::array<uint8_t, LZX_SLOT_EXTRA_BITS_ENTRIES> lzx_slot_extra_bits = lzx_make_slot_extra_bits();

// The base offset value of each slot: the running sum of 2^extra bits of the slots below it.
constexpr std::array<uint32_t, LZX_SLOT_BASE_ENTRIES> lzx_make_slot_base() {
    std::array<uint32_t, LZX_SLOT_BASE_ENTRIES> base{};
    for (int slot = 1; slot < LZX_SLOT_BASE_ENTRIES; ++slot) {
        base[slot] = base[slot - 1] + (1u << lzx_slot_extra_bits[slot - 1]);
    }
    return base;
}

// Base offset value of position slot s. Slot 50 (2097152) is there but never read: the last slot
// a main symbol names is 49.
inline constexpr std::array<uint32_t, LZX_SLOT_BASE_ENTRIES> lzx_slot_base = lzx_make_slot_base();

static_assert(lzx_slot_extra_bits[4] == 1 && lzx_slot_extra_bits[35] == 16 && lzx_slot_extra_bits[36] == 17);
static_assert(lzx_slot_base[30] == 32768 && lzx_slot_base[36] == 262144 && lzx_slot_base[50] == 2097152);
// The slots of each window end where the window does, so its last slot reaches its farthest
// offset, window size - 3.
static_assert([] {
    for (uint32_t bits = LZX_MIN_WINDOW_BITS; bits <= LZX_MAX_WINDOW_BITS; ++bits) {
        if (lzx_slot_base[lzx_position_slots(bits)] != 1u << bits) return false;
    }
    return true;
}());

// ---------------------------------------------------------------------------------------------
// Trees
// ---------------------------------------------------------------------------------------------

// Each tree: its symbols, the bits of its lookup table's direct part, a lengths array of symbols +
// LZX_LENGTHS_SPARE entries (for runs that reach past their range) and a lookup table of
// 2^table_bits direct entries + 2 * symbols node entries.
inline constexpr int LZX_PRETREE_SYMBOLS = 20;          // code-length symbols 0..19
inline constexpr int LZX_PRETREE_TABLE_BITS = 6;        // pretree direct bits
inline constexpr int LZX_MAIN_SYMBOLS = 656;            // 256 literals + 8 * 50 position slots
inline constexpr int LZX_MAIN_TABLE_BITS = 12;          // main-tree direct bits
inline constexpr int LZX_LENGTH_SYMBOLS = 250;          // match lengths 9..258 beyond the header
inline constexpr int LZX_LENGTH_TABLE_BITS = 12;        // length-tree direct bits
inline constexpr int LZX_ALIGNED_SYMBOLS = 8;           // the low three bits of an aligned offset
inline constexpr int LZX_ALIGNED_TABLE_BITS = 7;        // aligned-tree direct bits
inline constexpr int LZX_LENGTHS_SPARE = 64;            // lengths entries behind each tree's symbols
inline constexpr int LZX_MAX_CODE_LENGTH = 16;          // longest Huffman code

constexpr int lzx_lookup_entries(int symbols, int table_bits) { return (1 << table_bits) + 2 * symbols; }

static_assert(lzx_lookup_entries(LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS) == 104);
static_assert(lzx_lookup_entries(LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS) == 5408);
static_assert(lzx_lookup_entries(LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS) == 4596);
static_assert(lzx_lookup_entries(LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS) == 144);
static_assert(LZX_MAIN_SYMBOLS == LZX_LITERALS + LZX_LENGTH_HEADERS * LZX_MAX_POSITION_SLOTS);

// ---------------------------------------------------------------------------------------------
// Stream and block headers
// ---------------------------------------------------------------------------------------------

inline constexpr uint32_t LZX_BLOCK_VERBATIM = 1;      // block type: coded symbols, plain extra bits
inline constexpr uint32_t LZX_BLOCK_ALIGNED = 2;       // block type: coded symbols, aligned-offset tree
inline constexpr uint32_t LZX_BLOCK_UNCOMPRESSED = 3;  // block type: stored bytes

inline constexpr int LZX_WORD_BITS = 16;               // the stream is a sequence of 16-bit words
inline constexpr int LZX_TRANSLATION_FLAG_BITS = 1;    // stream header: a translation size follows
inline constexpr int LZX_TRANSLATION_HALF_BITS = 16;   // stream header: each half of the translation size
inline constexpr int LZX_BLOCK_TYPE_BITS = 3;          // block type field
inline constexpr int LZX_BLOCK_LENGTH_HIGH_BITS = 16;  // block length, high part
inline constexpr int LZX_BLOCK_LENGTH_LOW_BITS = 8;    // block length, low part
inline constexpr int LZX_ALIGNED_LENGTH_BITS = 3;      // each aligned-offset code length
inline constexpr int LZX_PRETREE_LENGTH_BITS = 4;      // each pretree code length
inline constexpr int LZX_UNCOMPRESSED_OFFSETS_BYTES = 12;  // R0, R1, R2 stored at an uncompressed block start

// 24 bits of block length always fit a signed 32-bit count.
static_assert(LZX_BLOCK_LENGTH_HIGH_BITS + LZX_BLOCK_LENGTH_LOW_BITS < 31);

// ---------------------------------------------------------------------------------------------
// Code lengths through the pretree
// ---------------------------------------------------------------------------------------------

inline constexpr uint32_t LZX_PRETREE_ZEROS_SHORT = 17;   // pretree symbol: run of 4 + 4 bits zeros
inline constexpr uint32_t LZX_PRETREE_ZEROS_LONG = 18;    // pretree symbol: run of 20 + 5 bits zeros
inline constexpr uint32_t LZX_PRETREE_SAME = 19;          // pretree symbol: run of 4 + 1 bit equal lengths
inline constexpr uint32_t LZX_ZEROS_SHORT_MIN = 4;        // shortest run of symbol 17
inline constexpr int LZX_ZEROS_SHORT_BITS = 4;            // count bits of symbol 17
inline constexpr uint32_t LZX_ZEROS_LONG_MIN = 20;        // shortest run of symbol 18
inline constexpr int LZX_ZEROS_LONG_BITS = 5;             // count bits of symbol 18
inline constexpr uint32_t LZX_SAME_MIN = 4;               // shortest run of symbol 19
inline constexpr int LZX_SAME_BITS = 1;                   // count bits of symbol 19
inline constexpr uint32_t LZX_LENGTH_MODULUS = 17;        // code lengths are coded as differences mod 17
inline constexpr uint32_t LZX_LENGTH_TREE_TRANSMITTED = 249;  // length-tree lengths a block sends; the 250th never
inline constexpr int LZX_LONGEST_RUN = 51;                // longest run of one pretree symbol (18, value 31)
inline constexpr uint32_t LZX_SAME_LONGEST = 5;           // longest run of symbol 19 (value 1)

static_assert(LZX_LENGTH_SYMBOLS == LZX_LENGTH_TREE_TRANSMITTED + 1);
// Runs past the transmitted lengths can give symbol 249 a code too, so it bounds the longest match.
static_assert(LZX_MAX_MATCH == LZX_MIN_MATCH + LZX_LENGTH_HEADER_LONG + (LZX_LENGTH_SYMBOLS - 1));
static_assert(LZX_LONGEST_RUN == LZX_ZEROS_LONG_MIN + (1 << LZX_ZEROS_LONG_BITS) - 1);
static_assert(LZX_SAME_LONGEST == LZX_SAME_MIN + (1 << LZX_SAME_BITS) - 1);
// A run that starts at `last` - 1 writes `last` + 49 at most: the spare entries take it.
static_assert(LZX_LENGTHS_SPARE >= LZX_LONGEST_RUN - 1);
static_assert(LZX_LENGTH_TREE_TRANSMITTED + LZX_LONGEST_RUN - 1 <= LZX_LENGTH_SYMBOLS + LZX_LENGTHS_SPARE);
// Node numbers start at half the direct part; they must never be mistaken for symbols.
static_assert((1 << (LZX_PRETREE_TABLE_BITS - 1)) >= LZX_PRETREE_SYMBOLS);
static_assert((1 << (LZX_MAIN_TABLE_BITS - 1)) >= LZX_MAIN_SYMBOLS);
static_assert((1 << (LZX_LENGTH_TABLE_BITS - 1)) >= LZX_LENGTH_SYMBOLS);
static_assert((1 << (LZX_ALIGNED_TABLE_BITS - 1)) >= LZX_ALIGNED_SYMBOLS);
// 3-bit aligned-offset lengths are at most 7, so every aligned code resolves in the direct part.
static_assert((1 << LZX_ALIGNED_LENGTH_BITS) - 1 <= LZX_ALIGNED_TABLE_BITS);

// ---------------------------------------------------------------------------------------------
// Realignment and call translation
// ---------------------------------------------------------------------------------------------

inline constexpr uint32_t LZX_REALIGN_INTERVAL = 32768;   // the reader realigns when output ends on a multiple of this
inline constexpr uint32_t LZX_E8_OPCODE = 0xE8;           // x86 CALL, whose operand the translation undoes
inline constexpr uint32_t LZX_E8_MAX_CALLS = 32768;       // calls after lzx_init_state that run the translation pass
inline constexpr int32_t LZX_E8_MIN_OUTPUT = 7;           // shorter outputs are never translated
inline constexpr int32_t LZX_E8_TAIL = 10;                // the last bytes of an output never examined as opcodes

// The realignment interval divides every window size, so "multiple of 32 KB" is a window position test.
static_assert(LZX_REALIGN_INTERVAL == 1u << LZX_MIN_WINDOW_BITS);
