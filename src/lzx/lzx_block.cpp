// lzx_decompress_state and lzx_decompress_window: the stream and block headers, the trees they
// carry, uncompressed blocks, the reset at window fill, the input check, where each run's bytes go
// (the window, or straight into the output), and where the next call goes on.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "lzx/lzx.h"
#include "lzx/lzx_bits.h"
#include "lzx/lzx_format.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_internal.h"
#include "lzx/lzx_match.h"
#include "lzx/lzx_output.h"
#include "lzx/lzx_table.h"

// ---------------------------------------------------------------------------------------------
// Input end
// ---------------------------------------------------------------------------------------------

// The reader may have fetched one word past the input, provided none of its bits was consumed:
// that is, the cursor stands at most 2 bytes past the end and a whole word is still held.
static bool lzx_input_ok(const BitStream& bits) {
    if (bits.cursor <= bits.input_length) return true;
    return bits.cursor - bits.input_length <= LZX_WORD_BITS / 8 && bits.bits_left >= LZX_WORD_BITS;
}

// A 32-bit little-endian value at byte `offset` of the input; bytes past the end read as 0.
static uint32_t lzx_input_u32(const BitStream& bits, uint64_t offset) {
    return bits_input_byte(bits, offset) | bits_input_byte(bits, offset + 1) << 8 |
           bits_input_byte(bits, offset + 2) << 16 | bits_input_byte(bits, offset + 3) << 24;
}

// Where the reader stands, in bits from the start of the input: the next bit it will consume.
static uint64_t lzx_stream_bit(const BitStream& bits) {
    return bits.cursor * 8 - static_cast<uint64_t>(bits.bits_left);
}

// ---------------------------------------------------------------------------------------------
// Trees
// ---------------------------------------------------------------------------------------------

// Main-tree lengths that can be nonzero: those the stream transmits, and the entries past them
// that a run of equal lengths at the last of them writes (runs of zeros write only zeros). Every
// length is cleared wherever the stream starts over, and the number the stream transmits stays
// what lzx_init_state set, so all lengths behind these are 0: a decode table counted over them
// alone is the same table.
static int32_t lzx_main_lengths_in_use(const LzxState& state) {
    return std::min<int32_t>(LZX_MAIN_SYMBOLS, int32_t(state.main_symbol_count + LZX_SAME_LONGEST - 1));
}

// The main and length tables of one kind from the lengths read; 0 or 1 as lzx_build_reference_table.
// Either kind accepts exactly the lengths the other does.
static int lzx_build_trees(LzxState& state, int32_t kind) {
    if (kind == LZX_TABLES_REFERENCE) {
        if (lzx_build_tree(lzx_main_tree(state)) != 0) return 1;
        return lzx_build_tree(lzx_length_tree(state));
    }
    if (lzx_build_decode_table(lzx_main_lengths_in_use(state), LZX_MAIN_TABLE_BITS, LZX_MAIN_ROOT_BITS, LZX_MAIN_ROOT_BITS,
                               state.main_lengths, state.main_table, LZX_MAIN_TABLE_ENTRIES, state.main_table_bits,
                               lzx_main_symbol_fields.data()) != 0) {
        return 1;
    }
    return lzx_build_decode_table(LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS, 1, LZX_LENGTH_ROOT_BITS,
                                  state.length_lengths, state.length_table, LZX_LENGTH_TABLE_ENTRIES,
                                  state.length_table_bits);
}

// The trees every verbatim and aligned-offset block carries: the aligned-offset tree (aligned
// blocks only), the main-tree lengths in two ranges (literals, then matches), then the length
// tree; the main and length tables of the kind the call decodes with are built once all are read.
//
// The only place that clears tables_built: every run of a verbatim or aligned block follows this
// read of its block's trees, and a failed read halts the stream, so runs are decoded only with
// tables built from the lengths of their own block.
static LzxResult lzx_read_trees(LzxState& state, BitStream& bits, int32_t kind) {
    state.tables_built = 0;
    if (state.block_type == LZX_BLOCK_ALIGNED) {
        for (int i = 0; i < LZX_ALIGNED_SYMBOLS; ++i) {
            state.aligned_lengths[i] = static_cast<uint8_t>(bits_read(bits, LZX_ALIGNED_LENGTH_BITS));
        }
        LZX_CHECK(lzx_build_tree(lzx_aligned_tree(state)) == 0);
    }

    const auto read_lengths = kind == LZX_TABLES_REFERENCE ? lzx_read_lengths : lzx_read_lengths_fast;
    LZX_TRY(read_lengths(state, state.main_lengths, 0, LZX_LITERALS, bits));
    LZX_TRY(read_lengths(state, state.main_lengths, LZX_LITERALS, state.main_symbol_count, bits));
    if (state.main_lengths[LZX_E8_OPCODE] != 0) state.e8_active = true;
    LZX_TRY(read_lengths(state, state.length_lengths, 0, LZX_LENGTH_TREE_TRANSMITTED, bits));
    LZX_CHECK(lzx_build_trees(state, kind) == 0);
    state.tables_built = kind;
    return LZX_OK;
}

