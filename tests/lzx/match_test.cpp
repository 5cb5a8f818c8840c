// Literals and matches: lengths, the repeated-offset queue, offsets of verbatim and aligned-offset
// blocks, copies that reach into the window's tail, and the 32 KB realignment of the reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "lzx/lzx_huffman.h"
#include "lzx/lzx_match.h"
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

std::vector<uint8_t> history(size_t count) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>('A' + (i * 11) % 53);
    return out;
}

// A stream that starts with an uncompressed block of `prefix` (queue r0, r1, r2), so that later
// matches have history to copy; returns it ready for the next block header.
LzxencStream with_history(int window_bits, const std::vector<uint8_t>& prefix, uint32_t r0 = 1, uint32_t r1 = 1,
                          uint32_t r2 = 1) {
    LzxencStream s = lzxenc_begin(window_bits);
    lzxenc_put_stream_header(s.w, 0);  // no translation
    lzxenc_put_uncompressed(s, {r0, r1, r2}, prefix);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Lengths and the repeated-offset queue
// ---------------------------------------------------------------------------------------------

TEST(Match, OffsetOneRepeatsTheLastByte) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);                   // no translation
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 10);  // 10 bytes
    lzxenc_put_trees_for(s, {'z', lzxenc_match_symbol(0, 7)}, {0, 1});
    lzxenc_put_main(s, 'z');                         // literal
    lzxenc_put_main(s, lzxenc_match_symbol(0, 7));  // slot 0 (R0 = 1 at the stream start), length header 7
    lzxenc_put_length(s, 0);                         // length symbol 0: 7 + 0 + 2 = 9
    const LzxtState state = lzxt_new_state(15);
    const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), 10);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, std::vector<uint8_t>(10, 'z'));
    EXPECT_EQ(state->R0, 1u);
}

TEST(Match, LengthFromHeaderAndLengthSymbol) {
    struct Case {
        int header;
        int length_symbol;  // -1: none (header below 7)
        uint32_t length;
    };
    const Case cases[] = {{0, -1, 2}, {6, -1, 8}, {7, 0, 9}, {7, 1, 10}, {7, 248, 257}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> prefix = history(40);
        LzxencStream s = with_history(15, prefix, 7, 1, 1);  // R0 = 7
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, c.length);
        lzxenc_put_trees_for(s, {'.', lzxenc_match_symbol(0, c.header)},
                             c.length_symbol < 0 ? std::vector<int>{} : std::vector<int>{c.length_symbol, 3});
        lzxenc_put_main(s, lzxenc_match_symbol(0, c.header));  // slot 0: offset R0
        if (c.length_symbol >= 0) lzxenc_put_length(s, c.length_symbol);
        std::vector<uint8_t> expected = prefix;
        lzxt_append_match(expected, 7, c.length);
        const LzxtDecoded d = lzxt_decode(lzxenc_finish(s.w), 15, expected.size());
        ASSERT_EQ(d.result, LZX_OK) << c.length;
        EXPECT_EQ(d.output, expected) << c.length;
    }
}

