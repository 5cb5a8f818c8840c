// What the decoder reports of where the stream stands, for callers that check a stream against
// the container's table of reset points: every stream header it reads, where the stream goes on
// after a call, and whether a match read window bytes the stream never wrote. None of it changes
// a decoded byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

struct LzxtMarked {
    LzxResult result;
    std::vector<LzxHeaderMark> marks;  // as many as were recorded
    uint32_t mark_count;               // as many as were counted
    uint64_t end_bit;
};

// One call over the first `output_length` bytes with room for `capacity` marks.
LzxtMarked lzxt_decode_marked(const LzxtBytes& stream, int window_bits, size_t output_length, uint32_t capacity) {
    std::vector<LzxHeaderMark> marks(capacity + 1);
    const LzxtState state = lzxt_new_state(window_bits);
    state->header_marks = marks.data();
    state->header_mark_capacity = capacity;
    LzxtMarked got;
    got.result = lzxt_call(*state, stream, output_length).result;
    got.mark_count = state->header_mark_count;
    got.end_bit = state->end_bit;
    got.marks.assign(marks.begin(), marks.begin() + std::min(capacity, got.mark_count));
    EXPECT_EQ(marks[capacity].input_bit, 0u) << "a mark was written past the capacity";
    return got;
}

LzxencBlock V(uint32_t n) { return {LZXENC_VERBATIM, n}; }
LzxencBlock A(uint32_t n) { return {LZXENC_ALIGNED, n}; }
LzxencBlock U(uint32_t n) { return {LZXENC_UNCOMPRESSED, n}; }

// Every header is reported where the writer put it, at the output offset where it starts the
// stream over: each kind of block before a window fill, an odd uncompressed one without its pad
// byte among them, and with call translation on.
TEST(HeaderMarks, EveryStreamHeaderAtItsPlace) {
    const uint32_t window = 32768;
    struct Case {
        const char* name;
        std::vector<LzxencBlock> blocks;
        int32_t translation;
    };
    const Case cases[] = {
        {"verbatim", {V(window), V(window), V(window), V(100)}, 0},
        {"aligned and uncompressed", {A(window), U(window), A(window - 7), U(7), V(9)}, 0},
        {"odd uncompressed fills", {V(1001), U(window - 1001), U(5), A(window - 5), U(window), V(3)}, 0},
        {"translated", {V(window), A(window), V(77)}, 12000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t size = lzxt_blocks_size(c.blocks);
        const LzxtBytes data = lzxt_mixed(size, size);
        LzxencOptions o;
        o.window_bits = 15;
        o.blocks = c.blocks;
        o.translation_size = c.translation;
        const LzxencResult enc = lzxenc_encode(data.data(), data.size(), o);
        const LzxtMarked got = lzxt_decode_marked(enc.stream, 15, size, 64);
        ASSERT_EQ(got.result, LZX_OK);
        ASSERT_EQ(got.mark_count, enc.header_bits.size());
        // The encoder's table of frames, which the container tests use as the reset table, lists
        // each header where the frame after a window fill begins.
        ASSERT_EQ(enc.frame_bits.size(), (size + window - 1) / window);
        for (size_t i = 0; i < got.marks.size(); ++i) {
            EXPECT_EQ(enc.frame_bits[i], enc.header_bits[i]) << "frame " << i;
            EXPECT_EQ(got.marks[i].input_bit, enc.header_bits[i]) << "header " << i;
            EXPECT_EQ(got.marks[i].output_offset, i * window) << "header " << i;
            EXPECT_EQ(got.marks[i].translation_size, c.translation) << "header " << i;
        }
    }
}

// Marks beyond the capacity are counted but never written; without an array none is written.
TEST(HeaderMarks, CapacityBoundsWhatIsWritten) {
    const LzxtBytes data = lzxt_mixed(5 * 32768 + 10, 3);
    LzxencOptions o;
    o.window_bits = 15;
    const LzxencResult enc = lzxenc_encode(data.data(), data.size(), o);
    for (uint32_t capacity : {0u, 1u, 3u}) {
        const LzxtMarked got = lzxt_decode_marked(enc.stream, 15, data.size(), capacity);
        EXPECT_EQ(got.result, LZX_OK);
        EXPECT_EQ(got.mark_count, 6u);
        EXPECT_EQ(got.marks.size(), capacity);
    }
}

// A call that ends where the window fills tells where the next stream header begins, past the
// pad byte of an uncompressed block that has one and right after one that has none.
TEST(HeaderMarks, EndBitIsWhereTheNextHeaderBegins) {
    const uint32_t window = 32768;
    const std::vector<LzxencBlock> firsts[] = {
        {V(window)}, {A(window - 300), U(300)}, {V(301), U(window - 301)}, {U(window)},
    };
    for (const std::vector<LzxencBlock>& first : firsts) {
        std::vector<LzxencBlock> blocks = first;
        blocks.push_back(V(5000));
        SCOPED_TRACE("first window ends with block type " + std::to_string(first.back().type) + " of " +
                     std::to_string(first.back().length));
        const LzxtBytes data = lzxt_mixed(window + 5000, 11);
        LzxencOptions o;
        o.window_bits = 15;
        o.blocks = blocks;
        const LzxencResult enc = lzxenc_encode(data.data(), data.size(), o);
        ASSERT_EQ(enc.header_bits.size(), 2u);
        const LzxtMarked got = lzxt_decode_marked(enc.stream, 15, window, 4);
        ASSERT_EQ(got.result, LZX_OK);
        EXPECT_EQ(got.end_bit, enc.header_bits[1]);
    }
}

// A stream whose first match reaches behind window position 0 before the window ever filled
// reads bytes it never wrote; one that stays inside what it wrote does not.
TEST(HeaderMarks, MatchBehindTheStartReadsUnwrittenBytes) {
    for (uint32_t offset : {3u, 4u, 100u}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 0);                      // no translation
        lzxenc_put_uncompressed(s, {offset, 1, 1}, {'a', 'b', 'c'});  // "abc", stored R0 = offset
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 4);       // one match of 4 at R0
        lzxenc_put_trees_for(s, {'a', lzxenc_match_symbol(0, 2)}, {});  // slot 0, length header 2: length 4
        lzxenc_put_main(s, lzxenc_match_symbol(0, 2));
        const LzxtBytes stream = lzxenc_finish(s.w);

        const LzxtState state = lzxt_new_state(15);
        const LzxtDecoded d = lzxt_call(*state, stream, 7);
        ASSERT_EQ(d.result, LZX_OK);
        const LzxtBytes& output = d.output;
        EXPECT_EQ(state->unwritten_read, offset > 3 ? 1 : 0);
        if (offset == 3) {
            EXPECT_EQ(std::string(output.begin(), output.end()), "abcabca");
        }
    }
}

}  // namespace
