// A stream decoded in several calls: each call's input begins at the previous call's end_byte, and
// the bytes come out as from one call, wherever the calls end: inside a match, inside a 16-bit
// word, inside an uncompressed block or right after its pad byte, where the window fills.
// (Every round-trip stream is also decoded in calls of random sizes: roundtrip_test.cpp.)

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

// A verbatim block of 40 bytes: 'a', a match of 19 at offset 1, then "bc" ten times.
std::vector<uint8_t> literal_match_literals() {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);  // no translation
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 40);
    lzxenc_put_trees_for(s, {'a', 'b', 'c', lzxenc_match_symbol(0, 7)}, {10, 11});
    lzxenc_put_main(s, 'a');
    lzxenc_put_main(s, lzxenc_match_symbol(0, 7));  // slot 0 (offset R0 = 1), length header 7
    lzxenc_put_length(s, 10);                        // 7 + 10 + 2 = 19
    for (int i = 0; i < 10; ++i) {
        lzxenc_put_main(s, 'b');
        lzxenc_put_main(s, 'c');
    }
    return lzxenc_finish(s.w);
}

// A match cut by the end of a call is finished at the start of the next one, wherever the cut
// falls, and the next call goes on decoding symbols after it.
TEST(Calls, MatchCutByACallEndIsFinishedByTheNext) {
    const std::vector<uint8_t> stream = literal_match_literals();
    std::vector<uint8_t> expected(20, 'a');
    for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {'b', 'c'});
    ASSERT_EQ(lzxt_decode(stream, 15, 40).output, expected);

    std::vector<std::vector<size_t>> splits = {{5, 15, 20}, {1, 1, 1, 37}, {2, 17, 1, 20}};
    for (size_t k = 1; k < 40; ++k) splits.push_back({k, 40 - k});
    for (const std::vector<size_t>& sizes : splits) {
        std::string name;
        for (size_t size : sizes) name += std::to_string(size) + " ";
        SCOPED_TRACE("calls of " + name);
        const LzxtCalls calls = lzxt_decode_in_calls(stream, 15, sizes);
        EXPECT_EQ(calls.results, std::vector<LzxResult>(sizes.size(), LZX_OK));
        EXPECT_EQ(calls.output, expected);
    }

    // The state between the calls: the rest of the match, whose offset is the newest of the queue.
    const LzxtState state = lzxt_new_state(15);
    ASSERT_EQ(lzxt_call(*state, stream, 5).result, LZX_OK);
    EXPECT_EQ(state->match_remaining, 15u);
    EXPECT_EQ(state->R0, 1u);
    EXPECT_EQ(state->window_pos, 5u);
    EXPECT_EQ(state->block_remaining, 35);
}

// A match that runs past the end of its block is damage, as in one call: the call that reaches
// the block's end refuses, whichever call it is.
TEST(Calls, MatchPastItsBlockIsRefusedByTheCallThatReachesTheBlockEnd) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);                  // no translation
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 3);  // 3 bytes, but a match of 9 after 'a'
    lzxenc_put_trees_for(s, {'a', lzxenc_match_symbol(0, 7)}, {0, 1});
    lzxenc_put_main(s, 'a');
    lzxenc_put_main(s, lzxenc_match_symbol(0, 7));
    lzxenc_put_length(s, 0);  // length 9
    lzxenc_put_uncompressed(s, {1, 1, 1}, lzxt_bytes_of("zz"));
    const std::vector<uint8_t> stream = lzxenc_finish(s.w);
    struct Case {
        std::vector<size_t> sizes;
        std::vector<LzxResult> results;
    };
    const Case cases[] = {
        {{5}, {LZX_ERR_DATA}},
        {{3}, {LZX_OK}},
        {{3, 2}, {LZX_OK, LZX_ERR_DATA}},
        {{2, 3}, {LZX_OK, LZX_ERR_DATA}},
        {{1, 1, 1, 0, 2}, {LZX_OK, LZX_OK, LZX_OK, LZX_OK, LZX_ERR_DATA}},
    };
    for (const Case& c : cases) {
        const LzxtCalls calls = lzxt_decode_in_calls(stream, 15, c.sizes);
        EXPECT_EQ(calls.results, c.results) << c.sizes.size() << " calls";
        if (calls.results.back() == LZX_OK) {
            EXPECT_EQ(calls.output, lzxt_bytes_of("aaa"));
        }
    }
}

