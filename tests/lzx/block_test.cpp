// Block decoding: stream and block headers, uncompressed blocks, the input check, runs against
// the window end and the requested output, the reset at window fill, and when translation
// becomes possible.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A verbatim block of `size` bytes of text made by the test encoder, in a 64 KB window.
std::vector<uint8_t> verbatim_stream(size_t size) {
    const std::vector<uint8_t> data = lzxt_text(size, 1);
    LzxencOptions o;
    o.window_bits = 16;
    o.blocks = {{LZXENC_VERBATIM, uint32_t(size)}};
    return lzxenc_encode(data.data(), data.size(), o).stream;
}

// ---------------------------------------------------------------------------------------------
// Output length
// ---------------------------------------------------------------------------------------------

TEST(Decompress, ZeroOutputReadsNothingAndWritesTheStateBackUnchanged) {
    const LzxtState state = lzxt_new_state(15);
    const std::vector<uint8_t> first = lzxt_uncompressed_stream(lzxt_bytes_of("abcd"), {5, 6, 7});
    ASSERT_EQ(lzxt_call(*state, first, 4).result, LZX_OK);

    const std::vector<uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0xFF};  // block type 7 if it were read
    EXPECT_EQ(lzxt_call(*state, garbage, 0).result, LZX_OK);
    EXPECT_EQ(lzxt_call(*state, verbatim_stream(5000), 0).result, LZX_OK);
    EXPECT_EQ(lzx_decompress_state(*state, nullptr, nullptr, 0, 0), LZX_OK);
    EXPECT_EQ(state->window_pos, 4u);
    EXPECT_EQ(state->R0, 5u);
    EXPECT_EQ(state->R1, 6u);
    EXPECT_EQ(state->R2, 7u);
    EXPECT_EQ(state->decode_calls, 4u);  // empty calls succeed and count
    // The first call of a stream may ask for nothing too.
    EXPECT_EQ(lzxt_decode(verbatim_stream(5000), 16, 0).result, LZX_OK);
}

TEST(Decompress, NegativeOutputIsRefusedWithoutEffect) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        int window_bits;
        std::vector<uint8_t> data;  // what the stream holds from its start
    };
    const Case cases[] = {
        {"uncompressed", lzxt_uncompressed_stream(lzxt_bytes_of("abcd")), 15, lzxt_bytes_of("abcd")},
        {"verbatim", verbatim_stream(5000), 16, lzxt_text(5000, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LzxtState state = lzxt_new_state(c.window_bits);
        for (int32_t length : {-1, -100, INT32_MIN}) {
            EXPECT_EQ(lzx_decompress_state(*state, c.stream.data(), nullptr, static_cast<int32_t>(c.stream.size()), length),
                      LZX_ERR_DATA);
        }
        EXPECT_EQ(state->decode_calls, 0u);
        EXPECT_EQ(state->header_done, 0);
        EXPECT_EQ(lzxt_call(*state, c.stream, c.data.size()).output, c.data);  // the stream is still at its start
    }
}

// ---------------------------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------------------------

// A block type other than 1, 2 or 3 wherever a block header stands: as the stream's first block,
// after a good block, and behind the new stream header after a reset at window fill.
TEST(Decompress, BlockTypesOtherThanOneToThreeAreRefused) {
    struct Where {
        const char* name;
        std::vector<uint8_t> before;  // an uncompressed block of these bytes comes first
        bool window_fill;             // and fills the 32 KB window, so a stream header follows
    };
    const Where places[] = {
        {"first block", {}, false},
        {"after a good block", std::vector<uint8_t>(99, 'a'), false},
        {"first block after a reset at window fill", std::vector<uint8_t>(32768, 'b'), true},
    };
    for (const Where& w : places) {
        for (uint32_t type : {0u, 4u, 5u, 6u, 7u}) {
            SCOPED_TRACE(std::string(w.name) + ", block type " + std::to_string(type));
            LzxencStream s = lzxenc_begin(15);
            lzxenc_put_stream_header(s.w, 0);  // no translation
            if (!w.before.empty()) lzxenc_put_uncompressed(s, {1, 1, 1}, w.before);
            if (w.window_fill) lzxenc_put_stream_header(s.w, 0);
            lzxenc_put_block_header(s.w, type, 100);  // the bad type, 100 bytes
            for (int i = 0; i < 8; ++i) lzxenc_put_bits(s.w, 0, 16);
            const LzxtState state = lzxt_new_state(15);
            EXPECT_EQ(lzxt_call(*state, lzxenc_finish(s.w), w.before.size() + 100).result, LZX_ERR_DATA);
            EXPECT_EQ(state->decode_calls, 0u);
            EXPECT_EQ(state->block_type, type);
        }
    }
}

TEST(Decompress, StreamHeaderSetsTheTranslationSize) {
    struct Case {
        int32_t e8_file_size;  // 0: flag 0, the block header starts at the second bit
    };
    for (const Case c : {Case{0}, Case{0x12345678}, Case{1}, Case{-2}}) {
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, c.e8_file_size);
        lzxenc_put_uncompressed(s, {1, 1, 1}, lzxt_bytes_of("hello"));
        const LzxtState state = lzxt_new_state(15);
        state->e8_file_size = 77;  // left over from an earlier stream
        const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), 5);
        EXPECT_EQ(d.result, LZX_OK);
        EXPECT_EQ(d.output, lzxt_bytes_of("hello"));
        EXPECT_EQ(state->e8_file_size, c.e8_file_size);
        EXPECT_EQ(state->header_done, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Uncompressed blocks
// ---------------------------------------------------------------------------------------------

TEST(Uncompressed, OddLengthIsFollowedByOnePadByte) {
    for (const std::string first : {"abc", "ab", "a", "abcdefg"}) {
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 0);                      // no translation
        lzxenc_put_uncompressed(s, {1, 1, 1}, lzxt_bytes_of(first));  // pad byte 0xEE when odd
        lzxenc_put_uncompressed(s, {2, 3, 4}, lzxt_bytes_of("XYZ"));
        const LzxtState state = lzxt_new_state(15);
        const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), first.size() + 3);
        EXPECT_EQ(d.result, LZX_OK) << first;
        EXPECT_EQ(d.output, lzxt_bytes_of(first + "XYZ")) << first;
        EXPECT_EQ(state->R0, 2u);
    }
}

