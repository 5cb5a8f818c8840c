// LZX decoder: the decoder state, the bit reader record, the result codes and the entry points.
// The decoder never sees container bytes and never touches files.
//
// Guarantees for any input: the decoder never reads outside `input[0 .. input_length)`, never
// writes outside `output[0 .. output_length)` or the window (a lent window with its
// LZX_WINDOW_SLACK), and every loop ends.
//
// Threads: all a stream's decoding lives in its LzxState; the tables shared between states are
// constants. Any number of threads may decode at once, each with a state of its own; the decoder
// has no state of its own beside them.
#pragma once

#include <cstdint>

#include "lzx/lzx_format.h"
#include "lzx/lzx_table.h"

// Result of the decoder's routines.
enum LzxResult : int {
    LZX_OK = 0,          // success
    LZX_ERR_FORMAT = 1,  // window bits outside 15..21, a run that would cross the end of the window, or
                         // a call for more bytes than the window has room for (lzx_decompress_window)
    LZX_ERR_DATA = 2,    // damaged stream: bad block type, unusable tree, input overrun, bad match
    LZX_ERR_NOMEM = 3,   // the window could not be allocated
};

// Bit reader over 16-bit little-endian words, most significant bit first.
// `bit_buffer`: the valid bits stand at the top, the next bit of the stream is bit 31, and every
// bit below the valid ones is 0. `bits_left`: how many bits are valid, 0..32.
// `cursor`: offset from `input` of the next byte not yet fetched. It advances by 2 for every word
// fetched, even past `input_length` (such words read as zero bits), because the input check judges
// an overrun by how far it ran.
struct BitStream {
    uint32_t bit_buffer;
    int32_t bits_left;
    uint64_t cursor;
    const uint8_t* input;
    uint64_t input_length;
};

// One stream header as the decoder found it: the first of a stream, or the one after a reset at
// window fill. A caller that knows where the stream's reset points lie (a container's table of
// them) compares these with it.
struct LzxHeaderMark {
    uint64_t input_bit;        // where the header begins, in bits from the start of the call's input
    uint64_t output_offset;    // bytes the call had produced before it: the header starts the stream
                               // over at this offset of the call's output
    int32_t translation_size;  // the call-translation size it carries; 0: none
    // The type of the block that ended where this header begins (0 before the stream's first).
    // A stored block (3) ends where its length says, whatever became of its bytes: a header
    // reached through one says nothing of them.
    uint32_t previous_block_type;
};

// Bytes a window that a caller lends the decoder (lzx_init_state_window) holds past its
// 2^window_bits bytes. The fast loop copies matches in whole words and may write up to this many
// bytes past the window's end there; they are never part of the window. Owned windows have none.
inline constexpr uint32_t LZX_WINDOW_SLACK = 64;

// The size of a buffer to lend as the window of 2^window_bits bytes.
constexpr uint64_t lzx_window_buffer_size(uint32_t window_bits) {
    return (uint64_t(1) << window_bits) + LZX_WINDOW_SLACK;
}