// Slots 0, 1 and 2 take R0, R1 and R2; slots 1 and 2 exchange theirs with R0; later slots push
// their offset. Every match is 3 bytes long.
TEST(Match, RepeatedOffsetQueue) {
    struct Step {
        int slot;
        uint32_t extra;   // the extra bits of slots 4 and up
        uint32_t offset;  // the offset the match takes
    };
    struct Case {
        const char* name;
        size_t history;
        uint32_t queue[3];  // stored by the uncompressed block of history
        std::vector<Step> steps;
        uint32_t after[3];  // R0, R1, R2 afterwards
    };
    // 100 + 2 = 96 + 6 (slot 13); 200 + 2 = 192 + 10 (slot 15).
    const Case cases[] = {
        {"offsets 100 and 200 pushed, then slot 1 swaps them back, slot 0 repeats", 300, {1, 1, 1},
         {{13, 6, 100}, {15, 10, 200}, {1, 0, 100}, {0, 0, 100}}, {100, 200, 1}},
        {"slot 2 exchanges R0 and R2", 20, {5, 6, 7}, {{2, 0, 7}}, {7, 6, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> prefix = history(c.history);
        LzxencStream s = with_history(15, prefix, c.queue[0], c.queue[1], c.queue[2]);
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, uint32_t(3 * c.steps.size()));
        std::vector<int> symbols = {'x'};
        for (const Step& step : c.steps) symbols.push_back(lzxenc_match_symbol(step.slot, 1));
        std::sort(symbols.begin(), symbols.end());
        symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
        lzxenc_put_trees_for(s, symbols, {});
        std::vector<uint8_t> expected = prefix;
        for (const Step& step : c.steps) {
            lzxenc_put_main(s, lzxenc_match_symbol(step.slot, 1));  // length 3
            lzxenc_put_bits(s.w, step.extra, step.slot >= 4 ? lzxenc_slot_extra_bits(step.slot) : 0);
            if (step.slot >= 4) {
                ASSERT_EQ(lzxenc_slot_base(step.slot) + step.extra - 2, step.offset);
            }
            lzxt_append_match(expected, step.offset, 3);
        }
        const LzxtState state = lzxt_new_state(15);
        const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), expected.size());
        ASSERT_EQ(d.result, LZX_OK);
        EXPECT_EQ(d.output, expected);
        EXPECT_EQ(state->R0, c.after[0]);
        EXPECT_EQ(state->R1, c.after[1]);
        EXPECT_EQ(state->R2, c.after[2]);
    }
}

// ---------------------------------------------------------------------------------------------
// Offsets of slots 3 and up
// ---------------------------------------------------------------------------------------------

// Aligned-offset lengths that differ from plain 3-bit values, so reading plain bits where an
// aligned symbol belongs (or the reverse) shows.
const std::vector<uint8_t> ALIGNED_LENGTHS = {1, 2, 3, 4, 5, 6, 7, 7};

TEST(Match, OffsetsBySlotAndBlockType) {
    struct Case {
        const char* name;
        uint32_t type;
        int slot;
        uint32_t plain;    // the plain extra bits (verbatim: all of them; aligned: all but the low 3)
        int aligned;       // aligned-offset symbol, -1: none is read
        uint32_t offset;
    };
    const Case cases[] = {
        {"verbatim slot 3: offset 1, no bits", LZXENC_VERBATIM, 3, 0, -1, 1},
        {"aligned slot 3: offset 1, no bits, no aligned symbol", LZXENC_ALIGNED, 3, 0, -1, 1},
        {"verbatim slot 4: 1 extra bit", LZXENC_VERBATIM, 4, 1, -1, 3},
        {"verbatim slot 9: 3 extra bits", LZXENC_VERBATIM, 9, 5, -1, 27},
        {"verbatim slot 21: 9 extra bits", LZXENC_VERBATIM, 21, 300, -1, 1536 - 2 + 300},
        {"aligned slot 4: 1 plain bit, no aligned symbol", LZXENC_ALIGNED, 4, 1, -1, 3},
        {"aligned slot 7: 2 plain bits, no aligned symbol", LZXENC_ALIGNED, 7, 3, -1, 13},
        {"aligned slot 8: 3 extra bits, aligned symbol alone", LZXENC_ALIGNED, 8, 0, 5, 19},
        {"aligned slot 9: 3 extra bits, aligned symbol alone", LZXENC_ALIGNED, 9, 0, 0, 22},
        {"aligned slot 10: 1 plain bit and an aligned symbol", LZXENC_ALIGNED, 10, 1, 2, 40},
        {"aligned slot 14: 3 plain bits and an aligned symbol", LZXENC_ALIGNED, 14, 5, 7, 173},
        {"aligned slot 21: 6 plain bits and an aligned symbol", LZXENC_ALIGNED, 21, 37, 6, 1536 - 2 + 37 * 8 + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> prefix = history(2000);
        LzxencStream s = with_history(15, prefix, 1000, 1000, 1000);
        lzxenc_put_block_header(s.w, c.type, 6);  // 6 bytes: the match, then a slot 0 match to check R0
        if (c.type == LZXENC_ALIGNED) lzxenc_put_aligned_tree(s, ALIGNED_LENGTHS);
        lzxenc_put_trees_for(s, {lzxenc_match_symbol(0, 1), lzxenc_match_symbol(c.slot, 1)}, {});
        lzxenc_put_main(s, lzxenc_match_symbol(c.slot, 1));  // length 3
        const int extra = lzxenc_slot_extra_bits(c.slot);
        const int plain_bits = c.type == LZXENC_ALIGNED && extra >= 3 ? extra - 3 : extra;
        lzxenc_put_bits(s.w, c.plain, plain_bits);
        if (c.aligned >= 0) lzxenc_put_aligned(s, c.aligned);
        lzxenc_put_main(s, lzxenc_match_symbol(0, 1));  // slot 0: the offset just pushed
        // The case's offset agrees with the slot tables.
        ASSERT_EQ(lzxenc_slot_base(c.slot) - 2 + (c.aligned >= 0 ? (c.plain << 3) + static_cast<uint32_t>(c.aligned) : c.plain),
                  c.offset);
        std::vector<uint8_t> expected = prefix;
        lzxt_append_match(expected, c.offset, 3);
        lzxt_append_match(expected, c.offset, 3);
        const LzxtState state = lzxt_new_state(15);
        const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), expected.size());
        ASSERT_EQ(d.result, LZX_OK);
        EXPECT_EQ(d.output, expected);
        EXPECT_EQ(state->R0, c.offset);
        EXPECT_EQ(state->R1, 1000u);
        EXPECT_EQ(state->R2, 1000u);
    }
}