// The padding runs to the next word boundary; when the header ends exactly on one, a whole word
// is padding. A verbatim block of 1-bit literals places the uncompressed header's end.
TEST(Uncompressed, HeaderEndingOnAWordBoundaryIsFollowedByAWholePadWord) {
    for (int shift : {0, 1, 5, 15}) {
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 0);                 // no translation
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 0);  // its length is found below, once known
        lzxenc_put_trees_for(s, {'q', 'r'}, {});           // 1-bit literals, empty length tree
        // Literals so that the uncompressed header (27 bits) ends `shift` bits into a word.
        const int at = static_cast<int>((s.w.consumed + 27) % 16);
        const uint32_t literals = static_cast<uint32_t>(((shift - at) % 16 + 16) % 16 + 16);
        s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 0);
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, literals);
        lzxenc_put_trees_for(s, {'q', 'r'}, {});
        for (uint32_t i = 0; i < literals; ++i) lzxenc_put_main(s, i % 2 ? 'r' : 'q');
        lzxenc_put_block_header(s.w, LZXENC_UNCOMPRESSED, 4);
        ASSERT_EQ(s.w.pending_bits == 0, shift == 0);
        LzxencRawFill ones;
        ones.bit = 1;
        const std::vector<uint8_t> data = lzxt_bytes_of("data");
        lzxenc_put_uncompressed_body(s.w, {0x01020304, 5, 6}, data.data(), data.size(), 4, ones);
        std::vector<uint8_t> expected;
        for (uint32_t i = 0; i < literals; ++i) expected.push_back(i % 2 ? 'r' : 'q');
        const LzxtState state = lzxt_new_state(15);
        const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), literals + 4);
        ASSERT_EQ(d.result, LZX_OK) << shift;
        EXPECT_EQ(d.output, concat(expected, data)) << shift;
        EXPECT_EQ(state->R0, 0x01020304u) << shift;
    }
}