// Everything that outlives one decoding call: one per stream being decoded. A value-initialised
// state (`LzxState state{};`, or static storage) has no window and is ready for lzx_init_state.
struct LzxState {
    uint8_t* window;            // the sliding window, written circularly
    uint32_t window_size;       // bytes of the window in use, 2^window_bits
    uint32_t window_capacity;   // bytes that may be written at `window`: the allocation, or a lent
                                // buffer's window and its LZX_WINDOW_SLACK
    uint32_t window_pos;        // where the next output byte goes, 0..window_size
    uint32_t R0, R1, R2;        // the three most recent match offsets, R0 the newest
    uint16_t main_symbol_count; // main-tree symbols the stream transmits: 256 + 8 * position slots
    bool header_done;           // the stream header has been read
    uint16_t block_type;        // 0 none yet, 1 verbatim, 2 aligned offset, 3 uncompressed
    uint32_t block_length;      // output length of the current block, as its header states
    int32_t block_remaining;    // output bytes of the current block not yet decoded
    // A match that the end of the previous call cut short: the next call copies its remaining
    // bytes first, from R0 back (a match's offset is always the newest in the queue). 0 when none
    // is pending.
    uint32_t match_remaining;
    uint32_t decode_calls;      // decoding calls completed since lzx_init_state
    int32_t e8_file_size;       // call-translation size from the stream header; 0: no translation
    int32_t e8_position;        // running output position of the call-translation pass
    bool e8_active;             // the stream may hold translated calls
    // The stream's first header (since lzx_init_state) carried a translation size. Only then may
    // a later header carry one: in a stream whose first header carries none, a later header that
    // carries a size is refused as damage (LZX_ERR_DATA).
    bool e8_declared;
    // The trees of the current block, as the reference lookup tables of the careful path (the
    // pretree and the aligned-offset tree serve both paths) ...
    uint16_t pretree_lookup[lzx_lookup_entries(LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS)];
    uint8_t pretree_lengths[LZX_PRETREE_SYMBOLS + LZX_LENGTHS_SPARE];
    uint16_t main_lookup[lzx_lookup_entries(LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS)];
    uint8_t main_lengths[LZX_MAIN_SYMBOLS + LZX_LENGTHS_SPARE];
    uint16_t length_lookup[lzx_lookup_entries(LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS)];
    uint8_t length_lengths[LZX_LENGTH_SYMBOLS + LZX_LENGTHS_SPARE];
    uint16_t aligned_lookup[lzx_lookup_entries(LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS)];
    uint8_t aligned_lengths[LZX_ALIGNED_SYMBOLS + LZX_LENGTHS_SPARE];
    // ... and as the decode tables of the default path, laid out in lzx_table.h, with their root bits.
    uint32_t main_table[LZX_MAIN_TABLE_ENTRIES];
    uint32_t length_table[LZX_LENGTH_TABLE_ENTRIES];
    int32_t main_table_bits;
    int32_t length_table_bits;
    // Which tables hold the current block's main and length trees: LZX_TABLES_REFERENCE,
    // LZX_TABLES_DECODE or both; 0 from the start of a read of trees until it succeeds.
    int32_t tables_built;
    // What a caller can learn of where the stream stands; none of it changes the bytes decoded.
    // Every stream header read goes into header_marks[header_mark_count] while that is below
    // header_mark_capacity (none when header_marks is null); header_mark_count counts them all,
    // and tells the decoder the stream's first header from later ones (see e8_declared).
    // lzx_init_state clears the count and keeps the array.
    LzxHeaderMark* header_marks;
    uint32_t header_mark_capacity;
    uint32_t header_mark_count;
    bool window_filled;  // the window has filled since lzx_init_state
    // A match has read window bytes that this stream did not write: before the window first
    // fills, a source behind position 0 reads what the window held at lzx_init_state.
    bool unwritten_read;
    // After a successful call: where the stream goes on, in bits from the start of that call's
    // input, past the pad byte of an uncompressed block that ended with the call. At a window
    // fill or a block boundary this is where the next header begins; after a call that ended
    // inside a block (or inside a match: match_remaining) it is where the next symbol or stored
    // byte begins.
    uint64_t end_bit;
    // After a successful call: where the next call's input must begin, in bytes from the start of
    // that call's input: the start of the 16-bit word that holds end_bit where the stream goes on
    // inside one (the next call drops the end_bit - 8 * end_byte bits of it already read), else
    // end_bit / 8. It may lie one byte past the input when the call ended with an odd uncompressed
    // block whose pad byte was not in the input.
    uint64_t end_byte;
    // The stream cannot go on: a call failed, or lzx_decompress_window rewrote bytes of the
    // window in the call-translation pass. Every later call for bytes is refused with
    // LZX_ERR_DATA until lzx_init_state.
    bool halted;
    // `window` is a caller's buffer (lzx_init_state_window): never freed here.
    bool window_lent;
    // For tests, which hold the two paths against each other: decode as the reference does, in
    // the window, with the careful loop and the reference tables alone. false (the default, as a
    // value-initialised state has it) lets the fast loop take each run first, with the decode
    // tables, and decodes straight into the output where a call allows it. A setting of the
    // state, not of its stream: lzx_init_state keeps it.
    bool reference_path;
};

// Values of LzxState.tables_built.
inline constexpr int32_t LZX_TABLES_REFERENCE = 1;  // main_lookup and length_lookup
inline constexpr int32_t LZX_TABLES_DECODE = 2;     // main_table and length_table


// Prepares `state` for a new stream with a window of 2^window_bits bytes (15..21). Keeps the
// window allocation when it is large enough (its bytes are not cleared); a new one starts as
// zeros. A lent window (lzx_init_state_window) is let go, not kept. LZX_OK, LZX_ERR_FORMAT (bits
// out of range, nothing changed) or LZX_ERR_NOMEM (no window; the caller must not decode).
LzxResult lzx_init_state(LzxState& state, uint32_t window_bits);