// ---------------------------------------------------------------------------------------------
// Uncompressed blocks
// ---------------------------------------------------------------------------------------------

// The start of an uncompressed block: the rest of the header's word is padding (a whole word when
// the header ended on a word boundary), then R0, R1, R2. From here the block is read bytewise;
// the bits still held are never decoded and count only for the input check.
static void lzx_start_uncompressed(LzxState& state, LzxRun& work, BitStream& bits) {
    state.e8_active = true;
    bits_ensure(bits, LZX_WORD_BITS);
    if (bits.bits_left > LZX_WORD_BITS) bits.cursor -= LZX_WORD_BITS / 8;  // the whole word held is the offsets' first word
    // Offsets past the input end read as 0; the cursor still moves past all 12 bytes, so that
    // the input check judges the overrun.
    work.R0 = lzx_input_u32(bits, bits.cursor);
    work.R1 = lzx_input_u32(bits, bits.cursor + 4);
    work.R2 = lzx_input_u32(bits, bits.cursor + 8);
    bits.cursor += LZX_UNCOMPRESSED_OFFSETS_BYTES;
}

static LzxResult lzx_copy_uncompressed(LzxRun& work, BitStream& bits) {
    const uint64_t length = work.end - work.window_pos;
    LZX_CHECK(bits.cursor <= bits.input_length && length <= bits.input_length - bits.cursor);
    std::memcpy(work.out + work.window_pos, bits.input + bits.cursor, length);
    bits.cursor += length;
    work.window_pos = work.end;
    return LZX_OK;
}

// The end of an uncompressed block: a pad byte follows an odd length, except where the block ends
// exactly where the window fills, since writers start the next stream header right after the
// block's last byte there. The reader starts afresh after it.
static void lzx_end_uncompressed(const LzxState& state, const LzxRun& work, BitStream& bits) {
    if ((state.block_length & 1) != 0 && work.window_pos != work.window_size) bits.cursor += 1;
    bits_init(bits);
}

// ---------------------------------------------------------------------------------------------
// Block headers
// ---------------------------------------------------------------------------------------------

