// Round trips: data -> test encoder -> a fresh decoder state and one call for the whole length ->
// the same bytes; and, for every stream without call translation, the same bytes again from calls
// of random sizes, each continuing where the one before ended. Every case also checks, through
// the encoder's counters, that the stream really holds the feature the case is about, so a case
// cannot pass by testing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

// Output sizes that add up to `total`, from a single byte to several 32 KB frames, reproducible
// from `seed`: the ends of the calls fall inside matches, symbols, words and blocks alike.
std::vector<size_t> lzxt_random_calls(size_t total, uint64_t seed) {
    LzxtRandom rng{seed * 0x9E3779B97F4A7C15ull + 1};
    const uint32_t scales[] = {8, 300, 40000, 200000};
    std::vector<size_t> sizes;
    while (total > 0) {
        const size_t size = std::min<size_t>(total, 1 + rng.below(scales[rng.below(4)]));
        sizes.push_back(size);
        total -= size;
    }
    return sizes;
}

void lzxt_expect_data(const LzxtDecoded& decoded, const LzxtBytes& data, const char* how) {
    EXPECT_EQ(decoded.result, LZX_OK) << how;
    if (decoded.result == LZX_OK) {
        const long diff = lzxt_first_difference(decoded.output, data);
        EXPECT_EQ(diff, -1) << how << ": first wrong byte at " << diff << " of " << data.size();
    }
}

// Encodes `data`, decodes it in one call and expects exactly `data` back; without call
// translation also in calls of random sizes. Returns the encoding so that a case can check what
// the stream held.
//
// Every decode is made on every path too: the reference path in the window, the default path
// straight into the output, and into a lent window, in one call, in the calls of random sizes,
// and one reset interval at a time as the container reader decodes; each the same, field by
// field and byte by byte.
LzxencResult lzxt_round_trip(const LzxtBytes& data, const LzxencOptions& options) {
    LzxencResult encoded = lzxenc_encode(data.data(), data.size(), options);
    SCOPED_TRACE("stream of " + std::to_string(encoded.stream.size()) + " bytes");
    lzxt_expect_data(lzxt_decode(encoded.stream, options.window_bits, data.size()), data, "one call");
    lzxt_expect_paths_agree(encoded.stream, options.window_bits, {data.size()}, "one call");
    lzxt_expect_intervals_agree(encoded.stream, options.window_bits, data.size(), "by intervals");
    if (options.translation_size == 0) {
        const std::vector<size_t> sizes = lzxt_random_calls(data.size(), encoded.stream.size());
        const LzxtCalls calls = lzxt_decode_in_calls(encoded.stream, options.window_bits, sizes);
        const std::string how = "in " + std::to_string(sizes.size()) + " calls";
        EXPECT_EQ(calls.results, std::vector<LzxResult>(sizes.size(), LZX_OK)) << how;
        EXPECT_EQ(lzxt_first_difference(calls.output, data), -1) << how << ": the first wrong byte";
        lzxt_expect_paths_agree(encoded.stream, options.window_bits, sizes, how);
    }
    return encoded;
}

// Mixed streams also store a rotated queue in their uncompressed blocks, so the decoder must
// take the stored offsets rather than keep its own.
LzxencOptions lzxt_options(int window_bits, int block_type, uint32_t block_size = 32768) {
    LzxencOptions o;
    o.window_bits = window_bits;
    o.block_type = block_type;
    o.block_size = block_size;
    o.rotate_queue = block_type == LZXENC_MIXED;
    return o;
}

const char* lzxt_type_name(int type) {
    switch (type) {
        case LZXENC_VERBATIM: return "verbatim";
        case LZXENC_ALIGNED: return "aligned";
        case LZXENC_UNCOMPRESSED: return "uncompressed";
        default: return "mixed";
    }
}

const int lzxt_all_types[] = {LZXENC_VERBATIM, LZXENC_ALIGNED, LZXENC_UNCOMPRESSED, LZXENC_MIXED};

