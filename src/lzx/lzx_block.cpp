// lzx_decompress: the stream and block headers, the trees they carry, uncompressed blocks, the
// reset at window fill, the input check, and the run-by-run copy from the window to the output.

#include <cassert>
#include <cstdint>
#include <cstring>

#include "lzx/lzx.h"
#include "lzx/lzx_bits.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_internal.h"
#include "lzx/lzx_match.h"
#include "lzx/lzx_output.h"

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

// ---------------------------------------------------------------------------------------------
// Block headers
// ---------------------------------------------------------------------------------------------

// The trees every verbatim and aligned-offset block carries: the main-tree lengths in two ranges
// (literals, then matches), then the length tree, each tree built as soon as it is read.
static LzxResult lzx_read_trees(BitStream& bits) {
    lzx_state.fast_trees = 0;  // lengths change from here on
    if (lzx_read_lengths(lzx_state.main_lengths, 0, LZX_LITERALS, bits) != LZX_OK) return LZX_ERR_DATA;
    if (lzx_read_lengths(lzx_state.main_lengths, LZX_LITERALS, lzx_state.main_symbol_count, bits) != LZX_OK) {
        return LZX_ERR_DATA;
    }
    // Always all 656 symbols: runs may have given lengths to symbols beyond main_symbol_count.
    if (lzx_build_table(LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS, lzx_state.main_lengths, lzx_state.main_lookup,
                        lzx_state.main_fast) != 0) {
        return LZX_ERR_DATA;
    }
    if (lzx_state.main_lengths[LZX_E8_OPCODE] != 0) lzx_state.e8_active = 1;

    if (lzx_read_lengths(lzx_state.length_lengths, 0, LZX_LENGTH_TREE_TRANSMITTED, bits) != LZX_OK) {
        return LZX_ERR_DATA;
    }
    if (lzx_build_table(LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS, lzx_state.length_lengths,
                        lzx_state.length_lookup, lzx_state.length_fast) != 0) {
        return LZX_ERR_DATA;
    }
    lzx_state.fast_trees = 1;
    return LZX_OK;
}

// The start of an uncompressed block: the rest of the header's word is padding (a whole word when
// the header ended on a word boundary), then R0, R1, R2. From here the block is read bytewise;
// the bits still held are never decoded and count only for the input check.
static void lzx_start_uncompressed(LzxRun& work, BitStream& bits) {
    lzx_state.e8_active = 1;
    bits_ensure(bits, LZX_WORD_BITS);
    if (bits.bits_left > LZX_WORD_BITS) bits.cursor -= LZX_WORD_BITS / 8;  // the whole word held is the offsets' first word
    // Offsets past the input end read as 0; the cursor still moves past all 12 bytes, so that
    // the input check judges the overrun.
    work.R0 = lzx_input_u32(bits, bits.cursor);
    work.R1 = lzx_input_u32(bits, bits.cursor + 4);
    work.R2 = lzx_input_u32(bits, bits.cursor + 8);
    bits.cursor += LZX_UNCOMPRESSED_OFFSETS_BYTES;
}

// Whether the uncompressed block that has just ended is followed by a pad byte: after an odd
// length, except where the block ends exactly where the window fills, since writers start the
// next stream header right after the block's last byte there.
static bool lzx_pad_follows(const LzxRun& work) {
    return (lzx_state.block_length & 1) != 0 && work.window_pos != work.window_size;
}

// Where the reader stands, in bits from the start of the input: the next bit it will consume.
static uint64_t lzx_stream_bit(const BitStream& bits) {
    return bits.cursor * 8 - static_cast<uint64_t>(bits.bits_left);
}