// Everything between the end of one block and the first run of the next; `produced` is what the
// call has written to its output so far.
static LzxResult lzx_block_boundary(LzxState& state, LzxRun& work, BitStream& bits, uint64_t produced) {
    // The rest of a match that ran on past the end of its block.
    LZX_CHECK(work.match_remaining == 0);

    // Each time the window has filled, the stream starts over: new stream header, trees coded
    // against zeros, fresh repeated offsets. Only here, at a block boundary.
    if (work.window_pos == work.window_size) {
        state.header_done = false;
        std::memset(state.main_lengths, 0, LZX_MAIN_SYMBOLS);
        std::memset(state.length_lengths, 0, LZX_LENGTH_SYMBOLS);
        work.R0 = 1;
        work.R1 = 1;
        work.R2 = 1;
    }

    if (!state.header_done) {
        const uint64_t header_bit = lzx_stream_bit(bits);
        int32_t e8_file_size = 0;
        if (bits_read(bits, LZX_TRANSLATION_FLAG_BITS)) {
            const uint32_t high = bits_read(bits, LZX_TRANSLATION_HALF_BITS);
            const uint32_t low = bits_read(bits, LZX_TRANSLATION_HALF_BITS);
            e8_file_size = static_cast<int32_t>(high << LZX_TRANSLATION_HALF_BITS | low);
        }
        state.e8_file_size = e8_file_size;
        state.header_done = true;
        if (state.header_marks != nullptr && state.header_mark_count < state.header_mark_capacity) {
            state.header_marks[state.header_mark_count] = {header_bit, produced, e8_file_size, state.block_type};
        }
        // A stream whose first header carries no translation size has none: a size in a later
        // header is damage, and the pass at the end of the call would otherwise translate every
        // byte the call wrote with it, those before that header included. The header is marked
        // first, so that a caller sees where the refused one stood.
        if (state.header_mark_count++ == 0) {
            state.e8_declared = e8_file_size != 0;
        } else if (e8_file_size != 0 && !state.e8_declared) {
            return LZX_ERR_DATA;
        }
    }

    state.block_type = static_cast<uint16_t>(bits_read(bits, LZX_BLOCK_TYPE_BITS));
    const uint32_t high = bits_read(bits, LZX_BLOCK_LENGTH_HIGH_BITS);
    const uint32_t low = bits_read(bits, LZX_BLOCK_LENGTH_LOW_BITS);
    state.block_length = high << LZX_BLOCK_LENGTH_LOW_BITS | low;
    state.block_remaining = static_cast<int32_t>(state.block_length);

    switch (state.block_type) {
        case LZX_BLOCK_VERBATIM:
        case LZX_BLOCK_ALIGNED:
            return lzx_read_trees(state, bits, work.reference_tables ? LZX_TABLES_REFERENCE : LZX_TABLES_DECODE);
        case LZX_BLOCK_UNCOMPRESSED:
            lzx_start_uncompressed(state, work, bits);
            return LZX_OK;
        default:
            return LZX_ERR_DATA;
    }
}

// ---------------------------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------------------------

// A run of a verbatim or aligned-offset block: the rest of a match that the previous call cut
// short, then, on the reference path, the careful loop to the run's end; on the default path the
// fast loop as far as it has room, the careful loop over the next 32 KB boundary (or to the
// run's end), and so on.
static LzxResult lzx_decode_compressed_run(LzxState& state, LzxRun& work, BitStream& bits) {
    if (work.match_remaining != 0) {
        lzx_finish_match(work, bits);
        if (work.match_remaining != 0) return LZX_OK;  // the run ended first: the rest waits again
    }
    // A call on the other path than the one that read the block's trees builds its own tables
    // from the same lengths, which the other kind accepted.
    const int32_t kind = work.reference_tables ? LZX_TABLES_REFERENCE : LZX_TABLES_DECODE;
    if ((state.tables_built & kind) == 0) {
        LZX_CHECK(state.tables_built != 0 && lzx_build_trees(state, kind) == 0);
        state.tables_built |= kind;
    }
    if (work.reference_tables) return lzx_decode_run(state, work, bits, work.end);
    while (work.window_pos < work.end) {
        LZX_TRY(lzx_decode_run_fast(state, work, bits));
        const uint32_t boundary = (work.window_pos / LZX_REALIGN_INTERVAL + 1) * LZX_REALIGN_INTERVAL;
        LZX_TRY(lzx_decode_run(state, work, bits, std::min(work.end, boundary)));
    }
    return LZX_OK;
}

static LzxResult lzx_decode_one_run(LzxState& state, LzxRun& work, BitStream& bits) {
    switch (state.block_type) {
        case LZX_BLOCK_VERBATIM:
        case LZX_BLOCK_ALIGNED:
            return lzx_decode_compressed_run(state, work, bits);
        case LZX_BLOCK_UNCOMPRESSED:
            return lzx_copy_uncompressed(work, bits);
        default:
            // Only a block whose header was refused has another type, and that halted the stream.
            return LZX_ERR_DATA;
    }
}

// ---------------------------------------------------------------------------------------------
// The call
// ---------------------------------------------------------------------------------------------

// Where a call's runs are decoded.
enum LzxTarget {
    LZX_TO_WINDOW,  // into the window, each run copied to the output after it
    LZX_TO_OUTPUT,  // straight into the output, which begins a pass through the window
    LZX_IN_WINDOW,  // into the window, which is the output (lzx_decompress_window)
};

// The working copies of one call: loaded from the state here, and stored back by
// lzx_store_run only when the whole call succeeds.
static LzxRun lzx_load_run(const LzxState& state, bool reference) {
    LzxRun work;
    work.out = state.window;
    work.window = state.window;
    work.window_size = state.window_size;
    work.history = 0;
    work.window_pos = state.window_pos;
    work.end = state.window_pos;
    work.write_end = 0;
    work.R0 = state.R0;
    work.R1 = state.R1;
    work.R2 = state.R2;
    work.match_remaining = state.match_remaining;
    work.window_filled = state.window_filled;
    work.unwritten_read = false;
    work.reference_tables = reference;
    return work;
}

