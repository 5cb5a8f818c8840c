// Setting up a state for a stream: the window size range, window reuse, a used state that
// decodes as a fresh one, a value-initialised state as the start, and the position-slot tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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

// lzx_init_state starts a new stream whatever a state was left in: after another stream decoded
// to its end, stopped halfway through it, failed, or translated calls, with another window, the
// state decodes every stream as a fresh state does: the same result, bytes and end, and the same
// report of whether the window filled and whether a match read before its start.
TEST(Init, AStateUsedBeforeDecodesAsAFreshOne) {
    auto encode = [](const LzxtBytes& data, int bits, int block_type, int32_t translation) {
        LzxencOptions o;
        o.window_bits = bits;
        o.block_type = block_type;
        o.block_size = 9000;
        o.translation_size = translation;
        return lzxenc_encode(data.data(), data.size(), o).stream;
    };
    struct Stream {
        const char* what;
        LzxtBytes stream;
        int bits;
        size_t output;
    };
    const LzxtBytes text = lzxt_make(LZXT_TEXT, 140000, 1);  // fills the 128 KB window
    const LzxtBytes x86 = lzxt_make(LZXT_X86, 40000, 2);
    const LzxtBytes runs = lzxt_make(LZXT_RUNS, 50000, 3);
    const LzxtBytes mixed = lzxt_mixed(70000, 4);
    const LzxtBytes short_text = lzxt_make(LZXT_TEXT, 20000, 5);
    const Stream before[] = {
        {"a stream decoded to its end", encode(text, 17, LZXENC_MIXED, 0), 17, text.size()},
        {"a stream stopped partway", encode(text, 17, LZXENC_VERBATIM, 0), 17, 33333},
        {"a stream that failed", lzxt_random(600, 9), 16, 50000},
        {"a stream that translated calls", encode(x86, 16, LZXENC_ALIGNED, 12000000), 16, x86.size()},
    };
    const Stream after[] = {
        {"runs, 32 KB window", encode(runs, 15, LZXENC_VERBATIM, 0), 15, runs.size()},
        {"every block type, 32 KB window", encode(mixed, 15, LZXENC_MIXED, 0), 15, mixed.size()},
        {"calls translated, 64 KB window", encode(x86, 16, LZXENC_VERBATIM, 12000000), 16, x86.size()},
        {"a window not filled", encode(short_text, 16, LZXENC_ALIGNED, 0), 16, short_text.size()},
    };
    auto decode = [](LzxState& state, const Stream& s, LzxtBytes* out) {
        out->assign(s.output, 0);
        return lzx_decompress_state(state, s.stream.data(), out->data(), int32_t(s.stream.size()), int32_t(s.output));
    };
    for (const Stream& b : before) {
        for (const Stream& a : after) {
            SCOPED_TRACE(std::string(a.what) + " after " + b.what);
            const LzxtState fresh = lzxt_new_state(a.bits);
            LzxtBytes want;
            ASSERT_EQ(decode(*fresh, a, &want), LZX_OK);
            const LzxtState used = lzxt_new_state(b.bits);
            LzxtBytes ignored;
            (void)decode(*used, b, &ignored);
            ASSERT_EQ(lzx_init_state(*used, uint32_t(a.bits)), LZX_OK);
            LzxtBytes got;
            EXPECT_EQ(decode(*used, a, &got), LZX_OK);
            EXPECT_EQ(lzxt_first_difference(got, want), -1);
            EXPECT_EQ(used->end_bit, fresh->end_bit);
            EXPECT_EQ(used->end_byte, fresh->end_byte);
            EXPECT_EQ(used->decode_calls, fresh->decode_calls);
            EXPECT_EQ(used->window_filled, fresh->window_filled);
            EXPECT_EQ(used->unwritten_read, fresh->unwritten_read);
        }
    }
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