// Decodes `output_length` bytes of the state's stream from `input_length` bytes of `input` into
// `output`, and ends with the call-translation pass over the bytes this call wrote. LZX_OK,
// LZX_ERR_FORMAT or LZX_ERR_DATA. A call for no bytes reads nothing and succeeds, with or without
// a window.
//
// Calls continue one another: the first call after lzx_init_state begins at the stream's first
// byte, and each later call's input begins at byte end_byte of the previous call's input. Wherever
// one call decodes a stream, any split of its output into calls decodes it too, into the same
// bytes, except where call translation is on: the pass works call by call and never looks at the
// last 10 bytes of a call's output.
//
// A match that runs past the end of a call's output is decoded up to that end; its remaining
// bytes are kept (match_remaining) and come first in the next call. No call can tell whether it is
// the last: writers declare a stream's last block longer than its data, and its last match runs
// past the stream's end, so a call that ends there delivers exactly the stream's bytes and keeps a
// rest that no call asks for. A match that runs past the end of its block is damage:
// LZX_ERR_DATA, from the call that asks for bytes behind the block's end.
//
// Call translation is on for the whole stream or for none of it: where the first stream header
// carries no translation size, a later header that carries one (read at a window fill) is
// LZX_ERR_DATA. A stream whose first header carries a size may change it in later headers; the
// pass uses the one read last.
// After anything but LZX_OK the stream cannot go on (halted): every later call for bytes is
// refused with LZX_ERR_DATA until lzx_init_state. The output then holds the decoded bytes of the
// stretches (each a block's, or the rest of the call's) that ended before the failure, and so at
// least those before the output offset of the last header mark recorded; what it holds after
// them, and what the window holds, is not specified. Nothing outside the output and the window
// is written.
//
// Where the call begins a pass through the window (window_pos 0 or window_size, no match pending),
// the decoder writes straight into `output` and copies only the call's last window_size bytes into
// the window at the end; every field and every byte is what decoding in the window and copying
// out would give.
LzxResult lzx_decompress_state(LzxState& state, const uint8_t* input, uint8_t* output, int32_t input_length,
                               int32_t output_length);

// Prepares `state` to decode a stream from one of its reset points with a fresh decoder, standing
// exactly where one decoder running from the stream's start stands there. `at_fill`: the point is
// not the stream's start, so the window has just filled there: the next block boundary resets the
// decoder and reads a stream header, and so does each block of length 0 that follows (point 0:
// as lzx_init_state). `history`: the window holds the stream's bytes from before the point, which
// matches may read (at point 0 the window is cleared to the zeros a new stream starts with);
// without it a match that reads before the point sets unwritten_read. With `buffer`, the state
// is prepared as lzx_init_state_window prepares it, with that buffer as its window (whose bytes
// are then the history); without, as lzx_init_state. Results as those.
//
// Decoding in a lent window (lzx_decompress_window) writes past the matches it copies, into the
// window beyond them: where the window holds history that later matches read, decode with
// lzx_decompress_state into an output of its own instead.
LzxResult lzx_restart_state(LzxState& state, uint32_t window_bits, bool at_fill, bool history,
                            uint8_t* buffer = nullptr);

// Prepares `state` for a new stream, as lzx_init_state does, with the caller's `buffer` as its
// window: lzx_window_buffer_size(window_bits) bytes, which the caller owns, keeps in place while
// the state decodes into it, and may reuse for the next stream with another lzx_init_state_window
// without anything being allocated or freed. The state's own window, if it had one, is freed. The
// buffer's bytes are not cleared: as with a kept window, a damaged stream whose match reaches
// behind position 0 before the window first fills reads what the buffer holds (unwritten_read
// tells). LZX_OK, or LZX_ERR_FORMAT (bits out of range, or no buffer; nothing changed).
LzxResult lzx_init_state_window(LzxState& state, uint32_t window_bits, uint8_t* buffer);

// Decodes `output_length` bytes of the state's stream into the window itself, from
// window[window_pos % window_size] on, where the caller reads them: the call is exactly
// lzx_decompress_state with that stretch of the window as its output, and gives the same result
// and the same fields (header marks, unwritten_read, end_bit, end_byte, block_remaining,
// match_remaining, window_pos, window_filled and all others), without the copy from the window.
// The stretch must lie inside the window: output_length at most window_size - window_pos %
// window_size, else LZX_ERR_FORMAT and nothing is read or written (the stream may go on).
//
// So a container's reset interval, decodable on its own from the offset its table lists, is
// decoded with one buffer for all of them:
//
//   std::vector<uint8_t> buffer(lzx_window_buffer_size(bits));  // zeros, once
//   for each interval:
//       lzx_init_state_window(state, bits, buffer.data());
//       lzx_decompress_window(state, input + offset, input_length - offset, interval_length);
//       // check the result and the fields, then use buffer[0 .. interval_length)
//
// in one call per interval, or in several that each go on at the previous end_byte.
//
// The bytes past the stretch, up to the window's end and through the buffer's slack, keep what
// they held, except that a call whose stretch ends at the window's end may write the slack. Before
// the window first fills, a match that reaches behind position 0 (unwritten_read) reads what the
// buffer holds there, which may include bytes that the call wrote past earlier matches: the bytes
// from there on may differ from lzx_decompress_state's, whose window is apart from its output. A
// caller that sees unwritten_read distrusts the bytes anyway. Where the call-translation pass
// rewrites bytes of the stretch, the window no longer holds the stream's own bytes for later
// matches: the state is halted, and a further call refuses with LZX_ERR_DATA. Works on an owned
// window too (state.window then holds the bytes).
LzxResult lzx_decompress_window(LzxState& state, const uint8_t* input, int32_t input_length, int32_t output_length);

// Frees the state's window, unless it is lent. The state keeps nothing allocated and needs
// lzx_init_state or lzx_init_state_window before it decodes again.
void lzx_release_state(LzxState& state);