static void lzx_store_run(LzxState& state, const LzxRun& work) {
    state.window_pos = work.window_pos;
    state.R0 = work.R0;
    state.R1 = work.R1;
    state.R2 = work.R2;
    state.match_remaining = work.match_remaining;
}

// Sets where the run that begins at window position `run_start` writes, given the bytes the call
// has produced before it.
static void lzx_place_run(const LzxState& state, LzxRun& work, LzxTarget target, uint8_t* output,
                          uint64_t output_length, uint64_t produced, uint32_t run_start) {
    switch (target) {
        case LZX_TO_WINDOW:
            break;
        case LZX_TO_OUTPUT: {
            // Window position p of this pass is output[pass + p]: the call began a pass, and every
            // pass since is a whole window long. A match behind the pass reads the pass before in
            // the output when the call holds it, else the window's tail.
            const uint64_t pass = produced - run_start;
            work.out = output + pass;
            work.history = pass >= work.window_size ? work.window_size : 0;
            work.write_end = static_cast<uint32_t>(output_length - pass);
            break;
        }
        case LZX_IN_WINDOW: {
            // Copies may write past a match up to the end of the call's stretch, and past the
            // window's end into the slack where the stretch ends there.
            const uint64_t stretch_end = run_start + (output_length - produced);
            work.write_end = stretch_end < work.window_size
                                 ? static_cast<uint32_t>(stretch_end)
                                 : std::min(state.window_capacity, work.window_size + LZX_WINDOW_SLACK);
            break;
        }
    }
}

// After a call straight into the output: the window as decoding in it would have left it. The
// output's last pass (its last window_pos bytes) is window[0 .. window_pos), and the pass before
// it, where the call holds one, the rest of the window.
static void lzx_fill_window_from(const LzxState& state, const uint8_t* output, uint64_t output_length) {
    const uint32_t pos = state.window_pos;
    const uint64_t pass = output_length - pos;
    std::memcpy(state.window, output + pass, pos);
    if (pass >= state.window_size) {
        std::memcpy(state.window + pos, output + pass - state.window_size + pos, state.window_size - pos);
    }
}

