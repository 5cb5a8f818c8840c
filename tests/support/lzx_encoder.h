// LZX encoder for tests: makes streams that the decoder must turn back into exactly the bytes
// that went in, and the pieces to hand-build damaged ones.
//
// Two levels:
//   - lzxenc_encode(), the high level: data and options in, stream bytes out. It covers every
//     shape of stream the decoder reads: both stream headers, verbatim, aligned-offset and
//     uncompressed blocks, all three repeated offsets, the reset each time the window fills,
//     the 32 KB realignment, call translation and a last block declared longer than the data.
//   - LzxencWriter and the lzxenc_put_* routines, the low level: fields, Huffman codes and tree
//     lengths one by one, for streams that a case builds by hand.
//
// The writer mirrors the decoder's 32-bit bit reader: it knows how many bits the reader has
// fetched and consumed at every point, so it can pad exactly where the reader drops bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Format constants
// ---------------------------------------------------------------------------------------------

inline constexpr int LZXENC_MIN_MATCH = 2;
inline constexpr int LZXENC_MAX_MATCH = 257;           // length header 7 + length symbol 248 + 2
inline constexpr int LZXENC_MAIN_SYMBOLS = 656;        // largest main tree: 256 + 8 * 50 slots
inline constexpr int LZXENC_LENGTH_SYMBOLS = 249;      // length-tree symbols that are transmitted
inline constexpr int LZXENC_ALIGNED_SYMBOLS = 8;
inline constexpr int LZXENC_PRETREE_SYMBOLS = 20;
inline constexpr uint32_t LZXENC_FRAME = 32768;        // realignment and padding unit
// Lengths arrays as the decoder keeps them: a run may write up to 50 entries past its range.
inline constexpr int LZXENC_MAIN_LENGTHS = LZXENC_MAIN_SYMBOLS + 64;
inline constexpr int LZXENC_LENGTH_LENGTHS = 250 + 64;

// Block types as the 3-bit field carries them; LZXENC_MIXED asks lzxenc_encode for all three.
enum LzxencBlockType : int {
    LZXENC_VERBATIM = 1,
    LZXENC_ALIGNED = 2,
    LZXENC_UNCOMPRESSED = 3,
    LZXENC_MIXED = 4,
};

// Position slots for a window of 2^window_bits bytes (15..21): 2 * bits, but 42 and 50 for 20, 21.
int lzxenc_position_slots(int window_bits);
// The base offset value and extra-bit count of position slot `slot` (0..50).
uint32_t lzxenc_slot_base(int slot);
int lzxenc_slot_extra_bits(int slot);

// ---------------------------------------------------------------------------------------------
// Bit writer
// ---------------------------------------------------------------------------------------------

// `bytes`: finished output. `pending`: the low `pending_bits` bits (0..15) not yet making a
// whole 16-bit word. `consumed`: bits the decoder has taken at this point, padding included,
// always 8 * bytes.size() + pending_bits. `fetched`: bits its reader has fetched, a multiple of
// 16 and never below `consumed`; both restart at the same byte after an uncompressed block.
struct LzxencWriter {
    std::vector<uint8_t> bytes;
    uint64_t pending = 0;
    int pending_bits = 0;
    uint64_t consumed = 0;
    uint64_t fetched = 0;
};

// A fixed field of `count` bits (0..17), most significant first, read with one bits_read(count).
void lzxenc_put_bits(LzxencWriter& w, uint32_t value, int count);
// A Huffman code of `length` bits (0..16): the reader ensures 16 bits before it removes them.
void lzxenc_put_code(LzxencWriter& w, uint32_t code, int length);
// The 32 KB realignment after a literal or match: zero bits until the reader holds 16 or 0.
void lzxenc_realign(LzxencWriter& w);
// The start of an uncompressed block after its header: 1 to 16 zero bits up to the next word
// boundary (a whole word when the header ended on one). Raw bytes may follow.
void lzxenc_start_raw(LzxencWriter& w);
void lzxenc_put_raw(LzxencWriter& w, const uint8_t* data, size_t size);
void lzxenc_put_u32(LzxencWriter& w, uint32_t value);  // raw, little-endian
// A 32-bit little-endian value in a byte buffer, read or written a byte at a time so that the
// result is the same on any host.
uint32_t lzxenc_get_le32(const uint8_t* p);
void lzxenc_set_le32(uint8_t* p, uint32_t value);
// The end of an uncompressed block of `length` bytes: the pad byte when odd, except after a block
// that ends exactly where the window fills (`fills_window`), where real writers start the next
// stream header right after its last byte; the reader starts afresh.
void lzxenc_end_raw(LzxencWriter& w, uint32_t length, bool fills_window = false);
// Zero bits up to the next word boundary; returns the stream.
std::vector<uint8_t> lzxenc_finish(LzxencWriter& w);

// ---------------------------------------------------------------------------------------------
// Huffman codes and tree transmission
// ---------------------------------------------------------------------------------------------