// Everything between the end of one block and the first run of the next; `produced` is what the
// call has written to its output so far.
static LzxResult lzx_block_boundary(LzxRun& work, BitStream& bits, uint64_t produced) {
    // The block that just ended was uncompressed: step over its pad byte, read bits afresh.
    if (lzx_state.block_type == LZX_BLOCK_UNCOMPRESSED) {
        if (lzx_pad_follows(work)) bits.cursor += 1;
        bits_init(bits);
    }

    // Each time the window has filled, the stream starts over: new stream header, trees coded
    // against zeros, fresh repeated offsets. Only here, at a block boundary.
    if (work.window_pos == work.window_size) {
        lzx_state.header_done = 0;
        lzx_state.fast_trees = 0;
        std::memset(lzx_state.main_lengths, 0, LZX_MAIN_SYMBOLS);
        std::memset(lzx_state.length_lengths, 0, LZX_LENGTH_SYMBOLS);
        work.R0 = 1;
        work.R1 = 1;
        work.R2 = 1;
    }

    if (!lzx_state.header_done) {
        const uint64_t header_bit = lzx_stream_bit(bits);
        int32_t e8_file_size = 0;
        if (bits_read(bits, LZX_TRANSLATION_FLAG_BITS)) {
            const uint32_t high = bits_read(bits, LZX_TRANSLATION_HALF_BITS);
            const uint32_t low = bits_read(bits, LZX_TRANSLATION_HALF_BITS);
            e8_file_size = static_cast<int32_t>(high << LZX_TRANSLATION_HALF_BITS | low);
        }
        lzx_state.e8_file_size = e8_file_size;
        lzx_state.header_done = 1;
        if (lzx_state.header_marks != nullptr && lzx_state.header_mark_count < lzx_state.header_mark_capacity) {
            lzx_state.header_marks[lzx_state.header_mark_count] = {header_bit, produced, e8_file_size};
        }
        ++lzx_state.header_mark_count;
    }

    lzx_state.block_type = static_cast<uint16_t>(bits_read(bits, LZX_BLOCK_TYPE_BITS));
    const uint32_t high = bits_read(bits, LZX_BLOCK_LENGTH_HIGH_BITS);
    const uint32_t low = bits_read(bits, LZX_BLOCK_LENGTH_LOW_BITS);
    lzx_state.block_length = high << LZX_BLOCK_LENGTH_LOW_BITS | low;
    lzx_state.block_remaining = static_cast<int32_t>(lzx_state.block_length);

    switch (lzx_state.block_type) {
        case LZX_BLOCK_ALIGNED:
            for (int i = 0; i < LZX_ALIGNED_SYMBOLS; ++i) {
                lzx_state.aligned_lengths[i] = static_cast<uint8_t>(bits_read(bits, LZX_ALIGNED_LENGTH_BITS));
            }
            if (lzx_build_table(LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS, lzx_state.aligned_lengths,
                                lzx_state.aligned_lookup) != 0) {
                return LZX_ERR_DATA;
            }
            return lzx_read_trees(bits);
        case LZX_BLOCK_VERBATIM:
            return lzx_read_trees(bits);
        case LZX_BLOCK_UNCOMPRESSED:
            lzx_start_uncompressed(work, bits);
            return LZX_OK;
        default:
            return LZX_ERR_DATA;
    }
}

// 24 bits of block length always fit the signed block_remaining.
static_assert(LZX_BLOCK_LENGTH_HIGH_BITS + LZX_BLOCK_LENGTH_LOW_BITS < 31);

// ---------------------------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------------------------

static LzxResult lzx_copy_uncompressed(LzxRun& work, BitStream& bits) {
    const uint64_t length = static_cast<uint64_t>(work.length);
    if (bits.cursor > bits.input_length || length > bits.input_length - bits.cursor) return LZX_ERR_DATA;
    std::memcpy(work.window + work.window_pos, bits.input + bits.cursor, length);
    bits.cursor += length;
    work.window_pos += static_cast<uint32_t>(length);
    return LZX_OK;
}

static LzxResult lzx_decode_one_run(LzxRun& work, BitStream& bits) {
    switch (lzx_state.block_type) {
        case LZX_BLOCK_VERBATIM:
        case LZX_BLOCK_ALIGNED:
            return lzx_decode_run(work, bits, lzx_state.block_type);
        case LZX_BLOCK_UNCOMPRESSED:
            return lzx_copy_uncompressed(work, bits);
        default:
            // Only a call that resumes a block whose header was refused gets here.
            return LZX_ERR_DATA;
    }
}