TEST(Uncompressed, LoadsTheRepeatedOffsets) {
    const LzxtState state = lzxt_new_state(15);
    const LzxtDecoded d = lzxt_call(*state, lzxt_uncompressed_stream(lzxt_bytes_of("xy"), {0x11223344, 0xFFFFFFFF, 0}), 2);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(state->R0, 0x11223344u);
    EXPECT_EQ(state->R1, 0xFFFFFFFFu);
    EXPECT_EQ(state->R2, 0u);
}

// ---------------------------------------------------------------------------------------------
// Runs, the requested output and the window end
// ---------------------------------------------------------------------------------------------

TEST(Runs, CompressedBlockLongerThanTheOutput) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);                    // no translation
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 1000);  // 1000 bytes
    lzxenc_put_trees_for(s, {'k', 'l'}, {});              // 1-bit literals
    for (int i = 0; i < 12; ++i) lzxenc_put_main(s, i % 3 ? 'k' : 'l');
    const LzxtState state = lzxt_new_state(15);
    const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), 12);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, lzxt_bytes_of("lkklkklkklkk"));
    EXPECT_EQ(state->block_remaining, 988);
}

// A block that would run past the end of the window is refused when its run starts, after its
// trees, before any byte of it is decoded.
TEST(Runs, BlockCrossingTheWindowEndIsAFormatError) {
    struct Case {
        const char* name;
        int window_bits;
        std::vector<uint8_t> stream;
        size_t output;
        uint32_t refused_type;      // the type of the block that is refused
        size_t refused_at;          // the output offset where it would begin
        std::vector<uint8_t> data;  // the stream's data, which the output holds before it
    };
    std::vector<Case> cases;
    for (uint32_t type : {LZXENC_VERBATIM, LZXENC_UNCOMPRESSED}) {
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 0);           // no translation
        lzxenc_put_block_header(s.w, type, 40000);  // 40000 bytes in a 32 KB window
        if (type == LZXENC_VERBATIM) {
            lzxenc_put_trees_for(s, {}, {});  // empty trees: every literal would be a 0 at no cost
        } else {
            lzxenc_put_uncompressed_body(s.w, {1, 1, 1}, nullptr, 0, 0);
        }
        cases.push_back({type == LZXENC_VERBATIM ? "hand-built verbatim" : "hand-built uncompressed", 15,
                         lzxenc_finish(s.w), 40000, type, 0, {}});
    }
    struct Encoded {
        const char* name;
        int window_bits;
        std::vector<LzxencBlock> blocks;
    };
    const Encoded encoded[] = {
        {"first block verbatim", 15, {{1, 40000}}},
        {"first block uncompressed", 15, {{3, 40000}}},
        {"second block aligned", 15, {{1, 30000}, {2, 5000}}},
        {"after a fill", 16, {{1, 65536}, {1, 32768}, {3, 40000}}},
    };
    for (const Encoded& e : encoded) {
        const size_t size = lzxt_blocks_size(e.blocks);
        const std::vector<uint8_t> data = lzxt_text(size, 4);
        LzxencOptions o;
        o.window_bits = e.window_bits;
        o.blocks = e.blocks;
        cases.push_back({e.name, e.window_bits, lzxenc_encode(data.data(), data.size(), o).stream, size,
                         uint32_t(e.blocks.back().type), size - e.blocks.back().length, data});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LzxtState state = lzxt_new_state(c.window_bits);
        const LzxtDecoded d = lzxt_call(*state, c.stream, c.output);
        EXPECT_EQ(d.result, LZX_ERR_FORMAT);
        EXPECT_EQ(state->block_type, c.refused_type);
        // The blocks before it are decoded; of the refused one, nothing (the output starts as zeros).
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.begin() + long(c.refused_at), d.output.begin()));
        EXPECT_EQ(d.output[c.refused_at], 0);
    }
}