// The widest slots read 17 extra bits at once (14 plain + an aligned symbol in aligned blocks).
// The window is never filled here; the offsets reach into bytes the test placed there.
TEST(Match, SeventeenExtraBits) {
    for (uint32_t type : {LZXENC_VERBATIM, LZXENC_ALIGNED}) {
        const int slot = 40;
        ASSERT_EQ(lzxenc_slot_extra_bits(slot), 17);
        const uint32_t value = 0x1ABCD;
        const uint32_t offset = lzxenc_slot_base(slot) - 2 + value;
        LzxencStream s = lzxenc_begin(21);
        lzxenc_put_stream_header(s.w, 0);  // no translation
        lzxenc_put_block_header(s.w, type, 4);
        if (type == LZXENC_ALIGNED) lzxenc_put_aligned_tree(s, ALIGNED_LENGTHS);
        lzxenc_put_trees_for(s, {'a', lzxenc_match_symbol(slot, 1)}, {});
        lzxenc_put_main(s, 'a');
        lzxenc_put_main(s, lzxenc_match_symbol(slot, 1));  // length 3
        if (type == LZXENC_VERBATIM) {
            lzxenc_put_bits(s.w, value, 17);
        } else {
            lzxenc_put_bits(s.w, value >> 3, 14);
            lzxenc_put_aligned(s, static_cast<int>(value & 7));
        }
        const LzxtState state = lzxt_new_state(21);
        for (uint32_t i = 0; i < state->window_size; ++i) state->window[i] = static_cast<uint8_t>(i * 13 + i / 256);
        std::vector<uint8_t> expected = {'a'};
        for (uint32_t i = 0; i < 3; ++i) expected.push_back(state->window[1 + i + state->window_size - offset]);
        const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), 4);
        ASSERT_EQ(d.result, LZX_OK) << type;
        EXPECT_EQ(d.output, expected) << type;
        EXPECT_EQ(state->R0, offset) << type;
    }
}

// ---------------------------------------------------------------------------------------------
// Copies around the window end
// ---------------------------------------------------------------------------------------------

// At window position 5 a match of length 8 with offset 10 takes 5 bytes from the last 5 window
// positions and 3 from positions 0..2.
TEST(Match, CopyWrapsFromTheWindowTail) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);  // no translation
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 13);
    lzxenc_put_trees_for(s, {'a', 'b', 'c', 'd', 'e', lzxenc_match_symbol(7, 6)}, {});
    for (char ch : std::string("abcde")) lzxenc_put_main(s, static_cast<uint8_t>(ch));
    lzxenc_put_main(s, lzxenc_match_symbol(7, 6));  // slot 7 (base 12, 2 extra bits), length 6 + 2 = 8
    lzxenc_put_bits(s.w, 0, 2);                      // 12 + 0 - 2 = offset 10
    const LzxtState state = lzxt_new_state(15);
    std::memcpy(state->window + 32768 - 5, "VWXYZ", 5);
    const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), 13);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, lzxt_bytes_of("abcdeVWXYZabc"));
}

