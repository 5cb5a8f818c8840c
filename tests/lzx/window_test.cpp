// Decoding into a window the caller lends: preparing a state with a buffer, calls that must stay
// inside the window, what the buffer holds past them, the halt after a failure and after call
// translation rewrote the window, and what lzx_init_state and lzx_release_state do with a lent
// buffer. That such decodes equal the window path's, field by field and byte by byte, the round
// trips and the differential tests check on every stream they have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

constexpr uint8_t UNTOUCHED = 0x5C;

struct Lent {
    std::vector<uint8_t> buffer;
    LzxtState state;
};

// A state lending a buffer of exactly lzx_window_buffer_size bytes, all UNTOUCHED.
Lent lend(int window_bits) {
    Lent l;
    l.buffer.assign(size_t(lzx_window_buffer_size(uint32_t(window_bits))), UNTOUCHED);
    l.state = lzxt_new_state(window_bits);
    EXPECT_EQ(lzx_init_state_window(*l.state, uint32_t(window_bits), l.buffer.data()), LZX_OK);
    return l;
}

LzxencResult encode(const LzxtBytes& data, int window_bits, int32_t translation = 0) {
    LzxencOptions o;
    o.window_bits = window_bits;
    o.block_type = LZXENC_MIXED;
    o.block_size = 9000;
    o.translation_size = translation;
    return lzxenc_encode(data.data(), data.size(), o);
}

LzxResult decode_in_window(LzxState& state, const LzxtBytes& input, size_t length) {
    return lzx_decompress_window(state, input.data(), int32_t(input.size()), int32_t(length));
}

TEST(LentWindow, PreparingTakesTheBufferAsTheWindow) {
    Lent l = lend(15);
    EXPECT_EQ(l.state->window, l.buffer.data());
    EXPECT_EQ(l.state->window_size, 32768u);
    EXPECT_EQ(l.state->window_capacity, 32768u + LZX_WINDOW_SLACK);
    EXPECT_EQ(l.state->window_pos, 0u);
    EXPECT_EQ(l.state->window_lent, 1);
    // Out of range, or no buffer: refused, nothing changed.
    for (uint32_t bits : {14u, 22u, 0xFFFFFFFFu}) {
        EXPECT_EQ(lzx_init_state_window(*l.state, bits, l.buffer.data()), LZX_ERR_FORMAT) << bits;
    }
    EXPECT_EQ(lzx_init_state_window(*l.state, 15, nullptr), LZX_ERR_FORMAT);
    EXPECT_EQ(l.state->window, l.buffer.data());
    EXPECT_EQ(l.state->window_size, 32768u);
    // The same buffer for a larger window, once the caller has made it large enough.
    l.buffer.assign(size_t(lzx_window_buffer_size(17)), UNTOUCHED);
    ASSERT_EQ(lzx_init_state_window(*l.state, 17, l.buffer.data()), LZX_OK);
    EXPECT_EQ(l.state->window, l.buffer.data());
    EXPECT_EQ(l.state->window_size, 131072u);
    // Preparing the usual way lets the buffer go and allocates a window of the state's own; the
    // buffer keeps its bytes, and freeing the state leaves it alone (a sanitizer build would see
    // a double free).
    ASSERT_EQ(lzx_init_state(*l.state, 16), LZX_OK);
    EXPECT_NE(l.state->window, l.buffer.data());
    EXPECT_EQ(l.state->window_lent, 0);
    EXPECT_EQ(l.state->window_capacity, 65536u);
    ASSERT_EQ(lzx_init_state_window(*l.state, 16, l.buffer.data()), LZX_OK);
    lzx_release_state(*l.state);
    EXPECT_EQ(l.state->window, nullptr);
    EXPECT_EQ(std::count(l.buffer.begin(), l.buffer.end(), UNTOUCHED), long(l.buffer.size()));
}

// A call must stay inside the window from window_pos on; one that asks for more is refused before
// anything is read or written, and the stream can go on with a call that fits.
TEST(LentWindow, CallsStayInsideTheWindow) {
    const LzxtBytes data = lzxt_text(50000, 3);
    const LzxencResult enc = encode(data, 15);
    Lent l = lend(15);
    EXPECT_EQ(decode_in_window(*l.state, enc.stream, 32769), LZX_ERR_FORMAT);
    EXPECT_EQ(l.state->halted, 0);
    EXPECT_EQ(l.state->header_mark_count, 0u);
    EXPECT_EQ(std::count(l.buffer.begin(), l.buffer.end(), UNTOUCHED), long(l.buffer.size()));
    ASSERT_EQ(decode_in_window(*l.state, enc.stream, 20000), LZX_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 20000, l.buffer.begin()));
    EXPECT_EQ(decode_in_window(*l.state, enc.stream, 12769), LZX_ERR_FORMAT);  // 12768 are left
    EXPECT_EQ(lzx_decompress_window(*l.state, nullptr, 0, 0), LZX_OK);        // no bytes: always
}

// Past the call's stretch the buffer keeps its bytes, up to the window's end and through the
// slack, except where the stretch ends at the window's end: then the slack may be written.
TEST(LentWindow, BytesPastTheStretchKeepTheirValues) {
    for (int bits : {15, 16, 21}) {
        SCOPED_TRACE("window bits " + std::to_string(bits));
        const size_t window = size_t(1) << bits;
        const LzxtBytes data = lzxt_mixed(window + 5000, uint64_t(bits));
        const LzxencResult enc = encode(data, bits);
        for (size_t first : {size_t(1), size_t(777), window / 2, window - 300, window - 1}) {
            Lent l = lend(bits);
            ASSERT_EQ(decode_in_window(*l.state, enc.stream, first), LZX_OK) << first;
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(first), l.buffer.begin())) << first;
            EXPECT_EQ(std::count(l.buffer.begin() + long(first), l.buffer.end(), UNTOUCHED), long(l.buffer.size() - first))
                << first;
            const LzxtBytes rest(enc.stream.begin() + long(l.state->end_byte), enc.stream.end());
            ASSERT_EQ(decode_in_window(*l.state, rest, window - first), LZX_OK) << first;
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(window), l.buffer.begin())) << first;
            EXPECT_EQ(l.state->window_pos, uint32_t(window));
            EXPECT_EQ(l.state->window_filled, 1);
        }
    }
}