TEST(Runs, BlockOfLengthZeroYieldsNothing) {
    for (uint32_t type : {LZXENC_VERBATIM, LZXENC_ALIGNED, LZXENC_UNCOMPRESSED}) {
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 0);  // no translation
        if (type == LZXENC_UNCOMPRESSED) {
            lzxenc_put_uncompressed(s, {1, 1, 1}, {});  // empty block
        } else {
            lzxenc_put_block_header(s.w, type, 0);  // empty block
            if (type == LZXENC_ALIGNED) lzxenc_put_aligned_tree(s, {3, 3, 3, 3, 3, 3, 3, 3});
            lzxenc_put_trees_for(s, {'a', 'b'}, {});
        }
        lzxenc_put_uncompressed(s, {1, 1, 1}, lzxt_bytes_of("hi"));  // then an uncompressed block
        const LzxtDecoded d = lzxt_decode(lzxenc_finish(s.w), 15, 2);
        EXPECT_EQ(d.result, LZX_OK) << type;
        EXPECT_EQ(d.output, lzxt_bytes_of("hi")) << type;
    }
}

// ---------------------------------------------------------------------------------------------
// Input check
// ---------------------------------------------------------------------------------------------

// Empty trees: 268 header bits, then every literal is free. The reader then holds 20 bits (4 of
// the 17th word and the 18th word), with the cursor at byte 36.
TEST(InputCheck, OneWordPastTheEndIsAcceptedWhileNoneOfItIsUsed) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);                 // no translation
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 3);  // 3 bytes
    for (int i = 0; i < 3; ++i) lzxenc_put_pretree(s.w, std::vector<uint8_t>(20, 0));  // empty pretrees: no change
    ASSERT_EQ(s.w.consumed, 268u);
    const std::vector<uint8_t> stream = lzxenc_finish(s.w);
    ASSERT_EQ(stream.size(), 34u);
    const LzxtDecoded ok = lzxt_decode(stream, 15, 3, 34);
    EXPECT_EQ(ok.result, LZX_OK);  // cursor 36: 2 past the end, 20 bits held
    EXPECT_EQ(ok.output, std::vector<uint8_t>(3, 0));
    EXPECT_EQ(lzxt_decode(stream, 15, 3, 33).result, LZX_ERR_DATA);  // 3 past
}

// Here the last length symbol (1 bit) is read when exactly 16 bits are held, leaving 15 with the
// cursor at byte 66: past the end by 1 or 2, that is too few.
TEST(InputCheck, PastTheEndWithLessThanAWordHeldIsRefused) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 0);                 // no translation
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 1);  // 1 byte
    for (int i = 0; i < 2; ++i) lzxenc_put_pretree(s.w, std::vector<uint8_t>(20, 0));  // main tree: no change
    std::vector<uint8_t> pretree_lengths(20, 0);
    pretree_lengths[0] = 1;   // symbol 0 (keep the length): code 0
    pretree_lengths[17] = 1;  // symbol 17 (run of zeros): code 1
    const LzxencTree pretree = lzxenc_put_pretree(s.w, pretree_lengths);
    lzxenc_put_symbol(s.w, pretree, 17);
    lzxenc_put_bits(s.w, 5, 4);  // 4 + 5 = 9 zeros: positions 0..8
    for (int i = 9; i < 249; ++i) lzxenc_put_symbol(s.w, pretree, 0);  // positions 9..248
    ASSERT_EQ(s.w.consumed, 513u);  // the last symbol is bit 512, read with bits 512..527 held
    const std::vector<uint8_t> stream = lzxenc_finish(s.w);
    ASSERT_EQ(stream.size(), 66u);
    EXPECT_EQ(lzxt_decode(stream, 15, 1, 66).result, LZX_OK);
    EXPECT_EQ(lzxt_decode(stream, 15, 1, 65).result, LZX_ERR_DATA);
    EXPECT_EQ(lzxt_decode(stream, 15, 1, 64).result, LZX_ERR_DATA);
}

// ---------------------------------------------------------------------------------------------
// Reset at window fill
// ---------------------------------------------------------------------------------------------

