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
// The 32 KB realignment after a literal or match: `fill_bit` bits until the reader holds 16 or 0.
void lzxenc_realign(LzxencWriter& w, int fill_bit = 0);
// The start of an uncompressed block after its header: 1 to 16 `fill_bit` bits up to the next
// word boundary (a whole word when the header ended on one). Raw bytes may follow.
void lzxenc_start_raw(LzxencWriter& w, int fill_bit = 0);
void lzxenc_put_raw(LzxencWriter& w, const uint8_t* data, size_t size);
void lzxenc_put_u32(LzxencWriter& w, uint32_t value);  // raw, little-endian
// A 32-bit little-endian value in a byte buffer, read or written a byte at a time so that the
// result is the same on any host.
uint32_t lzxenc_get_le32(const uint8_t* p);
void lzxenc_set_le32(uint8_t* p, uint32_t value);
// The end of an uncompressed block of `length` bytes: the pad byte `pad` when odd, except after a
// block that ends exactly where the window fills (`fills_window`), where real writers start the
// next stream header right after its last byte; the reader starts afresh.
void lzxenc_end_raw(LzxencWriter& w, uint32_t length, bool fills_window = false, uint8_t pad = 0);
// Zero bits up to the next word boundary; returns the stream.
std::vector<uint8_t> lzxenc_finish(LzxencWriter& w);

// ---------------------------------------------------------------------------------------------
// Huffman codes and tree transmission
// ---------------------------------------------------------------------------------------------

// Code lengths (at most `limit`) from symbol frequencies. No used symbol: all 0. One used
// symbol: it and a dummy symbol get length 1, so the code is complete. Otherwise Huffman
// lengths, with frequencies flattened until the longest code fits.
void lzxenc_code_lengths(const uint32_t* freq, int count, int limit, uint8_t* lengths);
// Canonical codes for the lengths: shorter codes first, equal lengths in symbol order. Lengths 0
// and above 16 (which only damaged streams give) get no code.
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
// Headers and stored blocks, for whole streams and hand-built ones alike
// ---------------------------------------------------------------------------------------------

// The stream header: the translation flag, then the size in two 16-bit halves when it is not 0.
void lzxenc_put_stream_header(LzxencWriter& w, int32_t translation_size);
// A block header: 3-bit type, then the 24-bit length as 16 high and 8 low bits.
void lzxenc_put_block_header(LzxencWriter& w, uint32_t type, uint32_t length);

// How an uncompressed block's filler is written. Whole streams write zeros; hand-built ones
// write ones and a pad byte of their own, so that a decoder that reads either shows it.
struct LzxencRawFill {
    int bit = 0;               // the bits that pad the block header to its word
    uint8_t pad = 0;           // the byte after an odd block
    bool fills_window = false; // the block ends where the window fills: no pad byte
};

// An uncompressed block after its header: the padding, the stored R0, R1, R2, the `size` bytes of
// `data`, zero bytes up to `length` (the length the header states, at least `size`), and the pad
// byte after an odd length.
void lzxenc_put_uncompressed_body(LzxencWriter& w, const uint32_t (&queue)[3], const uint8_t* data, size_t size,
                                  uint32_t length, const LzxencRawFill& fill = {});

// ---------------------------------------------------------------------------------------------
// Hand-built streams
// ---------------------------------------------------------------------------------------------

// A tree as the decoder holds it: the code length of each symbol (and the spare entries that runs
// may reach) and the canonical code each length gives.
struct LzxencTree {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
};

// The tree of these lengths.
LzxencTree lzxenc_tree(const std::vector<uint8_t>& lengths);
// Lengths of a complete code over `symbols` (distinct) out of `count`: with 2^(k-1) < n <= 2^k,
// the lowest 2^k - n symbols get k - 1 bits and the rest k. A single symbol gets a partner (the
// lowest symbol not listed), since a one-code tree is incomplete. No symbols: all 0.
std::vector<uint8_t> lzxenc_complete_lengths(int count, std::vector<int> symbols);
// The code of `symbol`, which must have one.
void lzxenc_put_symbol(LzxencWriter& w, const LzxencTree& tree, int symbol);
// The 20 4-bit pretree lengths that begin every range of tree lengths; returns the pretree.
LzxencTree lzxenc_put_pretree(LzxencWriter& w, const std::vector<uint8_t>& lengths);

// Main symbol of a match: 256 + 8 * position slot + length header.
inline constexpr int lzxenc_match_symbol(int slot, int length_header) { return 256 + 8 * slot + length_header; }

// A stream written field by field, with the trees the decoder holds at each point, so that a case
// can name the symbols it writes.
struct LzxencStream {
    LzxencWriter w;
    int main_count = 0;   // main lengths the stream transmits: 256 + 8 * position slots
    LzxencTree main{std::vector<uint8_t>(LZXENC_MAIN_LENGTHS, 0), std::vector<uint16_t>(LZXENC_MAIN_LENGTHS, 0)};
    LzxencTree length{std::vector<uint8_t>(LZXENC_LENGTH_LENGTHS, 0), std::vector<uint16_t>(LZXENC_LENGTH_LENGTHS, 0)};
    LzxencTree aligned{std::vector<uint8_t>(LZXENC_ALIGNED_SYMBOLS, 0), std::vector<uint16_t>(LZXENC_ALIGNED_SYMBOLS, 0)};
};

LzxencStream lzxenc_begin(int window_bits);
// The eight 3-bit lengths of an aligned-offset block's aligned-offset tree.
void lzxenc_put_aligned_tree(LzxencStream& s, const std::vector<uint8_t>& lengths);
// The main and length trees of a verbatim or aligned-offset block, sent with lzxenc_put_lengths
// against what the decoder holds: `main` and `length` give the new lengths (0..16, usable or not)
// of the first symbols; the rest are 0.
void lzxenc_put_trees(LzxencStream& s, std::vector<uint8_t> main, std::vector<uint8_t> length);
// Trees that code exactly the listed symbols, with complete codes (empty lists: empty trees).
void lzxenc_put_trees_for(LzxencStream& s, const std::vector<int>& main_symbols, const std::vector<int>& length_symbols);
inline void lzxenc_put_main(LzxencStream& s, int symbol) { lzxenc_put_symbol(s.w, s.main, symbol); }
inline void lzxenc_put_length(LzxencStream& s, int symbol) { lzxenc_put_symbol(s.w, s.length, symbol); }
inline void lzxenc_put_aligned(LzxencStream& s, int symbol) { lzxenc_put_symbol(s.w, s.aligned, symbol); }
// An uncompressed block, header and body, with the filler of hand-built streams (ones, pad 0xEE).
void lzxenc_put_uncompressed(LzxencStream& s, const uint32_t (&queue)[3], const std::vector<uint8_t>& data);
// After the window fills, the decoder codes the next trees against zeros again.
void lzxenc_window_reset(LzxencStream& s);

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