// After the window has filled and wrapped, offset 1 at position 0 copies the window's last byte.
TEST(Match, CopyAfterTheWindowWrapped) {
    const std::vector<uint8_t> fill = history(32768);
    LzxencStream s = with_history(15, fill);
    lzxenc_window_reset(s);
    lzxenc_put_stream_header(s.w, 0);  // the window is full: the stream starts over
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 5);
    lzxenc_put_trees_for(s, {lzxenc_match_symbol(0, 3), 'x'}, {});
    lzxenc_put_main(s, lzxenc_match_symbol(0, 3));  // slot 0 (R0 = 1), length 5, at window position 0
    std::vector<uint8_t> expected = fill;
    lzxt_append_match(expected, 1, 5);
    const LzxtDecoded d = lzxt_decode(lzxenc_finish(s.w), 15, expected.size());
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, expected);
}

// ---------------------------------------------------------------------------------------------
// 32 KB realignment, on the careful loop itself
// ---------------------------------------------------------------------------------------------

// Main tree: 'A'..'G' with lengths 1..7 and the match symbol slot 0 / length 3 with 7 bits.
constexpr int REALIGN_MATCH = 256 + 1;

TEST(Realignment, DropsBitsDownToAWholeWordOrNothing) {
    struct Case {
        const char* name;
        int symbol;
        uint32_t start;     // window position of the run
        int held;           // bits held before the symbol
        int held_after;     // bits held after the step
    };
    const Case cases[] = {
        {"literal to 32768, 20 held: drops 4", 'A', 32767, 21, 16},
        {"literal to 32768, 9 held: drops all 9", 'G', 32767, 16, 0},
        {"literal to 32768, 16 held: drops none", 'A', 32767, 17, 16},
        {"literal to 32767: no boundary", 'A', 32766, 21, 20},
        {"literal to the window end 65536", 'A', 65535, 21, 16},
        {"match ending on 32768", REALIGN_MATCH, 32765, 27, 16},
        {"match carried over 32768 without ending on it", REALIGN_MATCH, 32766, 27, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LzxtState state = lzxt_new_state(16);
        std::vector<uint8_t> lengths(LZX_MAIN_SYMBOLS, 0);
        for (int i = 0; i < 7; ++i) lengths[size_t('A' + i)] = static_cast<uint8_t>(i + 1);
        lengths[REALIGN_MATCH] = 7;
        std::copy(lengths.begin(), lengths.end(), state->main_lengths);
        ASSERT_EQ(lzx_build_tree(lzx_main_tree(*state)), 0);
        ASSERT_EQ(lzx_build_tree(lzx_length_tree(*state)), 0);  // all lengths 0: the empty tree
        state->block_type = LZXENC_VERBATIM;
        const LzxencTree tree = lzxenc_tree(lengths);
        const int code_length = lengths[size_t(c.symbol)];
        const uint32_t code = tree.codes[size_t(c.symbol)];

        // The symbol's code, then a recognisable pattern in the rest of the bits held.
        const int rest = c.held - code_length;
        const uint32_t pattern = 0xB5A3C96Du >> (32 - rest);
        BitStream bits;
        bits.input = nullptr;
        bits.input_length = 0;
        bits.cursor = 0;
        bits.bits_left = c.held;
        bits.bit_buffer = code << (32 - code_length) | pattern << (32 - c.held);

        const uint32_t run_end = c.start + (c.symbol < 256 ? 1 : 3);
        LzxRun run{};
        run.out = state->window;
        run.window = state->window;
        run.window_size = state->window_size;
        run.window_pos = c.start;
        run.end = run_end;
        run.R0 = run.R1 = run.R2 = 1;
        run.reference_tables = true;
        ASSERT_EQ(lzx_decode_run(*state, run, bits, run_end), LZX_OK);
        EXPECT_EQ(bits.bits_left, c.held_after);
        // What stays is the end of the pattern, at the top.
        const uint32_t kept = c.held_after == 0 ? 0 : (pattern & (0xFFFFFFFFu >> (32 - c.held_after))) << (32 - c.held_after);
        EXPECT_EQ(bits.bit_buffer, kept);
        EXPECT_EQ(run.window_pos, run_end);
    }
}

}  // namespace