// The 32 KB realignment belongs to the end of a match, wherever a call cuts it: a match across a
// multiple of 32 KB that a call's end cuts right there causes none at the cut, and one whose rest
// ends on such a multiple in the next call causes it there, as in one call. 64 KB window: an
// uncompressed block of history, then a verbatim block of "aa", a match of 257 at offset 1 and 40
// literals "bc". The match ends inside a 16-bit word, so a realignment at the cut would move the
// reader.
TEST(Calls, MatchAcrossA32KBoundaryKeepsItsRealignment) {
    struct Case {
        const char* name;
        uint32_t history;  // the match starts at history + 2
        size_t cut;        // the first call's output
    };
    const Case cases[] = {
        {"cut at 32768 inside the match", 32759, 32768},
        {"cut before the match ends at 32768", 32509, 32600},
        {"cut one byte before the match ends at 32768", 32509, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> history = lzxt_letters(c.history, 3);
        LzxencStream s = lzxenc_begin(16);
        lzxenc_put_stream_header(s.w, 0);  // no translation
        lzxenc_put_uncompressed(s, {1, 1, 1}, history);
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 2 + 257 + 40);
        lzxenc_put_trees_for(s, {'a', 'b', 'c', lzxenc_match_symbol(0, 7)}, {248});
        lzxenc_put_main(s, 'a');
        lzxenc_put_main(s, 'a');
        lzxenc_put_main(s, lzxenc_match_symbol(0, 7));  // offset R0 = 1
        lzxenc_put_length(s, 248);                       // 257 bytes
        ASSERT_NE(s.w.consumed % 16, 0u);
        if ((c.history + 259) % 32768 == 0) lzxenc_realign(s.w);
        for (int i = 0; i < 20; ++i) {
            lzxenc_put_main(s, 'b');
            lzxenc_put_main(s, 'c');
        }
        const std::vector<uint8_t> stream = lzxenc_finish(s.w);
        const size_t n = c.history + 299;
        const LzxtDecoded one = lzxt_decode(stream, 16, n);
        ASSERT_EQ(one.result, LZX_OK);
        std::vector<uint8_t> expected = history;
        expected.resize(c.history + 259, 'a');
        for (int i = 0; i < 20; ++i) expected.insert(expected.end(), {'b', 'c'});
        ASSERT_EQ(one.output, expected);
        const LzxtCalls calls = lzxt_decode_in_calls(stream, 16, {c.cut, n - c.cut});
        EXPECT_EQ(calls.results, std::vector<LzxResult>(2, LZX_OK));
        EXPECT_EQ(calls.output, expected);
    }
}

// One-bit literals in calls of one byte: every call ends inside a 16-bit word, and the next call
// begins at that word and skips the bits of it already read.
TEST(Calls, CallEndingInsideAWordResumesInThatWord) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);  // no translation
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 100);
    lzxenc_put_trees_for(s, {'x', 'y'}, {});
    std::vector<uint8_t> expected;
    for (int i = 0; i < 100; ++i) {
        const uint8_t literal = i % 3 == 0 ? 'x' : 'y';
        lzxenc_put_main(s, literal);
        expected.push_back(literal);
    }
    const std::vector<uint8_t> stream = lzxenc_finish(s.w);

    const LzxtState state = lzxt_new_state(15);
    std::vector<uint8_t> output;
    uint64_t at = 0;  // where this call's input begins, in the stream
    uint64_t bit = 0; // where the stream stands, in stream bits
    for (int i = 0; i < 100; ++i) {
        const LzxtBytes rest(stream.begin() + long(at), stream.end());
        const LzxtDecoded d = lzxt_call(*state, rest, 1);
        ASSERT_EQ(d.result, LZX_OK) << i;
        output.push_back(d.output[0]);
        // end_bit counts from this call's input, which began at `at`; end_byte is the start of the
        // word that holds it.
        ASSERT_GT(8 * at + state->end_bit, bit) << i;
        bit = 8 * at + state->end_bit;
        EXPECT_LT(state->end_bit - 8 * state->end_byte, 16u) << i;
        EXPECT_EQ((8 * (at + state->end_byte)) % 16, 0u) << i;
        at += state->end_byte;
    }
    EXPECT_EQ(output, expected);
}

// An uncompressed block that ends with a call: its pad byte belongs to that call, and the next
// call's input begins after it. One that a call ends inside goes on at the very byte.
TEST(Calls, UncompressedBlocksResumeAtTheirByte) {
    struct Case {
        std::string first;
        std::vector<size_t> sizes;
    };
    const Case cases[] = {
        {"abc", {3, 3}},       {"abc", {2, 4}},  {"abcdefg", {7, 3}}, {"abcdefg", {4, 6}},
        {"abcdefg", {1, 1, 8}}, {"ab", {2, 3}},  {"ab", {1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " in calls of " + std::to_string(c.sizes[0]));
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 0);                      // no translation
        lzxenc_put_uncompressed(s, {1, 1, 1}, lzxt_bytes_of(c.first));  // pad byte 0xEE when odd
        lzxenc_put_uncompressed(s, {2, 3, 4}, lzxt_bytes_of("XYZ"));
        const LzxtCalls calls = lzxt_decode_in_calls(lzxenc_finish(s.w), 15, c.sizes);
        EXPECT_EQ(calls.results, std::vector<LzxResult>(c.sizes.size(), LZX_OK));
        EXPECT_EQ(calls.output, lzxt_bytes_of(c.first + "XYZ"));
    }
}

