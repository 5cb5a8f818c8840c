// Setting up a state for a stream: the window size range, window reuse, the reset of the decoding
// state, a value-initialised state as the start, and the position-slot tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lzx/lzx.h"
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

TEST(Init, RefusesWindowBitsOutsideTheRangeAndChangesNothing) {
    const LzxtState state = lzxt_new_state(16);
    state->window_pos = 123;  // something lzx_init_state would reset
    std::vector<uint8_t> before(sizeof(LzxState));
    std::memcpy(before.data(), state.get(), sizeof(LzxState));
    for (uint32_t bits : {0u, 14u, 22u, 32u, 0xFFFFFFFFu}) {
        EXPECT_EQ(lzx_init_state(*state, bits), LZX_ERR_FORMAT) << bits;
        EXPECT_EQ(std::memcmp(before.data(), state.get(), sizeof(LzxState)), 0) << bits;
    }
}

TEST(Init, WindowSizeAndMainSymbolsPerWindowBits) {
    struct Case {
        uint32_t bits;
        uint32_t window_size;
        uint16_t main_symbol_count;  // 256 + 8 * position slots
    };
    const Case cases[] = {
        {15, 32768, 496},   {16, 65536, 512},   {17, 131072, 528},  {18, 262144, 544},
        {19, 524288, 560},  {20, 1048576, 592}, {21, 2097152, 656},
    };
    for (const Case& c : cases) {
        const LzxtState state = lzxt_new_state(int(c.bits));
        EXPECT_EQ(state->window_size, c.window_size) << c.bits;
        EXPECT_EQ(state->window_capacity, c.window_size) << c.bits;
        EXPECT_EQ(state->main_symbol_count, c.main_symbol_count) << c.bits;
        EXPECT_EQ(c.main_symbol_count, 256 + 8 * lzxenc_position_slots(int(c.bits))) << c.bits;
        ASSERT_NE(state->window, nullptr);
        // A new window starts as zeros, all of it usable (the sanitizer checks the last byte).
        EXPECT_EQ(state->window[0], 0);
        EXPECT_EQ(state->window[c.window_size - 1], 0);
    }
}

TEST(Init, KeepsALargeEnoughWindowAndReplacesASmallOne) {
    const LzxtState state = lzxt_new_state(21);
    uint8_t* const large = state->window;
    large[100] = 0x5A;
    ASSERT_EQ(lzx_init_state(*state, 15), LZX_OK);
    EXPECT_EQ(state->window, large);
    EXPECT_EQ(state->window_capacity, 2097152u);
    EXPECT_EQ(state->window_size, 32768u);
    EXPECT_EQ(state->window[100], 0x5A);  // a reused window is not cleared

    const LzxtState small = lzxt_new_state(15);
    ASSERT_EQ(lzx_init_state(*small, 16), LZX_OK);  // 32 KB no longer fits: released, 64 KB allocated
    EXPECT_EQ(small->window_capacity, 65536u);
    EXPECT_EQ(small->window_size, 65536u);
    small->window[65535] = 1;  // the whole new window is usable (the sanitizer checks)
}