// 32 KB window: a compressed block, an uncompressed one that fills the window, then the stream
// starts over: a new stream header, trees coded against zeros, repeated offsets back at 1.
TEST(WindowFill, ResetStartsTheStreamOver) {
    LzxencStream s = lzxenc_begin(15);
    lzxenc_put_stream_header(s.w, 777);                // translation size 777 (letters only: no 0xE8)
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 16);  // 16 bytes
    lzxenc_put_trees_for(s, {'p', 'q'}, {});            // 1-bit literals
    for (int i = 0; i < 16; ++i) lzxenc_put_main(s, i % 2 ? 'q' : 'p');
    const std::vector<uint8_t> filler = lzxt_letters(32768 - 16, 7);
    lzxenc_put_uncompressed(s, {5, 6, 7}, filler);  // up to the window end
    lzxenc_window_reset(s);
    lzxenc_put_stream_header(s.w, 12345);              // a new stream header, another translation size
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 4);  // 4 bytes
    lzxenc_put_trees_for(s, {'x', lzxenc_match_symbol(0, 1)}, {});  // coded against zeros
    lzxenc_put_main(s, 'x');
    lzxenc_put_main(s, lzxenc_match_symbol(0, 1));  // slot 0 = R0, which the reset set to 1; length 3

    std::vector<uint8_t> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(i % 2 ? 'q' : 'p');
    expected = concat(concat(expected, filler), lzxt_bytes_of("xxxx"));
    const LzxtState state = lzxt_new_state(15);
    const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), expected.size());
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, expected);
    EXPECT_EQ(state->e8_file_size, 12345);
    EXPECT_EQ(state->R0, 1u);
    EXPECT_EQ(state->R1, 1u);
    EXPECT_EQ(state->e8_active, 1);  // set by the uncompressed block, kept through the reset
    EXPECT_EQ(state->window_pos, 4u);
}

// 64 KB window, 32 KB blocks: the reset follows every second block only.
TEST(WindowFill, LargerWindowResetsOnlyWhenFull) {
    const std::vector<uint8_t> a = lzxt_letters(32768, 7, 1), b = lzxt_letters(32768, 7, 2), c = lzxt_letters(10, 7, 3);
    LzxencStream s = lzxenc_begin(16);
    lzxenc_put_stream_header(s.w, 0);        // no translation
    lzxenc_put_uncompressed(s, {2, 3, 4}, a);  // half the window
    lzxenc_put_uncompressed(s, {5, 6, 7}, b);  // no stream header: the window is not full yet
    lzxenc_put_stream_header(s.w, 0);        // window full: the stream starts over
    lzxenc_put_uncompressed(s, {8, 9, 10}, c);
    const LzxtState state = lzxt_new_state(16);
    const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), 32768 * 2 + 10);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, concat(concat(a, b), c));
    EXPECT_EQ(state->R0, 8u);
}