// Code lengths (at most `limit`) from symbol frequencies. No used symbol: all 0. One used
// symbol: it and a dummy symbol get length 1, so the code is complete. Otherwise Huffman
// lengths, with frequencies flattened until the longest code fits.
void lzxenc_code_lengths(const uint32_t* freq, int count, int limit, uint8_t* lengths);
// Canonical codes for the lengths: shorter codes first, equal lengths in symbol order.
void lzxenc_canonical_codes(const uint8_t* lengths, int count, uint16_t* codes);

// Counters that show which parts of the format a stream exercises.
struct LzxencStats {
    uint32_t blocks[4] = {};          // by block type 1..3
    uint32_t headers = 0;             // stream headers, one per window fill plus the first
    uint32_t literals = 0;
    uint32_t matches = 0;
    uint32_t slot_matches[4] = {};    // matches of position slots 0 (R0), 1 (R1), 2 (R2), 3 (offset 1)
    uint32_t long_matches = 0;        // matches that need the length tree
    uint32_t highest_slot = 0;        // the highest position slot of any match
    uint32_t aligned_codes = 0;       // aligned-offset symbols written
    uint32_t pretree_runs[3] = {};    // pretree symbols 17, 18, 19
    uint32_t run_spills = 0;          // zero runs written past the end of their range
    uint32_t value_spills = 0;        // runs of 19 written past the end of the literal range
    uint32_t empty_pretrees = 0;      // ranges sent with all-zero pretree lengths (no change)
    uint32_t realign_drops = 0;       // realignments that dropped at least one bit
    uint32_t translated = 0;          // call operands changed by the forward translation
    uint32_t pad_bytes = 0;           // pad bytes written after odd uncompressed blocks
    uint32_t pads_left_out = 0;       // odd uncompressed blocks that filled the window, without a pad
    bool tail_match = false;          // the last match runs past the end of the data
};

// Sends the lengths of positions first..last-1 through a pretree of their own.
// `decoder_lengths` holds what the decoder's array holds (the previous block's lengths, or
// zeros after a reset) and is updated exactly as the decoder updates it, including runs that
// reach past `last`. `lengths` holds the new lengths (0..16), indexed alike. Runs of zeros may
// always reach past `last` (they leave zeros where zeros are expected); runs of another value
// only when `spill_values` says that the entries after `last` are sent next anyway.
void lzxenc_put_lengths(LzxencWriter& w, uint8_t* decoder_lengths, const uint8_t* lengths, int first, int last,
                        LzxencStats* stats = nullptr, bool spill_values = false);

// Forward call translation, the inverse of the decoder's pass over the whole output: every
// 0xE8 byte examined by that pass gets its relative operand made absolute. Returns the count
// of operands changed.
uint32_t lzxenc_translate_calls(uint8_t* data, size_t size, int32_t translation_size);

// ---------------------------------------------------------------------------------------------
// Whole streams
// ---------------------------------------------------------------------------------------------

// One block of an explicit block list: its type (1..3) and the data bytes it carries (0 allowed).
struct LzxencBlock {
    int type;
    uint32_t length;
};

struct LzxencOptions {
    int window_bits = 16;                  // 15..21
    int block_type = LZXENC_VERBATIM;      // 1..3, or LZXENC_MIXED for a fixed cycle of all three
    uint32_t block_size = 32768;           // data bytes per block; blocks also end at each window fill
    int32_t translation_size = 0;          // 0: stream headers say "no translation"
    // The last block's header claims its whole 32 KB frame; a compressed last block then ends
    // with a match that runs past the end of the data, an uncompressed one with zero bytes.
    bool pad_last_block = false;
    // Uncompressed blocks store the queue rotated (R1, R2, R0) and go on with it, so a decoder
    // that does not load the stored offsets goes wrong.
    bool rotate_queue = false;
    // Matches stop at every 32 KB frame boundary of the data, so that a symbol ends on each one
    // inside a block and the decoder realigns its reader there.
    bool matches_end_at_frames = false;
    // When not empty: exactly these blocks, instead of block_type and block_size. Their lengths
    // must add up to the data size. A block that crosses the end of the window is written as
    // asked (the decoder must refuse it); the stream after it is not meaningful.
    std::vector<LzxencBlock> blocks;
};

// Where each block landed in the stream.
struct LzxencBlockInfo {
    int type;
    uint32_t start;            // data offset of its first byte
    uint32_t length;           // length its header states
    uint64_t header_bit;       // stream bit at which its block header (after any stream header) begins
    uint64_t header_end_bit;   // stream bit right after its block header
};

struct LzxencResult {
    std::vector<uint8_t> stream;
    LzxencStats stats;
    std::vector<LzxencBlockInfo> blocks;
    std::vector<uint64_t> header_bits;  // stream bit at which each stream header begins, in order
    // For every 32 KB frame of the data, the stream bit at which its bytes begin: a stream header
    // where the window filled, else the next block header or symbol (after the reader's
    // realignment), or the frame's byte of an uncompressed block. What a container's reset table
    // lists, in bytes.
    std::vector<uint64_t> frame_bits;
};

LzxencResult lzxenc_encode(const uint8_t* data, size_t size, const LzxencOptions& options);
