// The call-translation pass: which 0xE8 bytes are examined, which operands change and how, how
// positions run on from call to call, and when the pass runs at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "lzx/lzx_internal.h"
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t get_u32(const std::vector<uint8_t>& out, size_t at) {
    return out[at] | out[at + 1] << 8 | out[at + 2] << 16 | static_cast<uint32_t>(out[at + 3]) << 24;
}

// Runs the pass over `out` on a state with the given translation fields, as the end of a
// decoding call would. The pass needs no window.
void translate(LzxState& state, std::vector<uint8_t>& out, int32_t position, int32_t file_size, int32_t active = 1,
               uint32_t calls = 0) {
    state.e8_position = position;
    state.e8_file_size = file_size;
    state.e8_active = active;
    state.decode_calls = calls;
    lzx_translate_calls(state, out.data(), static_cast<int32_t>(out.size()));
}

// 20 bytes of '.' with an 0xE8 and `operand` at index `at`.
std::vector<uint8_t> call_at(size_t at, uint32_t operand, size_t size = 20) {
    std::vector<uint8_t> out(size, '.');
    out[at] = 0xE8;
    put_u32(out, at + 1, operand);
    return out;
}

TEST(Translation, OperandsInRangeBecomeRelative) {
    struct Case {
        int32_t pos;  // position of the 0xE8 byte
        int32_t file_size;
        int32_t operand;
        int32_t result;
    };
    const Case cases[] = {
        {100, 500, 150, 50},    {100, 500, -100, 400}, {100, 500, -101, -101}, {100, 500, 500, 500},
        {100, 500, 499, 399},   {100, 500, 0, -100},   {0, 500, -1, -1},       {0, 500, 0, 0},
        {0, 500, -500, -500},   {7, 0x7FFFFFFF, 0x7FFFFFFE, 0x7FFFFFFE - 7},    {7, 10, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pos " << c.pos << " size " << c.file_size << " operand " << c.operand);
        std::vector<uint8_t> out = call_at(3, static_cast<uint32_t>(c.operand));
        LzxState state{};
        translate(state, out, c.pos - 3, c.file_size);
        EXPECT_EQ(static_cast<int32_t>(get_u32(out, 4)), c.result);
        EXPECT_EQ(state.e8_position, c.pos - 3 + 20);
    }
}

TEST(Translation, LastTenBytesAreNeverExamined) {
    struct Case {
        size_t at;  // index of the 0xE8 in 20 bytes of output
        bool examined;
    };
    for (const Case c : {Case{0, true}, Case{20 - 11, true}, Case{20 - 10, false}}) {
        std::vector<uint8_t> out = call_at(c.at, 1000);
        LzxState state{};
        translate(state, out, 0, 5000);
        EXPECT_EQ(get_u32(out, c.at + 1), c.examined ? 1000u - c.at : 1000u) << c.at;
    }
}

// The four operand bytes are skipped: an 0xE8 among them is not an opcode.
TEST(Translation, OperandBytesAreNotOpcodes) {
    std::vector<uint8_t> out = {0xE8, 0xE8, 0x00, 0x00, 0x00, 0x05};
    out.resize(20, '.');
    const std::vector<uint8_t> before = out;
    // The first operand is 0xE8 = 232 at position 0: in range and unchanged. The second 0xE8, if
    // it were examined, would see 0x05000000, also in range, and change.
    LzxState state{};
    translate(state, out, 0, 0x7FFFFFFF);
    EXPECT_EQ(out, before);
}

TEST(Translation, NothingHappensWhenTranslationIsOff) {
    struct Case {
        const char* name;
        int32_t file_size;
        int32_t active;
        size_t size;
        int32_t position_after;  // from 40
    };
    const Case cases[] = {
        {"translation size 0: the position stays", 0, 1, 20, 40},
        {"not active yet: the position advances", 500, 0, 20, 60},
        {"10 bytes: too short, the position advances", 500, 1, 10, 50},
        {"6 bytes", 500, 1, 6, 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(c.size, 0xE8);
        const std::vector<uint8_t> before = out;
        LzxState state{};
        translate(state, out, 40, c.file_size, c.active);
        EXPECT_EQ(out, before);
        EXPECT_EQ(state.e8_position, c.position_after);
        EXPECT_EQ(state.decode_calls, 1u);
    }
}

TEST(Translation, RunsInTheFirst32768CallsOnly) {
    std::vector<uint8_t> out = call_at(0, 1000);
    LzxState state{};
    translate(state, out, 0, 5000, 1, 32767);  // the 32768th call: still translated
    EXPECT_EQ(get_u32(out, 1), 1000u);  // at position 0
    EXPECT_EQ(state.e8_position, 20);
    EXPECT_EQ(state.decode_calls, 32768u);

    std::vector<uint8_t> later = call_at(0, 1000);
    lzx_translate_calls(state, later.data(), 20);  // the 32769th: no translation, position frozen
    EXPECT_EQ(get_u32(later, 1), 1000u);
    EXPECT_EQ(state.e8_position, 20);
    EXPECT_EQ(state.decode_calls, 32769u);
}

TEST(Translation, PositionsContinueFromCallToCall) {
    std::vector<uint8_t> first(20, '.');
    LzxState state{};
    translate(state, first, 0, 1000);
    std::vector<uint8_t> second = call_at(2, 50);
    lzx_translate_calls(state, second.data(), 20);
    EXPECT_EQ(get_u32(second, 3), 50u - 22u);
    EXPECT_EQ(state.e8_position, 40);
}

// Through the decoder: the output is translated, the window keeps the stream's own bytes, so a
// later match copies the untranslated operand and the pass translates it at its new position.
TEST(Translation, MatchesCopyUntranslatedBytes) {
    std::vector<uint8_t> data = {'x', 'y', 'z', 0xE8, 100, 0, 0, 0};
    data.resize(20, '.');
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 1000);  // translation size 1000
    lzxenc_put_uncompressed(s, {1, 1, 1}, data);
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 20);
    lzxenc_put_trees_for(s, {lzxenc_match_symbol(8, 7), '.'}, {11, 0});
    lzxenc_put_main(s, lzxenc_match_symbol(8, 7));  // slot 8: base 16, 3 extra bits
    lzxenc_put_length(s, 11);                        // length 7 + 11 + 2 = 20
    lzxenc_put_bits(s.w, 6, 3);                      // offset 16 - 2 + 6 = 20
    const LzxtState state = lzxt_new_state(15);
    const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), 40);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(get_u32(d.output, 4), 100u - 3u);
    EXPECT_EQ(get_u32(d.output, 24), 100u - 23u);
    EXPECT_EQ(state->window[24], 100);  // the window holds the untranslated operand
    EXPECT_EQ(state->e8_position, 40);
}

TEST(Translation, FailedCallRunsNoPass) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 1000);  // translation size 1000
    lzxenc_put_block_header(s.w, LZXENC_UNCOMPRESSED, 20);  // 20 bytes, of which only 4 are present
    const uint8_t present[4] = {0xE8, 1, 0, 0};
    lzxenc_put_uncompressed_body(s.w, {1, 1, 1}, present, 4, 4);
    const LzxtState state = lzxt_new_state(15);
    const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), 20);
    EXPECT_EQ(d.result, LZX_ERR_DATA);
    EXPECT_EQ(state->decode_calls, 0u);
    EXPECT_EQ(state->e8_position, 0);
}

}  // namespace