// Translation is on for a whole stream or for none of it: a header read at a window fill may
// carry a translation size only where the stream's first header carried one. Otherwise the
// size can only come from damage, and the pass would translate every byte the call wrote with
// it. Each stream: a first window of `first` (stored letters and 0xE8 calls), then a stream
// header with `later` and a stored block; again after zero-length blocks, whose headers each
// read another stream header. The same streams decoded in one call and in calls that end at the
// window fill.
TEST(WindowFill, LaterHeaderMayCarryATranslationSizeOnlyWhereTheFirstDid) {
    struct Case {
        const char* name;
        int32_t first;
        int32_t later;
        int empty_blocks;  // zero-length stored blocks right after the fill, each with a header
        LzxResult result;
    };
    const Case cases[] = {
        {"none, then none", 0, 0, 0, LZX_OK},
        {"none, then a size", 0, 12000000, 0, LZX_ERR_DATA},
        {"none, then a size of 1", 0, 1, 0, LZX_ERR_DATA},
        {"a size, then another", 777, 12000000, 0, LZX_OK},
        {"a size, then none", 777, 0, 0, LZX_OK},
        {"none, then a size after an empty block", 0, 12000000, 1, LZX_ERR_DATA},
        {"none, then none after two empty blocks", 0, 0, 2, LZX_OK},
    };
    const uint32_t window = 32768;
    LzxtBytes first_window = lzxt_letters(window, 7);
    for (size_t at = 100; at + 5 < window; at += 1000) {
        first_window[at] = 0xE8;  // a call to 0x1000, which a translation pass would change
        first_window[at + 1] = 0;
        first_window[at + 2] = 0x10;
        first_window[at + 3] = 0;
        first_window[at + 4] = 0;
    }
    const LzxtBytes second_window = lzxt_letters(100, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, c.first);
        lzxenc_put_uncompressed(s, {1, 1, 1}, first_window);  // fills the window
        for (int i = 0; i < c.empty_blocks; ++i) {
            lzxenc_put_stream_header(s.w, 0);  // read at the fill, before the empty block
            lzxenc_put_uncompressed(s, {1, 1, 1}, {});
        }
        lzxenc_put_stream_header(s.w, c.later);
        lzxenc_put_uncompressed(s, {1, 1, 1}, second_window);
        const LzxtBytes stream = lzxenc_finish(s.w);
        const LzxtDecoded whole = lzxt_decode(stream, 15, window + 100);
        EXPECT_EQ(whole.result, c.result);
        const LzxtCalls calls = lzxt_decode_in_calls(stream, 15, {window, 100});
        ASSERT_EQ(calls.results.size(), 2u);
        EXPECT_EQ(calls.results[0], LZX_OK);
        EXPECT_EQ(calls.results[1], c.result);
        if (c.first == 0 && c.result == LZX_OK) {
            // No translation anywhere: the calls come out as stored.
            EXPECT_EQ(whole.output, concat(first_window, second_window));
            EXPECT_EQ(calls.output, concat(first_window, second_window));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// When translated calls become possible
// ---------------------------------------------------------------------------------------------

TEST(Translation, ActiveOnceAnUncompressedBlockOrACodeForE8Appears) {
    struct Case {
        const char* name;
        uint32_t type;
        bool codes_e8;
        int32_t active;
    };
    const Case cases[] = {
        {"verbatim without a code for 0xE8", LZXENC_VERBATIM, false, 0},
        {"verbatim with a code for 0xE8", LZXENC_VERBATIM, true, 1},
        {"aligned offset with a code for 0xE8", LZXENC_ALIGNED, true, 1},
        {"aligned offset without", LZXENC_ALIGNED, false, 0},
        {"uncompressed", LZXENC_UNCOMPRESSED, false, 1},
    };
    for (const Case& c : cases) {
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 0);  // no translation
        if (c.type == LZXENC_UNCOMPRESSED) {
            lzxenc_put_uncompressed(s, {1, 1, 1}, lzxt_bytes_of("ab"));
        } else {
            lzxenc_put_block_header(s.w, c.type, 2);  // 2 bytes
            if (c.type == LZXENC_ALIGNED) lzxenc_put_aligned_tree(s, {3, 3, 3, 3, 3, 3, 3, 3});
            if (c.codes_e8) {
                lzxenc_put_trees_for(s, {'a', 'b', 0xE8}, {});
            } else {
                lzxenc_put_trees_for(s, {'a', 'b'}, {});
            }
            lzxenc_put_main(s, 'a');
            lzxenc_put_main(s, 'b');
        }
        const LzxtState state = lzxt_new_state(15);
        const LzxtDecoded d = lzxt_call(*state, lzxenc_finish(s.w), 2);
        ASSERT_EQ(d.result, LZX_OK) << c.name;
        EXPECT_EQ(d.output, lzxt_bytes_of("ab")) << c.name;
        EXPECT_EQ(state->e8_active, c.active) << c.name;
    }
}

// The realignment at 32 KB of output: with empty trees 32768 literals cost nothing, so the
// reader realigns right after the trees, and the next block header starts at the next word.
TEST(Realignment, NextHeaderAfterA32KBoundaryStartsAtAWord) {
    LzxencStream s = lzxenc_begin(16);
    lzxenc_put_stream_header(s.w, 0);                     // no translation
    lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 32768);  // 32 KB
    for (int i = 0; i < 3; ++i) lzxenc_put_pretree(s.w, std::vector<uint8_t>(20, 0));  // empty trees
    ASSERT_EQ(s.w.consumed, 268u);
    lzxenc_put_code(s.w, 0, 0);  // the literals take no bits; the reader then holds 4 + 16 bits
    lzxenc_realign(s.w, 1);      // the 4 bits the realignment drops, as ones
    ASSERT_EQ(s.w.consumed, 272u);
    lzxenc_put_uncompressed(s, {1, 1, 1}, lzxt_bytes_of("ok"));
    const LzxtDecoded d = lzxt_decode(lzxenc_finish(s.w), 16, 32770);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, concat(std::vector<uint8_t>(32768, 0), lzxt_bytes_of("ok")));
}

}  // namespace