// ---------------------------------------------------------------------------------------------
// The call
// ---------------------------------------------------------------------------------------------

LzxResult lzx_decompress(const uint8_t* input, uint8_t* output, int32_t input_length, int32_t output_length) {
    if (output_length < 0) return LZX_ERR_DATA;
    // No window means lzx_init failed and its caller went on regardless; refuse rather than write
    // through a null pointer.
    if (output_length > 0 && lzx_state.window == nullptr) return LZX_ERR_DATA;

    BitStream bits;
    bits.input = input;
    // A negative input length is taken as no input: every bit then reads as zero and the input
    // check refuses the stream.
    bits.input_length = input_length > 0 ? static_cast<uint64_t>(input_length) : 0;
    bits.cursor = 0;
    bits_init(bits);

    LzxRun work;
    work.window = lzx_state.window;
    work.window_size = lzx_state.window_size;
    work.window_pos = lzx_state.window_pos;
    work.R0 = lzx_state.R0;
    work.R1 = lzx_state.R1;
    work.R2 = lzx_state.R2;
    work.window_filled = lzx_state.window_filled;
    work.unwritten_read = 0;

    uint8_t* out_next = output;
    int32_t out_left = output_length;
    // Every iteration either decodes at least one byte or reads a block header (27 bits or more),
    // which moves the cursor until the input check ends the call: the loop ends.
    while (out_left > 0) {
        if (lzx_state.block_remaining == 0) {
            const LzxResult result = lzx_block_boundary(work, bits, static_cast<uint64_t>(out_next - output));
            if (result != LZX_OK) return result;
        }
        if (!lzx_input_ok(bits)) return LZX_ERR_DATA;
        if (lzx_state.block_remaining == 0) continue;  // a block of length 0 yields no run

        // A run is the rest of the block or of the requested output, whichever ends first. A
        // window just filled (window_pos == window_size) continues at 0.
        const int32_t length = lzx_state.block_remaining < out_left ? lzx_state.block_remaining : out_left;
        work.window_pos &= work.window_size - 1;
        const uint32_t run_start = work.window_pos;
        out_left -= length;
        lzx_state.block_remaining -= length;
        if (static_cast<uint64_t>(run_start) + static_cast<uint32_t>(length) > work.window_size) {
            return LZX_ERR_FORMAT;  // runs never wrap around the end of the window
        }

        work.length = length;
        work.final_run = out_left == 0;
        const LzxResult result = lzx_decode_one_run(work, bits);
        if (work.unwritten_read) lzx_state.unwritten_read = 1;
        if (result != LZX_OK) return result;
        assert(work.window_pos == run_start + static_cast<uint32_t>(length));
        if (work.window_pos == work.window_size) {
            work.window_filled = 1;
            lzx_state.window_filled = 1;
        }

        lzx_copy_out(out_next, work.window + run_start, static_cast<size_t>(length));
        out_next += length;
    }

    // The check once more after the last run: a stream cut short inside its last run would
    // otherwise decode zero bits into its final bytes and be reported as a success.
    if (!lzx_input_ok(bits)) return LZX_ERR_DATA;

    // Where the stream goes on: past the pad byte of an uncompressed block that ended here.
    lzx_state.end_bit = lzx_stream_bit(bits);
    if (lzx_state.block_remaining == 0 && lzx_state.block_type == LZX_BLOCK_UNCOMPRESSED) {
        lzx_state.end_bit = (bits.cursor + (lzx_pad_follows(work) ? 1 : 0)) * 8;
    }
    lzx_state.window_pos = work.window_pos;
    lzx_state.R0 = work.R0;
    lzx_state.R1 = work.R1;
    lzx_state.R2 = work.R2;
    lzx_translate_calls(output, output_length);
    return LZX_OK;
}
