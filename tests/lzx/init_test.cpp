// lzx_init: the window size range, window reuse, the reset of the decoding state, and the
// position-slot tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lzx/lzx.h"
#include "lzx/lzx_internal.h"
#include "lzx_test_writer.h"

namespace {

TEST(Init, RefusesWindowBitsOutsideTheRangeAndChangesNothing) {
    ASSERT_EQ(lzx_init(16), LZX_OK);
    lzx_state.window_pos = 123;  // something lzx_init would reset
    std::vector<uint8_t> before(sizeof(LzxState));
    std::memcpy(before.data(), &lzx_state, sizeof(LzxState));
    for (uint32_t bits : {0u, 14u, 22u, 32u, 0xFFFFFFFFu}) {
        EXPECT_EQ(lzx_init(bits), LZX_ERR_FORMAT) << bits;
        EXPECT_EQ(std::memcmp(before.data(), &lzx_state, sizeof(LzxState)), 0) << bits;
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
        ASSERT_EQ(lzxw_init_exact(c.bits), LZX_OK) << c.bits;
        EXPECT_EQ(lzx_state.window_size, c.window_size) << c.bits;
        EXPECT_EQ(lzx_state.window_capacity, c.window_size) << c.bits;
        EXPECT_EQ(lzx_state.main_symbol_count, c.main_symbol_count) << c.bits;
        EXPECT_NE(lzx_state.window, nullptr);
    }
}

TEST(Init, KeepsALargeEnoughWindowAndReplacesASmallOne) {
    ASSERT_EQ(lzxw_init_exact(21), LZX_OK);
    uint8_t* const large = lzx_state.window;
    large[100] = 0x5A;
    ASSERT_EQ(lzx_init(15), LZX_OK);
    EXPECT_EQ(lzx_state.window, large);
    EXPECT_EQ(lzx_state.window_capacity, 2097152u);
    EXPECT_EQ(lzx_state.window_size, 32768u);
    EXPECT_EQ(lzx_state.window[100], 0x5A);  // a reused window is not cleared

    ASSERT_EQ(lzxw_init_exact(15), LZX_OK);
    ASSERT_EQ(lzx_init(16), LZX_OK);  // 32 KB no longer fits: released, 64 KB allocated
    EXPECT_EQ(lzx_state.window_capacity, 65536u);
    EXPECT_EQ(lzx_state.window_size, 65536u);
    lzx_state.window[65535] = 1;  // the whole new window is usable (the sanitizer checks)
}

TEST(Init, ResetsTheDecodingStateAndLeavesTheRest) {
    ASSERT_EQ(lzx_init(17), LZX_OK);
    lzx_state.R0 = 9;
    lzx_state.R1 = 8;
    lzx_state.R2 = 7;
    lzx_state.window_pos = 4000;
    lzx_state.header_done = 1;
    lzx_state.block_type = 2;
    lzx_state.block_length = 777;
    lzx_state.block_remaining = 55;
    lzx_state.decode_calls = 3;
    lzx_state.e8_file_size = 1234;
    lzx_state.e8_position = 99;
    lzx_state.e8_active = 1;
    std::memset(lzx_state.main_lengths, 5, sizeof lzx_state.main_lengths);
    std::memset(lzx_state.length_lengths, 6, sizeof lzx_state.length_lengths);
    std::memset(lzx_state.aligned_lengths, 3, sizeof lzx_state.aligned_lengths);

    ASSERT_EQ(lzx_init(15), LZX_OK);
    EXPECT_EQ(lzx_state.R0, 1u);
    EXPECT_EQ(lzx_state.R1, 1u);
    EXPECT_EQ(lzx_state.R2, 1u);
    EXPECT_EQ(lzx_state.window_pos, 0u);
    EXPECT_EQ(lzx_state.header_done, 0);
    EXPECT_EQ(lzx_state.block_type, 0);
    EXPECT_EQ(lzx_state.block_remaining, 0);
    EXPECT_EQ(lzx_state.decode_calls, 0u);
    EXPECT_EQ(lzx_state.e8_position, 0);
    EXPECT_EQ(lzx_state.e8_active, 0);
    // Written before use by the next headers, so left as they were.
    EXPECT_EQ(lzx_state.block_length, 777u);
    EXPECT_EQ(lzx_state.e8_file_size, 1234);
    // The transmitted lengths start from zero; the spare entries that only runs reach are kept.
    for (int s = 0; s < LZX_MAIN_SYMBOLS + LZX_LENGTHS_SPARE; ++s) {
        EXPECT_EQ(lzx_state.main_lengths[s], s < LZX_MAIN_SYMBOLS ? 0 : 5) << s;
    }
    for (int s = 0; s < LZX_LENGTH_SYMBOLS + LZX_LENGTHS_SPARE; ++s) {
        EXPECT_EQ(lzx_state.length_lengths[s], s < LZX_LENGTH_SYMBOLS ? 0 : 6) << s;
    }
    EXPECT_EQ(lzx_state.aligned_lengths[0], 3);
}

TEST(Init, PositionSlotTables) {
    ASSERT_EQ(lzx_init(15), LZX_OK);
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
    // Every entry, from the closed forms.
    for (int s = 0; s < 52; ++s) {
        const int expected = s / 2 - 1 < 0 ? 0 : (s / 2 - 1 > 17 ? 17 : s / 2 - 1);
        EXPECT_EQ(lzx_slot_extra_bits[s], expected) << s;
    }
    for (int s = 0; s < 50; ++s) {
        EXPECT_EQ(lzx_slot_base[s + 1], lzx_slot_base[s] + (1u << lzx_slot_extra_bits[s])) << s;
    }
    EXPECT_EQ(lzx_slot_base[0], 0u);
}

}  // namespace