// ---------------------------------------------------------------------------------------------
// Every window size with every block type, across a window fill
// ---------------------------------------------------------------------------------------------

class LzxWindowRoundTrip : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(LzxWindowRoundTrip, MixedDataAcrossAWindowFill) {
    const auto [bits, type] = GetParam();
    const size_t window = size_t(1) << bits;
    const LzxtBytes data = lzxt_mixed(window + window / 4 + 4321, uint64_t(bits));
    const LzxencResult enc = lzxt_round_trip(data, lzxt_options(bits, type));
    EXPECT_EQ(enc.stats.headers, 2u) << "one reset at the window fill";
    if (type != LZXENC_UNCOMPRESSED) {
        EXPECT_GT(enc.stats.matches, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(AllWindows, LzxWindowRoundTrip,
                         testing::Combine(testing::Range(15, 22), testing::ValuesIn(lzxt_all_types)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "bits" + std::to_string(std::get<0>(info.param)) + "_" +
                                    lzxt_type_name(std::get<1>(info.param));
                         });

// The farthest offset a window allows, window - 3, needs the window's last position slot. The
// bulk of the window goes into an uncompressed block; the match sits in the compressed block
// that ends exactly at the window's end.
TEST(LzxRoundTrip, FarthestOffsetUsesTheLastPositionSlot) {
    for (int bits = 15; bits <= 21; ++bits) {
        SCOPED_TRACE("window bits " + std::to_string(bits));
        const uint32_t window = uint32_t(1) << bits;
        LzxtBytes data = lzxt_random(window, uint64_t(bits) + 100);
        const uint8_t mark[3] = {0x00, 0xFF, 0x00};  // the first and the last 3 bytes, nowhere else
        for (size_t i = 0; i + 3 <= data.size(); ++i)
            if (std::memcmp(&data[i], mark, 3) == 0) data[i] = 0x55;
        std::memcpy(&data[0], mark, 3);
        std::memcpy(&data[window - 3], mark, 3);
        for (int type : {LZXENC_VERBATIM, LZXENC_ALIGNED}) {
            LzxencOptions o = lzxt_options(bits, type);
            o.blocks = {{LZXENC_UNCOMPRESSED, window - 40}, {type, 40}};
            const LzxencResult enc = lzxt_round_trip(data, o);
            EXPECT_EQ(enc.stats.highest_slot, uint32_t(lzxenc_position_slots(bits) - 1));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Kinds of data with every block type
// ---------------------------------------------------------------------------------------------

class LzxKindRoundTrip : public testing::TestWithParam<std::tuple<LzxtKind, int>> {};

TEST_P(LzxKindRoundTrip, SeveralWindowFills) {
    const auto [kind, type] = GetParam();
    const LzxtBytes data = lzxt_make(kind, 200001, 7);
    const LzxencResult enc = lzxt_round_trip(data, lzxt_options(16, type, 20000));
    EXPECT_EQ(enc.stats.headers, 4u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LzxKindRoundTrip,
                         testing::Combine(testing::Values(LZXT_TEXT, LZXT_RANDOM, LZXT_RUNS, LZXT_X86),
                                          testing::ValuesIn(lzxt_all_types)),
                         [](const testing::TestParamInfo<std::tuple<LzxtKind, int>>& info) {
                             return std::string(lzxt_kind_name(std::get<0>(info.param))) + "_" +
                                    lzxt_type_name(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------------------------
// Streams that fill the window many times
// ---------------------------------------------------------------------------------------------

struct LzxtLongCase {
    const char* name;
    int window_bits;
    LzxtKind kind;
    size_t size;
    int block_type;
    uint32_t block_size;
};

class LzxLongRoundTrip : public testing::TestWithParam<LzxtLongCase> {};

TEST_P(LzxLongRoundTrip, ResetsAtEveryWindowFill) {
    const LzxtLongCase& c = GetParam();
    const LzxtBytes data = lzxt_make(c.kind, c.size, 99);
    const LzxencResult enc = lzxt_round_trip(data, lzxt_options(c.window_bits, c.block_type, c.block_size));
    const size_t window = size_t(1) << c.window_bits;
    EXPECT_EQ(enc.stats.headers, (c.size + window - 1) / window);
}

const LzxtLongCase lzxt_long_cases[] = {
    {"mixed_32k_windows", 15, LZXT_MIXED, 4 << 20, LZXENC_MIXED, 12000},
    {"text_32k_verbatim", 15, LZXT_TEXT, 3 << 20, LZXENC_VERBATIM, 32768},
    {"runs_64k_aligned", 16, LZXT_RUNS, 3 << 20, LZXENC_ALIGNED, 65536},
    {"x86_64k_mixed", 16, LZXT_X86, 2 << 20, LZXENC_MIXED, 30000},
    {"mixed_128k_verbatim", 17, LZXT_MIXED, 2 << 20, LZXENC_VERBATIM, 50000},
    {"mixed_1m_aligned", 20, LZXT_MIXED, (3 << 20) + 77, LZXENC_ALIGNED, 1 << 20},
};

INSTANTIATE_TEST_SUITE_P(Long, LzxLongRoundTrip, testing::ValuesIn(lzxt_long_cases),
                         [](const testing::TestParamInfo<LzxtLongCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Block sizes
// ---------------------------------------------------------------------------------------------

TEST(LzxRoundTrip, BlockSizes) {
    struct Case {
        uint32_t block_size;
        size_t data_size;
    };
    const Case cases[] = {{1, 3000}, {2, 3001}, {3, 3002}, {7, 20000}, {100, 50000}, {4095, 200000},
                          {32767, 200000}, {32768, 200000}, {32769, 200000}, {65535, 300000}, {131072, 300000}};
    for (const Case& c : cases) {
        for (int type : lzxt_all_types) {
            SCOPED_TRACE("block size " + std::to_string(c.block_size) + ", " + lzxt_type_name(type));
            const LzxtBytes data = lzxt_mixed(c.data_size, c.block_size);
            lzxt_round_trip(data, lzxt_options(17, type, c.block_size));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Call translation
// ---------------------------------------------------------------------------------------------

TEST(LzxRoundTrip, TranslatedCalls) {
    const int32_t sizes[] = {12000000, 300000, 1000, 0x7FFFFFFF};
    for (int bits : {15, 16, 21}) {
        for (int32_t translation : sizes) {
            for (int type : lzxt_all_types) {
                SCOPED_TRACE("bits " + std::to_string(bits) + ", translation size " + std::to_string(translation) +
                             ", " + lzxt_type_name(type));
                const LzxtBytes data = lzxt_x86(120000, uint64_t(bits));
                LzxencOptions o = lzxt_options(bits, type, 25000);
                o.translation_size = translation;
                const LzxencResult enc = lzxt_round_trip(data, o);
                EXPECT_GT(enc.stats.translated, 100u);
            }
        }
    }
}

// The edges of the translation: operands at the ends of the translated range, 0xE8 bytes at
// the last examined index and the first ignored one, an 0xE8 inside another's operand.
TEST(LzxRoundTrip, TranslationEdges) {
    const int32_t translation = 5000;
    for (bool last_examined : {true, false}) {
        LzxtBytes data = lzxt_text(4000, 3);
        const size_t n = data.size();
        auto call = [&](size_t at, int64_t operand) {
            data[at] = 0xE8;
            for (int i = 0; i < 4; ++i) data[at + 1 + i] = uint8_t(uint64_t(operand) >> (8 * i));
        };
        const int64_t pos = 1000;
        call(pos, -pos);                        // lowest translated operand
        call(pos + 10, -(pos + 10) - 1);        // just below: unchanged
        call(pos + 20, translation - (pos + 20) - 1);
        call(pos + 30, translation - (pos + 30));
        call(pos + 40, translation - 1);        // highest translated operand
        call(pos + 50, translation);            // just above: unchanged
        call(pos + 60, 0);
        data[pos + 70] = 0xE8;                  // E8 E8 ...: the second is an operand byte
        call(pos + 71, 77);
        call(0, -1);                            // position 0: a negative operand stays
        call(n - 17, 5);
        if (last_examined)
            call(n - 11, 123);                  // the last index the pass examines
        else
            call(n - 10, 123);                  // the first it does not
        data[n - 1] = 0xE8;
        for (int type : lzxt_all_types) {
            SCOPED_TRACE(std::string(lzxt_type_name(type)) + (last_examined ? ", E8 at n-11" : ", E8 at n-10"));
            LzxencOptions o = lzxt_options(15, type, 1000);
            o.translation_size = translation;
            const LzxencResult enc = lzxt_round_trip(data, o);
            EXPECT_EQ(enc.stats.translated, last_examined ? 7u : 6u);
        }
    }
}

// The decoder's pass on known bytes, without the encoder's forward translation: an
// uncompressed block carries the translated operands, the output must hold the relative ones.
TEST(LzxRoundTrip, TranslationPassOnKnownBytes) {
    struct Call {
        size_t at;
        int32_t stored;    // in the stream
        int32_t decoded;   // in the output
    };
    // Translation size 500. At position 100: 150 -> 50, -100 -> 400; -101 and 500 stay; 499 -> 399.
    const Call calls[] = {{100, 150, 50}, {100, -100, 400}, {100, -101, -101}, {100, 500, 500}, {100, 499, 399},
                          {0, -1, -1}, {0, 0, 0}, {7, 3, -4}, {300, -1, 499}};
    for (const Call& c : calls) {
        SCOPED_TRACE("at " + std::to_string(c.at) + ", operand " + std::to_string(c.stored));
        LzxtBytes stored(400, 0x41);
        stored[c.at] = 0xE8;
        lzxenc_set_le32(&stored[c.at + 1], uint32_t(c.stored));
        LzxtBytes expected = stored;
        lzxenc_set_le32(&expected[c.at + 1], uint32_t(c.decoded));

        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 500);       // translation size 500
        lzxenc_put_uncompressed(s, {1, 1, 1}, stored);
        const LzxtDecoded d = lzxt_decode(lzxenc_finish(s.w), 15, expected.size());
        ASSERT_EQ(d.result, LZX_OK);
        EXPECT_EQ(d.output, expected);

        // And the encoder's forward translation is its inverse.
        LzxtBytes forward = expected;
        lzxenc_translate_calls(forward.data(), forward.size(), 500);
        EXPECT_EQ(forward, stored);
    }
}

// A translation size in the stream header, but no 0xE8 byte anywhere in the data.
TEST(LzxRoundTrip, TranslationWithoutCalls) {
    LzxtBytes data = lzxt_text(100000, 5);
    for (int type : lzxt_all_types) {
        SCOPED_TRACE(lzxt_type_name(type));
        LzxencOptions o = lzxt_options(16, type);
        o.translation_size = 12000000;
        lzxt_round_trip(data, o);
    }
}

// ---------------------------------------------------------------------------------------------
// A last block declared longer than the data
// ---------------------------------------------------------------------------------------------

TEST(LzxRoundTrip, LastBlockPaddedToItsFrame) {
    const size_t sizes[] = {1000, 32768 + 500, 65536 - 100, 100001};
    for (int bits : {15, 16, 18, 21}) {
        for (size_t size : sizes) {
            for (int type : lzxt_all_types) {
                SCOPED_TRACE("bits " + std::to_string(bits) + ", size " + std::to_string(size) + ", " +
                             lzxt_type_name(type));
                const LzxtBytes data = lzxt_text(size, size);
                LzxencOptions o = lzxt_options(bits, type, 30000);
                o.pad_last_block = true;
                const LzxencResult enc = lzxt_round_trip(data, o);
                ASSERT_FALSE(enc.blocks.empty());
                EXPECT_EQ((enc.blocks.back().start + enc.blocks.back().length) % LZXENC_FRAME, 0u);
                if (enc.blocks.back().type != LZXENC_UNCOMPRESSED) {
                    EXPECT_TRUE(enc.stats.tail_match) << "the last match runs past the data";
                }
            }
        }
    }
}

// The same with the translation on: the pass must stop at the requested length.
TEST(LzxRoundTrip, PaddedLastBlockWithTranslation) {
    const LzxtBytes data = lzxt_x86(70001, 11);
    for (int type : {LZXENC_VERBATIM, LZXENC_ALIGNED}) {
        LzxencOptions o = lzxt_options(16, type);
        o.pad_last_block = true;
        o.translation_size = 12000000;
        const LzxencResult enc = lzxt_round_trip(data, o);
        EXPECT_TRUE(enc.stats.tail_match);
    }
}

// ---------------------------------------------------------------------------------------------
// Block shapes: explicit block lists
// ---------------------------------------------------------------------------------------------

struct LzxtShapeCase {
    const char* name;
    int window_bits;
    std::vector<LzxencBlock> blocks;
};

class LzxShapeRoundTrip : public testing::TestWithParam<LzxtShapeCase> {};

TEST_P(LzxShapeRoundTrip, DecodesExactly) {
    const LzxtShapeCase& c = GetParam();
    const size_t size = lzxt_blocks_size(c.blocks);
    const LzxtBytes data = lzxt_mixed(size, size + 1);
    for (bool rotate : {false, true}) {
        SCOPED_TRACE(rotate ? "rotated queue" : "queue as is");
        LzxencOptions o;
        o.window_bits = c.window_bits;
        o.blocks = c.blocks;
        o.rotate_queue = rotate;
        lzxt_round_trip(data, o);
    }
}

const LzxencBlock V0{LZXENC_VERBATIM, 0}, A0{LZXENC_ALIGNED, 0}, U0{LZXENC_UNCOMPRESSED, 0};
LzxencBlock V(uint32_t n) { return {LZXENC_VERBATIM, n}; }
LzxencBlock A(uint32_t n) { return {LZXENC_ALIGNED, n}; }
LzxencBlock U(uint32_t n) { return {LZXENC_UNCOMPRESSED, n}; }

const LzxtShapeCase lzxt_shape_cases[] = {
    {"empty_first_blocks", 16, {V0, A0, U0, V(5000)}},
    {"empty_blocks_between", 16, {V(1000), A0, U0, V0, A(2000), U0, U(10)}},
    {"odd_uncompressed", 16, {U(1), U(3), V(100), U(4097), A(50), U(7), V(9)}},
    {"uncompressed_between_compressed", 16, {V(3000), U(333), A(3000), U(2), V(3000)}},
    {"empty_block_after_fill", 15, {V(32768), V0, A0, U(1000)}},
    {"empty_uncompressed_after_fill", 15, {U(32768), U0, V(5000), A(27768), V0, U(999)}},
    {"blocks_end_on_frames", 16, {V(32768), A(32768), V(32768), U(32768), A(100)}},
    {"uncompressed_after_frame", 16, {A(32768), U(101), V(32667), U(5)}},
    {"frame_inside_uncompressed", 16, {V(30000), U(5000), A(30536), V(10)}},
    {"tiny_blocks", 15, {V(1), A(1), U(1), V(2), A(2), U(2), V(3), A(3), U(3), V(10), A(10), U(10), V(1000)}},
    {"one_block_per_window", 15, {A(32768), V(32768), U(32768), A(32768), V(1)}},
    {"whole_2m_window", 21, {V(1 << 20), A((1 << 20) - 5), U(5), V(1000)}},
};

INSTANTIATE_TEST_SUITE_P(Shapes, LzxShapeRoundTrip, testing::ValuesIn(lzxt_shape_cases),
                         [](const testing::TestParamInfo<LzxtShapeCase>& info) { return info.param.name; });

// An odd uncompressed block that ends exactly where the window fills has no pad byte after it: the
// next stream header follows its last byte at once. Odd blocks that end anywhere else keep
// theirs. Every window size, with and without call translation, and each block type after the
// block that fills the window.
class LzxOddFillRoundTrip : public testing::TestWithParam<std::tuple<int, int32_t, int>> {};

TEST_P(LzxOddFillRoundTrip, PadByteOnlyWhereTheWindowDoesNotFill) {
    const auto [bits, translation, next] = GetParam();
    const uint32_t window = uint32_t(1) << bits;
    LzxencOptions o;
    o.window_bits = bits;
    o.translation_size = translation;
    // 301 + 1000 bytes before it make the block that fills the window odd, as the window is even.
    o.blocks = {U(301), V(1000), U(window - 1301), {next, 5001}, U(777), A(3000)};
    const size_t size = lzxt_blocks_size(o.blocks);
    const LzxencResult enc = lzxt_round_trip(lzxt_mixed(size, uint64_t(bits)), o);
    EXPECT_EQ(enc.stats.pads_left_out, 1u);
    EXPECT_EQ(enc.stats.pad_bytes, next == LZXENC_UNCOMPRESSED ? 3u : 2u);
    EXPECT_EQ(enc.stats.headers, 2u);
}

INSTANTIATE_TEST_SUITE_P(AllWindows, LzxOddFillRoundTrip,
                         testing::Combine(testing::Range(15, 22), testing::Values(0, 12000000),
                                          testing::Values(LZXENC_VERBATIM, LZXENC_ALIGNED, LZXENC_UNCOMPRESSED)),
                         [](const testing::TestParamInfo<std::tuple<int, int32_t, int>>& info) {
                             return "bits" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) != 0 ? "_translated_" : "_") + "then_" +
                                    lzxt_type_name(std::get<2>(info.param));
                         });

// An uncompressed block whose header ends on a 16-bit word boundary is followed by a whole word
// of padding. The preceding block's length is varied until the header lands there.
TEST(LzxRoundTrip, UncompressedHeaderOnWordBoundary) {
    bool found[2] = {false, false};  // header on a word boundary, and off one
    for (uint32_t n = 1; n < 400 && !(found[0] && found[1]); ++n) {
        for (int first : {LZXENC_VERBATIM, LZXENC_ALIGNED}) {
            const LzxtBytes data = lzxt_text(n + 200, n);
            LzxencOptions o;
            o.window_bits = 16;
            o.blocks = {{first, n}, U(101), V(99)};
            const LzxencResult enc = lzxenc_encode(data.data(), data.size(), o);
            const bool aligned = enc.blocks[1].header_end_bit % 16 == 0;
            if (found[aligned ? 0 : 1]) continue;
            SCOPED_TRACE("first block " + std::to_string(n) + (aligned ? " bytes, header on a boundary" : " bytes"));
            lzxt_round_trip(data, o);
            found[aligned ? 0 : 1] = true;
        }
    }
    EXPECT_TRUE(found[0] && found[1]);
}

// The reader may fetch one word past the end of the input before a run, as long as none of
// its bits has been used: a one-byte block whose trees end inside a word leaves the reader a
// whole word ahead of the last byte of the stream.
TEST(LzxRoundTrip, InputCheckAllowsOneWordAhead) {
    bool seen = false;
    for (int literal = 'a'; literal <= 'z' && !seen; ++literal) {  // the literal moves where the trees end
        LzxencStream s = lzxenc_begin(16);
        lzxenc_put_stream_header(s.w, 0);              // no translation
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 1);
        // The literal and a second code of one bit each: complete.
        lzxenc_put_trees_for(s, {literal, literal == 'z' ? int('y') : int('z')}, {});
        const uint64_t fetched_at_check = s.w.fetched;
        const uint64_t held_at_check = s.w.fetched - s.w.consumed;
        lzxenc_put_main(s, literal);
        const LzxtBytes stream = lzxenc_finish(s.w);
        if (fetched_at_check / 8 != stream.size() + 2) continue;
        ASSERT_GE(held_at_check, 16u);
        seen = true;
        const LzxtDecoded d = lzxt_decode(stream, 16, 1);
        ASSERT_EQ(d.result, LZX_OK);
        EXPECT_EQ(d.output, LzxtBytes(1, uint8_t(literal)));
    }
    EXPECT_TRUE(seen);
}

// ---------------------------------------------------------------------------------------------
// Coverage and small cases
// ---------------------------------------------------------------------------------------------

// The mixed data exercises every part of the format that the encoder can write.
TEST(LzxRoundTrip, MixedStreamUsesEveryFeature) {
    const LzxtBytes data = lzxt_mixed(400000, 1);
    LzxencOptions o = lzxt_options(16, LZXENC_MIXED, 15000);
    o.translation_size = 12000000;
    o.pad_last_block = true;
    const LzxencResult enc = lzxt_round_trip(data, o);
    const LzxencStats& s = enc.stats;
    for (int t = 1; t <= 3; ++t) EXPECT_GT(s.blocks[t], 0u) << "block type " << t;
    for (int slot = 0; slot < 4; ++slot) EXPECT_GT(s.slot_matches[slot], 0u) << "slot " << slot;
    for (int r = 0; r < 3; ++r) EXPECT_GT(s.pretree_runs[r], 0u) << "pretree symbol " << 17 + r;
    EXPECT_GT(s.headers, 1u);
    EXPECT_GT(s.long_matches, 0u);
    EXPECT_GT(s.aligned_codes, 0u);
    EXPECT_GT(s.run_spills, 0u);
    EXPECT_GT(s.value_spills, 0u);
    EXPECT_GT(s.empty_pretrees, 0u);
    EXPECT_GT(s.realign_drops, 0u);
    EXPECT_GT(s.translated, 0u);
}

TEST(LzxRoundTrip, EmptyAndTinyData) {
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(11)}) {
        for (int type : lzxt_all_types) {
            SCOPED_TRACE("size " + std::to_string(size) + ", " + lzxt_type_name(type));
            lzxt_round_trip(lzxt_text(size, 1), lzxt_options(15, type));
        }
    }
}

// One byte value only: a main tree of one literal and few matches, the code of one used
// symbol plus its dummy.
TEST(LzxRoundTrip, SingleByteValue) {
    for (size_t size : {size_t(1), size_t(2), size_t(300), size_t(70000)}) {
        for (int type : lzxt_all_types) {
            SCOPED_TRACE("size " + std::to_string(size) + ", " + lzxt_type_name(type));
            lzxt_round_trip(LzxtBytes(size, 'x'), lzxt_options(16, type));
        }
    }
}

// One state for streams in turn: its window allocation is reused across streams of different
// sizes, and the stale bytes of the earlier streams must not matter.
TEST(LzxRoundTrip, StreamsInTurnOnOneStateWithDifferentWindows) {
    const LzxtState state = lzxt_new_state(15);
    for (int bits : {21, 15, 16, 21, 17}) {
        SCOPED_TRACE("window bits " + std::to_string(bits));
        const LzxtBytes data = lzxt_mixed(100000, uint64_t(bits));
        const LzxencResult enc = lzxenc_encode(data.data(), data.size(), lzxt_options(bits, LZXENC_MIXED, 10000));
        ASSERT_EQ(lzx_init_state(*state, uint32_t(bits)), LZX_OK);
        lzxt_expect_data(lzxt_call(*state, enc.stream, data.size()), data, "one call");
    }
    EXPECT_EQ(state->window_capacity, 1u << 21);
}

}  // namespace
