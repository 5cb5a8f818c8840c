// LZX decoder internals: format constants, the position-slot tables and the prototypes shared
// between the decoder's files. Nothing here is part of the public contract of lzx.h.
#pragma once

#include <cstdint>

#include "lzx/lzx.h"

// ---------------------------------------------------------------------------------------------
// Format constants
// ---------------------------------------------------------------------------------------------

inline constexpr uint32_t LZX_MIN_WINDOW_BITS = 15;    // smallest window: 32 KB
inline constexpr uint32_t LZX_MAX_WINDOW_BITS = 21;    // largest window: 2 MB
inline constexpr int LZX_LITERALS = 256;               // main symbols below this are literal bytes
inline constexpr int LZX_MAX_POSITION_SLOTS = 50;      // position slots of the largest window
inline constexpr int LZX_LENGTH_HEADERS = 8;           // length headers per position slot (3 bits)
inline constexpr uint32_t LZX_LENGTH_HEADER_LONG = 7;  // length header that is followed by a length symbol
inline constexpr uint32_t LZX_MIN_MATCH = 2;           // match length of length header 0
inline constexpr uint32_t LZX_MAX_MATCH = 258;         // header 7 + length symbol 249 + 2
inline constexpr int LZX_SLOT_EXTRA_BITS_ENTRIES = 52; // entries of lzx_slot_extra_bits
inline constexpr int LZX_SLOT_BASE_ENTRIES = 51;       // entries of lzx_slot_base
inline constexpr uint32_t LZX_MAX_EXTRA_BITS = 17;     // extra bits of the widest position slots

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

inline constexpr uint32_t LZX_REALIGN_INTERVAL = 32768;   // the reader realigns when output ends on a multiple of this
inline constexpr uint32_t LZX_E8_OPCODE = 0xE8;           // x86 CALL, whose operand the translation undoes
inline constexpr uint32_t LZX_E8_MAX_CALLS = 32768;       // calls after lzx_init that run the translation pass
inline constexpr int32_t LZX_E8_MIN_OUTPUT = 7;           // shorter outputs are never translated
inline constexpr int32_t LZX_E8_TAIL = 10;                // the last bytes of an output never examined as opcodes

inline constexpr int LZX_MAX_CODE_LENGTH = 16;            // longest Huffman code
inline constexpr int LZX_LONGEST_RUN = 51;                // longest run of one pretree symbol (18, value 31)

static_assert(LZX_MAIN_SYMBOLS == LZX_LITERALS + LZX_LENGTH_HEADERS * LZX_MAX_POSITION_SLOTS);
static_assert(LZX_LENGTH_SYMBOLS == LZX_LENGTH_TREE_TRANSMITTED + 1);
// Runs past the transmitted lengths can give symbol 249 a code too, so it bounds the longest match.
static_assert(LZX_MAX_MATCH == LZX_MIN_MATCH + LZX_LENGTH_HEADER_LONG + (LZX_LENGTH_SYMBOLS - 1));
static_assert(LZX_LONGEST_RUN == LZX_ZEROS_LONG_MIN + (1 << LZX_ZEROS_LONG_BITS) - 1);
// A run that starts at `last` - 1 writes `last` + 49 at most: the spare entries take it.
static_assert(LZX_LENGTHS_SPARE >= LZX_LONGEST_RUN - 1);
static_assert(LZX_MAIN_SYMBOLS + LZX_LONGEST_RUN - 1 <= LZX_MAIN_SYMBOLS + LZX_LENGTHS_SPARE);
static_assert(LZX_LENGTH_TREE_TRANSMITTED + LZX_LONGEST_RUN - 1 <= LZX_LENGTH_SYMBOLS + LZX_LENGTHS_SPARE);
// Node numbers start at half the direct part; they must never be mistaken for symbols.
static_assert((1 << (LZX_PRETREE_TABLE_BITS - 1)) >= LZX_PRETREE_SYMBOLS);
static_assert((1 << (LZX_MAIN_TABLE_BITS - 1)) >= LZX_MAIN_SYMBOLS);
static_assert((1 << (LZX_LENGTH_TABLE_BITS - 1)) >= LZX_LENGTH_SYMBOLS);
static_assert((1 << (LZX_ALIGNED_TABLE_BITS - 1)) >= LZX_ALIGNED_SYMBOLS);
// 3-bit aligned-offset lengths are at most 7, so every aligned code resolves in the direct part.
static_assert((1 << LZX_ALIGNED_LENGTH_BITS) - 1 <= LZX_ALIGNED_TABLE_BITS);
// The realignment interval divides every window size, so "multiple of 32 KB" is a window position test.
static_assert(LZX_REALIGN_INTERVAL == 1u << LZX_MIN_WINDOW_BITS);

// ---------------------------------------------------------------------------------------------
// Position slots
// ---------------------------------------------------------------------------------------------

// Extra bits that follow a match of position slot s: 0, 0, 0, 0, 1, 1, 2, 2, ..., 16, 16, then 17
// from slot 36 on. Filled by every lzx_init.
extern uint8_t lzx_slot_extra_bits[LZX_SLOT_EXTRA_BITS_ENTRIES];

// Base offset value of position slot s: the running sum of 2^extra bits of the slots below s.
// Slot 50 (2097152) is filled but never read: the last slot a main symbol names is 49.
extern uint32_t lzx_slot_base[LZX_SLOT_BASE_ENTRIES];

// ---------------------------------------------------------------------------------------------
// Routines shared between files
// ---------------------------------------------------------------------------------------------

// Reads the code lengths of positions first .. last-1 of `lengths` through a freshly read pretree,
// each coded as a difference against the length held there before. Runs are not clipped at
// `last`: a run that starts below it writes all its entries, up to `last` + 49, so `lengths` must
// hold at least `last` + 50 entries. Works on a copy of `stream` and stores it back only on
// LZX_OK; LZX_ERR_DATA for an unusable pretree or an undecodable pretree symbol. The input end is
// not checked here: the block decoder judges it after all trees of a block are read.
LzxResult lzx_read_lengths(uint8_t* lengths, uint32_t first, uint32_t last, BitStream& stream);

// The call-translation pass: the final step of every successful lzx_decompress. Counts the call
// in decode_calls and, while translation is on, turns the absolute operands of the 0xE8 bytes in
// `output` (this call's bytes) back into relative ones, advancing e8_position.
void lzx_translate_calls(uint8_t* output, int32_t output_length);