TEST(Init, ResetsTheDecodingStateAndLeavesTheRest) {
    const LzxtState state = lzxt_new_state(17);
    state->R0 = 9;
    state->R1 = 8;
    state->R2 = 7;
    state->window_pos = 4000;
    state->header_done = 1;
    state->block_type = 2;
    state->block_length = 777;
    state->block_remaining = 55;
    state->match_remaining = 12;
    state->decode_calls = 3;
    state->e8_file_size = 1234;
    state->e8_position = 99;
    state->e8_active = 1;
    state->header_mark_count = 4;
    state->window_filled = 1;
    state->unwritten_read = 1;
    state->end_bit = 77;
    state->end_byte = 8;
    std::memset(state->main_lengths, 5, sizeof state->main_lengths);
    std::memset(state->length_lengths, 6, sizeof state->length_lengths);
    std::memset(state->aligned_lengths, 3, sizeof state->aligned_lengths);

    ASSERT_EQ(lzx_init_state(*state, 15), LZX_OK);
    EXPECT_EQ(state->R0, 1u);
    EXPECT_EQ(state->R1, 1u);
    EXPECT_EQ(state->R2, 1u);
    EXPECT_EQ(state->window_pos, 0u);
    EXPECT_EQ(state->header_done, 0);
    EXPECT_EQ(state->block_type, 0);
    EXPECT_EQ(state->block_remaining, 0);
    EXPECT_EQ(state->match_remaining, 0u);
    EXPECT_EQ(state->decode_calls, 0u);
    EXPECT_EQ(state->e8_position, 0);
    EXPECT_EQ(state->e8_active, 0);
    EXPECT_EQ(state->header_mark_count, 0u);
    EXPECT_EQ(state->window_filled, 0);
    EXPECT_EQ(state->unwritten_read, 0);
    EXPECT_EQ(state->end_bit, 0u);
    EXPECT_EQ(state->end_byte, 0u);
    // Written before use by the next headers, so left as they were.
    EXPECT_EQ(state->block_length, 777u);
    EXPECT_EQ(state->e8_file_size, 1234);
    // The transmitted lengths start from zero; the spare entries that only runs reach are kept.
    for (int s = 0; s < LZX_MAIN_SYMBOLS + LZX_LENGTHS_SPARE; ++s) {
        EXPECT_EQ(state->main_lengths[s], s < LZX_MAIN_SYMBOLS ? 0 : 5) << s;
    }
    for (int s = 0; s < LZX_LENGTH_SYMBOLS + LZX_LENGTHS_SPARE; ++s) {
        EXPECT_EQ(state->length_lengths[s], s < LZX_LENGTH_SYMBOLS ? 0 : 6) << s;
    }
    EXPECT_EQ(state->aligned_lengths[0], 3);
}

// A value-initialised state has no window and is a valid start.
TEST(Init, ValueInitialisedStateDecodes) {
    const LzxtBytes data = lzxt_mixed(70000, 3);
    LzxencOptions o;
    o.window_bits = 15;
    o.block_type = LZXENC_MIXED;
    o.block_size = 9000;
    const LzxencResult enc = lzxenc_encode(data.data(), data.size(), o);

    const std::unique_ptr<LzxState> fresh(new LzxState{});
    EXPECT_EQ(fresh->window, nullptr);
    EXPECT_EQ(fresh->window_capacity, 0u);
    ASSERT_EQ(lzx_init_state(*fresh, 15), LZX_OK);
    EXPECT_EQ(fresh->window_size, 32768u);
    LzxtBytes by_state(data.size());
    ASSERT_EQ(lzx_decompress_state(*fresh, enc.stream.data(), by_state.data(), int32_t(enc.stream.size()),
                                   int32_t(data.size())),
              LZX_OK);
    EXPECT_EQ(by_state, data);
    EXPECT_EQ(fresh->decode_calls, 1u);
    lzx_release_state(*fresh);
}

// The decoder's tables against the test encoder's own formulas: extra bits min(max(slot / 2 - 1,
// 0), 17) and bases summed from them.
TEST(Init, PositionSlotTables) {
    // Named values.
    EXPECT_EQ(lzx_slot_extra_bits[3], 0);
    EXPECT_EQ(lzx_slot_extra_bits[4], 1);
    EXPECT_EQ(lzx_slot_extra_bits[35], 16);
    EXPECT_EQ(lzx_slot_extra_bits[36], 17);
    EXPECT_EQ(lzx_slot_extra_bits[51], 17);
    EXPECT_EQ(lzx_slot_base[4], 4u);
    EXPECT_EQ(lzx_slot_base[30], 32768u);
    EXPECT_EQ(lzx_slot_base[36], 262144u);
    EXPECT_EQ(lzx_slot_base[49], 1966080u);
    EXPECT_EQ(lzx_slot_base[50], 2097152u);
    // Every entry.
    ASSERT_EQ(lzx_slot_extra_bits.size(), 52u);
    ASSERT_EQ(lzx_slot_base.size(), 51u);
    for (int s = 0; s < 52; ++s) EXPECT_EQ(lzx_slot_extra_bits[s], lzxenc_slot_extra_bits(s)) << s;
    for (int s = 0; s < 51; ++s) EXPECT_EQ(lzx_slot_base[s], lzxenc_slot_base(s)) << s;
    // Position slots per window, as the decoder and the encoder count them.
    for (uint32_t bits = 15; bits <= 21; ++bits) {
        EXPECT_EQ(lzx_position_slots(bits), uint32_t(lzxenc_position_slots(int(bits)))) << bits;
    }
}

}  // namespace