// A call that ends inside an uncompressed block leaves the rest of the block for the next call,
// whose input begins at the next stored byte: in the middle of the window, and exactly at the
// window end, where the next call continues at window position 0 without a reset.
TEST(Calls, UncompressedBlockLongerThanTheOutputKeepsItsRestForTheNextCall) {
    struct Case {
        const char* name;
        size_t size;
        size_t first;  // the first call's output
    };
    const Case cases[] = {
        {"inside the window", 100, 10},
        {"at the window end", 40000, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = lzxt_letters(c.size, 7);
        const std::vector<uint8_t> stream = lzxt_uncompressed_stream(data, {3, 4, 5});
        const LzxtState state = lzxt_new_state(15);
        const LzxtDecoded first = lzxt_call(*state, stream, c.first);
        ASSERT_EQ(first.result, LZX_OK);
        EXPECT_EQ(first.output, std::vector<uint8_t>(data.begin(), data.begin() + long(c.first)));
        EXPECT_EQ(state->block_remaining, int32_t(c.size - c.first));
        EXPECT_EQ(state->window_pos, uint32_t(c.first));
        EXPECT_EQ(state->end_byte, stream.size() - (c.size - c.first));  // header, offsets and the bytes so far
        EXPECT_EQ(state->end_bit, 8 * state->end_byte);

        // The next call continues the same block, from the first byte of its own input.
        const std::vector<uint8_t> rest(stream.begin() + long(state->end_byte), stream.end());
        const LzxtDecoded second = lzxt_call(*state, rest, c.size - c.first);
        ASSERT_EQ(second.result, LZX_OK);
        EXPECT_EQ(second.output, std::vector<uint8_t>(data.begin() + long(c.first), data.end()));
        EXPECT_EQ(state->block_remaining, 0);
        EXPECT_EQ(state->window_pos, uint32_t(c.size % 32768));
        EXPECT_EQ(state->header_done, 1);
        EXPECT_EQ(state->R0, 3u);
    }
}

// A call for no bytes reads nothing, not even an empty input, and leaves the place where the
// stream goes on: counted from its own input, which begins where the previous call said.
TEST(Calls, CallForNoBytesKeepsThePlace) {
    const std::vector<uint8_t> stream = literal_match_literals();
    const LzxtState state = lzxt_new_state(15);
    ASSERT_EQ(lzxt_call(*state, stream, 23).result, LZX_OK);  // 'a', the match, "bc", 'b'
    const uint64_t end_byte = state->end_byte;
    const uint64_t within = state->end_bit - 8 * end_byte;
    ASSERT_GT(within, 0u);
    EXPECT_EQ(lzx_decompress_state(*state, nullptr, nullptr, 0, 0), LZX_OK);
    EXPECT_EQ(state->end_byte, 0u);
    EXPECT_EQ(state->end_bit, within);
    const LzxtDecoded rest = lzxt_call(*state, LzxtBytes(stream.begin() + long(end_byte), stream.end()), 17);
    ASSERT_EQ(rest.result, LZX_OK);
    std::vector<uint8_t> expected = {'c'};
    for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {'b', 'c'});
    EXPECT_EQ(rest.output, expected);
}

// The hand-built stream of every kind of block, split in two at every byte of its output, and in
// three at a spread of places: always the bytes of one call.
TEST(Calls, EverySplitOfAStreamOfEveryBlockKind) {
    const LzxtFixture fixture = lzxt_every_block_stream();
    const size_t n = fixture.output.size();
    for (size_t k = 0; k <= n; ++k) {
        const LzxtCalls calls = lzxt_decode_in_calls(fixture.stream, 15, {k, n - k});
        EXPECT_EQ(calls.results, std::vector<LzxResult>(2, LZX_OK)) << k;
        EXPECT_EQ(calls.output, fixture.output) << k;
    }
    for (size_t k = 1; k < n; k += 7) {
        for (size_t m = 1; k + m < n; m += 11) {
            const LzxtCalls calls = lzxt_decode_in_calls(fixture.stream, 15, {k, m, n - k - m});
            EXPECT_EQ(calls.output, fixture.output) << k << " " << m;
        }
    }
}

}  // namespace