static LzxResult lzx_decode_call(LzxState& state, const uint8_t* input, int32_t input_length, uint8_t* output,
                                 int32_t output_length, LzxTarget target) {
    const bool reference = state.reference_path;
    BitStream bits;
    bits.input = input;
    // A negative input length is taken as no input: every bit then reads as zero and the input
    // check refuses the stream.
    bits.input_length = input_length > 0 ? static_cast<uint64_t>(input_length) : 0;
    bits.cursor = 0;
    bits_init(bits);
    // The previous call ended inside a 16-bit word, which this input begins with: drop the bits
    // of it that were read.
    const int read_before = static_cast<int>(state.end_bit - 8 * state.end_byte);
    if (read_before > 0) bits_read(bits, read_before);

    LzxRun work = lzx_load_run(state, reference);
    uint64_t produced = 0;
    const uint64_t length_wanted = static_cast<uint64_t>(output_length);
    // Every iteration either decodes at least one byte or reads a block header (27 bits or more),
    // which moves the cursor until the input check ends the call: the loop ends.
    while (produced < length_wanted) {
        if (state.block_remaining == 0) LZX_TRY(lzx_block_boundary(state, work, bits, produced));
        LZX_CHECK(lzx_input_ok(bits));

        if (state.block_remaining > 0) {  // a block of length 0 yields no run
            // A run is the rest of the block or of the requested output, whichever ends first. A
            // window just filled (window_pos == window_size) continues at 0.
            const uint32_t length =
                static_cast<uint32_t>(std::min<uint64_t>(uint64_t(state.block_remaining), length_wanted - produced));
            work.window_pos &= work.window_size - 1;
            const uint32_t run_start = work.window_pos;
            state.block_remaining -= static_cast<int32_t>(length);
            if (static_cast<uint64_t>(run_start) + length > work.window_size) {
                return LZX_ERR_FORMAT;  // runs never wrap around the end of the window
            }

            work.end = run_start + length;
            lzx_place_run(state, work, target, output, length_wanted, produced, run_start);
            const LzxResult result = lzx_decode_one_run(state, work, bits);
            if (work.unwritten_read) state.unwritten_read = true;
            LZX_TRY(result);
            assert(work.window_pos == work.end);
            if (work.window_pos == work.window_size) {
                work.window_filled = true;
                state.window_filled = true;
            }
            if (target == LZX_TO_WINDOW) lzx_copy_out(output + produced, work.window + run_start, length);
            produced += length;
        }

        // The pad byte after an uncompressed block. Where the call's output ends with the block,
        // the last input check below comes first: the pad byte need not be in this call's input.
        if (state.block_remaining == 0 && state.block_type == LZX_BLOCK_UNCOMPRESSED && produced < length_wanted) {
            lzx_end_uncompressed(state, work, bits);
        }
    }

    // The check once more after the last run: a stream cut short inside its last run would
    // otherwise decode zero bits into its final bytes and be reported as a success.
    LZX_CHECK(lzx_input_ok(bits));

    // Where the next call goes on. Inside an uncompressed block: at the byte the block has reached
    // (the bits still held are not the stream's). Anywhere else: at the next bit to consume, in
    // the word that holds it; the whole words held are fetched again by the next call.
    if (state.block_remaining == 0 && state.block_type == LZX_BLOCK_UNCOMPRESSED) {
        lzx_end_uncompressed(state, work, bits);
    }
    if (state.block_remaining > 0 && state.block_type == LZX_BLOCK_UNCOMPRESSED) {
        state.end_byte = bits.cursor;
        state.end_bit = bits.cursor * 8;
    } else {
        state.end_bit = lzx_stream_bit(bits);
        state.end_byte = bits.cursor - static_cast<uint64_t>(bits.bits_left + LZX_WORD_BITS - 1) / LZX_WORD_BITS * 2;
    }
    lzx_store_run(state, work);
    if (target == LZX_TO_OUTPUT) lzx_fill_window_from(state, output, length_wanted);
    // The window keeps the untranslated bytes, which later matches copy; where the window is the
    // output, the pass rewrites them, and the stream cannot go on.
    if (lzx_translate_calls(state, output, output_length) && target == LZX_IN_WINDOW) state.halted = true;
    return LZX_OK;
}

// The checks every call for bytes begins with, the call, and the halt after a failure.
static LzxResult lzx_decode_checked(LzxState& state, const uint8_t* input, int32_t input_length, uint8_t* output,
                                    int32_t output_length, LzxTarget target) {
    LZX_CHECK(output_length >= 0);
    if (output_length == 0) {
        // Nothing is read: the stream goes on at the same bit, now counted from this input.
        state.end_bit -= 8 * state.end_byte;
        state.end_byte = 0;
        lzx_translate_calls(state, output, 0);
        return LZX_OK;
    }
    // No window means lzx_init_state failed and its caller went on regardless; refuse rather than
    // write through a null pointer.
    LZX_CHECK(state.window != nullptr && !state.halted);
    const LzxResult result = lzx_decode_call(state, input, input_length, output, output_length, target);
    if (result != LZX_OK) state.halted = true;
    return result;
}

LzxResult lzx_decompress_state(LzxState& state, const uint8_t* input, uint8_t* output, int32_t input_length,
                               int32_t output_length) {
    // A call that begins a pass through the window, with no match pending, decodes straight into
    // its output.
    const bool at_pass_start = state.window_size != 0 && (state.window_pos & (state.window_size - 1)) == 0 &&
                               state.match_remaining == 0;
    const LzxTarget target = !state.reference_path && at_pass_start ? LZX_TO_OUTPUT : LZX_TO_WINDOW;
    return lzx_decode_checked(state, input, input_length, output, output_length, target);
}

LzxResult lzx_decompress_window(LzxState& state, const uint8_t* input, int32_t input_length, int32_t output_length) {
    if (state.window == nullptr) return lzx_decode_checked(state, input, input_length, nullptr, output_length, LZX_IN_WINDOW);
    const uint32_t start = state.window_pos & (state.window_size - 1);
    if (output_length > 0 && static_cast<uint32_t>(output_length) > state.window_size - start) return LZX_ERR_FORMAT;
    return lzx_decode_checked(state, input, input_length, state.window + start, output_length, LZX_IN_WINDOW);
}