// The same where the stream is all matches of the longest length, 258 bytes, at a distance that
// the fast loop copies in whole steps, 30 bytes past each match: for one end of the stretch in
// nine or so, the last match that the fast loop decodes ends within 30 bytes of it, and its copy
// would run on past the stretch's end if the loop let it.
TEST(LentWindow, LongestMatchesEndingNearTheStretchStayInside) {
    const LzxtBytes block = lzxt_random(1000, 21);
    LzxtBytes data;
    for (int i = 0; i < 12; ++i) data.insert(data.end(), block.begin(), block.end());
    LzxencOptions o;
    o.window_bits = 15;
    o.block_type = LZXENC_VERBATIM;
    const LzxencResult enc = lzxenc_encode(data.data(), data.size(), o);
    ASSERT_GT(enc.stats.long_matches, 30u);
    for (size_t first = 5000; first < 5600; ++first) {
        Lent l = lend(15);
        ASSERT_EQ(decode_in_window(*l.state, enc.stream, first), LZX_OK) << first;
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(first), l.buffer.begin())) << first;
        ASSERT_EQ(std::count(l.buffer.begin() + long(first), l.buffer.end(), UNTOUCHED), long(l.buffer.size() - first))
            << "a write past the stretch that ends at " << first;
    }
}

// After a failure every call for bytes is refused until the state is prepared again, on both
// entries; a call for no bytes still succeeds.
TEST(LentWindow, AFailedCallHaltsTheStream) {
    const LzxtBytes data = lzxt_text(30000, 5);
    const LzxencResult enc = encode(data, 15);
    for (bool lent : {true, false}) {
        SCOPED_TRACE(lent ? "lent window" : "own window");
        Lent l = lend(15);
        if (!lent) {
            ASSERT_EQ(lzx_init_state(*l.state, 15), LZX_OK);
        }
        const LzxtBytes cut(enc.stream.begin(), enc.stream.begin() + 100);
        EXPECT_EQ(decode_in_window(*l.state, cut, 30000), LZX_ERR_DATA);
        EXPECT_EQ(l.state->halted, 1);
        EXPECT_EQ(decode_in_window(*l.state, enc.stream, 1000), LZX_ERR_DATA);
        std::vector<uint8_t> out(1000);
        EXPECT_EQ(lzx_decompress_state(*l.state, enc.stream.data(), out.data(), int32_t(enc.stream.size()), 1000),
                  LZX_ERR_DATA);
        EXPECT_EQ(lzx_decompress_state(*l.state, enc.stream.data(), out.data(), int32_t(enc.stream.size()), 0), LZX_OK);
        if (lent) {
            ASSERT_EQ(lzx_init_state_window(*l.state, 15, l.buffer.data()), LZX_OK);
        } else {
            ASSERT_EQ(lzx_init_state(*l.state, 15), LZX_OK);
        }
        EXPECT_EQ(l.state->halted, 0);
        ASSERT_EQ(decode_in_window(*l.state, enc.stream, 30000), LZX_OK);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), l.state->window));
    }
}

// Call translation rewrites the window's bytes in place, as the output they are: the bytes are
// those lzx_decompress_state gives, and the stream halts, since later matches would copy the
// rewritten bytes. Where the pass changes nothing, the stream goes on.
TEST(LentWindow, TranslationInTheWindowHaltsWhereItRewrites) {
    const LzxtBytes code = lzxt_x86(30000, 9);
    const LzxencResult enc = encode(code, 15, 12000000);
    const LzxtDecoded expected = lzxt_decode(enc.stream, 15, 20000);
    ASSERT_EQ(expected.result, LZX_OK);
    ASSERT_NE(expected.output, LzxtBytes(code.begin(), code.begin() + 20000)) << "the pass must change something";
    Lent l = lend(15);
    ASSERT_EQ(decode_in_window(*l.state, enc.stream, 20000), LZX_OK);
    EXPECT_TRUE(std::equal(expected.output.begin(), expected.output.end(), l.buffer.begin()));
    EXPECT_EQ(l.state->halted, 1);
    const LzxtBytes rest(enc.stream.begin() + long(l.state->end_byte), enc.stream.end());
    EXPECT_EQ(decode_in_window(*l.state, rest, 100), LZX_ERR_DATA);

    // Letters hold no 0xE8: the pass runs and rewrites nothing.
    const LzxtBytes letters = lzxt_letters(30000);
    const LzxencResult plain = encode(letters, 15, 12000000);
    Lent m = lend(15);
    ASSERT_EQ(decode_in_window(*m.state, plain.stream, 20000), LZX_OK);
    EXPECT_EQ(m.state->halted, 0);
    const LzxtBytes more(plain.stream.begin() + long(m.state->end_byte), plain.stream.end());
    ASSERT_EQ(decode_in_window(*m.state, more, 10000), LZX_OK);
    EXPECT_TRUE(std::equal(letters.begin(), letters.end(), m.buffer.begin()));
}

}  // namespace
