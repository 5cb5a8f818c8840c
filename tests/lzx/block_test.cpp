// Block decoding: stream and block headers, uncompressed blocks, the input check, runs against
// the window end and the requested output, the reset at window fill, and when translation
// becomes possible.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "lzx_test_writer.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// `count` bytes of lower-case letters (never 0xE8, so translation cannot touch them).
std::vector<uint8_t> letters(size_t count, size_t seed = 0) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>('a' + (i * 7 + seed) % 26);
    return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Stream header (no translation) and one uncompressed block holding `data`.
std::vector<uint8_t> uncompressed_stream(const std::vector<uint8_t>& data, uint32_t r0 = 1, uint32_t r1 = 1, uint32_t r2 = 1) {
    LzxwStream s = lzxw_begin(15);
    lzxw_stream_header(s, 0);                               // translation flag 0
    lzxw_block_header(s, 3, static_cast<uint32_t>(data.size()));  // uncompressed
    lzxw_uncompressed_body(s, r0, r1, r2, data);
    return lzxw_finish(s);
}

// ---------------------------------------------------------------------------------------------
// Output length
// ---------------------------------------------------------------------------------------------

TEST(Decompress, ZeroOutputReadsNothingAndWritesTheStateBackUnchanged) {
    ASSERT_EQ(lzxw_init_exact(15), LZX_OK);
    const std::vector<uint8_t> first = uncompressed_stream(bytes_of("abcd"), 5, 6, 7);
    ASSERT_EQ(lzxw_decompress(first, 4).result, LZX_OK);

    const std::vector<uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0xFF};  // block type 7 if it were read
    EXPECT_EQ(lzxw_decompress(garbage, 0).result, LZX_OK);
    EXPECT_EQ(lzx_decompress(nullptr, nullptr, 0, 0), LZX_OK);
    EXPECT_EQ(lzx_state.window_pos, 4u);
    EXPECT_EQ(lzx_state.R0, 5u);
    EXPECT_EQ(lzx_state.R1, 6u);
    EXPECT_EQ(lzx_state.R2, 7u);
    EXPECT_EQ(lzx_state.decode_calls, 3u);  // empty calls succeed and count
}

TEST(Decompress, NegativeOutputIsRefusedWithoutEffect) {
    ASSERT_EQ(lzxw_init_exact(15), LZX_OK);
    const std::vector<uint8_t> stream = uncompressed_stream(bytes_of("abcd"));
    for (int32_t length : {-1, -100, INT32_MIN}) {
        EXPECT_EQ(lzx_decompress(stream.data(), nullptr, static_cast<int32_t>(stream.size()), length), LZX_ERR_DATA);
    }
    EXPECT_EQ(lzx_state.decode_calls, 0u);
    EXPECT_EQ(lzx_state.header_done, 0);
    EXPECT_EQ(lzxw_decompress(stream, 4).output, bytes_of("abcd"));  // the stream is still at its start
}

// ---------------------------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------------------------

TEST(Decompress, BlockTypesOtherThanOneToThreeAreRefused) {
    for (uint32_t type : {0u, 4u, 5u, 6u, 7u}) {
        LzxwStream s = lzxw_begin(15);
        lzxw_stream_header(s, 0);       // translation flag 0
        lzxw_block_header(s, type, 8);  // the bad type, 8 bytes
        lzxw_put(s.bits, 0, 32);
        const LzxwDecoded d = lzxw_decode_stream(15, lzxw_finish(s), 8);
        EXPECT_EQ(d.result, LZX_ERR_DATA) << type;
        EXPECT_EQ(lzx_state.decode_calls, 0u);
    }
}

TEST(Decompress, StreamHeaderSetsTheTranslationSize) {
    struct Case {
        int32_t e8_file_size;  // 0: flag 0, the block header starts at the second bit
    };
    for (const Case c : {Case{0}, Case{0x12345678}, Case{1}, Case{-2}}) {
        LzxwStream s = lzxw_begin(15);
        lzxw_stream_header(s, c.e8_file_size);
        lzxw_block_header(s, 3, 5);                    // uncompressed, 5 bytes
        lzxw_uncompressed_body(s, 1, 1, 1, bytes_of("hello"));
        ASSERT_EQ(lzxw_init_exact(15), LZX_OK);
        lzx_state.e8_file_size = 77;  // left over from an earlier stream
        const LzxwDecoded d = lzxw_decompress(lzxw_finish(s), 5);
        EXPECT_EQ(d.result, LZX_OK);
        EXPECT_EQ(d.output, bytes_of("hello"));
        EXPECT_EQ(lzx_state.e8_file_size, c.e8_file_size);
        EXPECT_EQ(lzx_state.header_done, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Uncompressed blocks
// ---------------------------------------------------------------------------------------------

TEST(Uncompressed, OddLengthIsFollowedByOnePadByte) {
    for (const std::string first : {"abc", "ab", "a", "abcdefg"}) {
        LzxwStream s = lzxw_begin(15);
        lzxw_stream_header(s, 0);                                     // translation flag 0
        lzxw_block_header(s, 3, static_cast<uint32_t>(first.size()));  // uncompressed
        lzxw_uncompressed_body(s, 1, 1, 1, bytes_of(first), 0xEE);    // pad byte 0xEE when odd
        lzxw_block_header(s, 3, 3);                                   // the next block header
        lzxw_uncompressed_body(s, 2, 3, 4, bytes_of("XYZ"));
        const LzxwDecoded d = lzxw_decode_stream(15, lzxw_finish(s), static_cast<int32_t>(first.size() + 3));
        EXPECT_EQ(d.result, LZX_OK) << first;
        EXPECT_EQ(d.output, bytes_of(first + "XYZ")) << first;
        EXPECT_EQ(lzx_state.R0, 2u);
    }
}

// The padding runs to the next word boundary; when the header ends exactly on one, a whole word
// is padding. A verbatim block of 1-bit literals places the uncompressed header's end.
TEST(Uncompressed, HeaderEndingOnAWordBoundaryIsFollowedByAWholePadWord) {
    for (int shift : {0, 1, 5, 15}) {
        LzxwStream s = lzxw_begin(15);
        lzxw_stream_header(s, 0);    // translation flag 0
        lzxw_block_header(s, 1, 0);  // verbatim; its length is patched below once known
        lzxw_trees(s, {'q', 'r'}, {});  // 1-bit literals, empty length tree
        // Literals so that the uncompressed header (27 bits) ends `shift` bits into a word.
        const int at = static_cast<int>((s.bits.total + 27) % 16);
        const uint32_t literals = static_cast<uint32_t>(((shift - at) % 16 + 16) % 16 + 16);
        s = lzxw_begin(15);
        lzxw_stream_header(s, 0);           // translation flag 0
        lzxw_block_header(s, 1, literals);  // verbatim
        lzxw_trees(s, {'q', 'r'}, {});
        for (uint32_t i = 0; i < literals; ++i) lzxw_main(s, i % 2 ? 'r' : 'q');
        lzxw_block_header(s, 3, 4);  // uncompressed
        ASSERT_EQ(s.bits.used == 0, shift == 0);
        lzxw_uncompressed_body(s, 0x01020304, 5, 6, bytes_of("data"));
        std::vector<uint8_t> expected;
        for (uint32_t i = 0; i < literals; ++i) expected.push_back(i % 2 ? 'r' : 'q');
        const LzxwDecoded d = lzxw_decode_stream(15, lzxw_finish(s), static_cast<int32_t>(literals + 4));
        ASSERT_EQ(d.result, LZX_OK) << shift;
        EXPECT_EQ(d.output, concat(expected, bytes_of("data"))) << shift;
        EXPECT_EQ(lzx_state.R0, 0x01020304u) << shift;
    }
}

TEST(Uncompressed, LoadsTheRepeatedOffsets) {
    const LzxwDecoded d = lzxw_decode_stream(15, uncompressed_stream(bytes_of("xy"), 0x11223344, 0xFFFFFFFF, 0), 2);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(lzx_state.R0, 0x11223344u);
    EXPECT_EQ(lzx_state.R1, 0xFFFFFFFFu);
    EXPECT_EQ(lzx_state.R2, 0u);
}

TEST(Uncompressed, BytesRunningPastTheInputAreRefused) {
    const std::vector<uint8_t> stream = uncompressed_stream(letters(10));  // even: no pad byte
    const int32_t size = static_cast<int32_t>(stream.size());
    EXPECT_EQ(lzxw_decode_stream(15, stream, size, 10).result, LZX_OK);
    EXPECT_EQ(lzxw_decode_stream(15, stream, size - 1, 10).result, LZX_ERR_DATA);
    EXPECT_EQ(lzxw_decode_stream(15, stream, size - 10, 10).result, LZX_ERR_DATA);
}

// ---------------------------------------------------------------------------------------------
// Runs, the requested output and the window end
// ---------------------------------------------------------------------------------------------

TEST(Runs, BlockLongerThanTheOutputKeepsItsRestForTheNextCall) {
    const std::vector<uint8_t> data = letters(100);
    const std::vector<uint8_t> stream = uncompressed_stream(data);
    const LzxwDecoded first = lzxw_decode_stream(15, stream, 10);
    ASSERT_EQ(first.result, LZX_OK);
    EXPECT_EQ(first.output, std::vector<uint8_t>(data.begin(), data.begin() + 10));
    EXPECT_EQ(lzx_state.block_remaining, 90);
    EXPECT_EQ(lzx_state.window_pos, 10u);

    // The next call continues the same block, from the first byte of its own input.
    const size_t consumed = stream.size() - 90;
    const std::vector<uint8_t> rest(stream.begin() + static_cast<long>(consumed), stream.end());
    const LzxwDecoded second = lzxw_decompress(rest, 90);
    ASSERT_EQ(second.result, LZX_OK);
    EXPECT_EQ(second.output, std::vector<uint8_t>(data.begin() + 10, data.end()));
    EXPECT_EQ(lzx_state.block_remaining, 0);
}

TEST(Runs, CompressedBlockLongerThanTheOutput) {
    LzxwStream s = lzxw_begin(15);
    lzxw_stream_header(s, 0);        // translation flag 0
    lzxw_block_header(s, 1, 1000);   // verbatim, 1000 bytes
    lzxw_trees(s, {'k', 'l'}, {});   // 1-bit literals
    for (int i = 0; i < 12; ++i) lzxw_main(s, i % 3 ? 'k' : 'l');
    const LzxwDecoded d = lzxw_decode_stream(15, lzxw_finish(s), 12);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, bytes_of("lkklkklkklkk"));
    EXPECT_EQ(lzx_state.block_remaining, 988);
}

TEST(Runs, BlockCrossingTheWindowEndIsAFormatError) {
    struct Case {
        uint32_t type;
    };
    for (const Case c : {Case{1}, Case{3}}) {
        LzxwStream s = lzxw_begin(15);
        lzxw_stream_header(s, 0);           // translation flag 0
        lzxw_block_header(s, c.type, 40000);  // 40000 bytes in a 32 KB window
        if (c.type == 1) {
            lzxw_trees(s, {}, {});  // empty trees: every literal would be a 0 at no cost
        } else {
            lzxw_uncompressed_body(s, 1, 1, 1, {});
        }
        ASSERT_EQ(lzxw_init_exact(15), LZX_OK);
        std::memset(lzx_state.window, 0xAB, lzx_state.window_size);
        const LzxwDecoded d = lzxw_decompress(lzxw_finish(s), 40000);
        EXPECT_EQ(d.result, LZX_ERR_FORMAT) << c.type;
        // Refused after the trees, before any byte of the block reached the window.
        EXPECT_EQ(lzx_state.window[0], 0xAB);
        EXPECT_EQ(lzx_state.block_type, c.type);
    }
}

TEST(Runs, BlockOfLengthZeroYieldsNothing) {
    for (uint32_t type : {1u, 2u, 3u}) {
        LzxwStream s = lzxw_begin(15);
        lzxw_stream_header(s, 0);     // translation flag 0
        lzxw_block_header(s, type, 0);  // empty block
        if (type == 2) lzxw_aligned_tree(s, {3, 3, 3, 3, 3, 3, 3, 3});
        if (type == 3) {
            lzxw_uncompressed_body(s, 1, 1, 1, {});
        } else {
            lzxw_trees(s, {'a', 'b'}, {});
        }
        lzxw_block_header(s, 3, 2);  // then an uncompressed block
        lzxw_uncompressed_body(s, 1, 1, 1, bytes_of("hi"));
        const LzxwDecoded d = lzxw_decode_stream(15, lzxw_finish(s), 2);
        EXPECT_EQ(d.result, LZX_OK) << type;
        EXPECT_EQ(d.output, bytes_of("hi")) << type;
    }
}

// ---------------------------------------------------------------------------------------------
// Input check
// ---------------------------------------------------------------------------------------------

// Empty trees: 268 header bits, then every literal is free. The reader then holds 20 bits (4 of
// the 17th word and the 18th word), with the cursor at byte 36.
TEST(InputCheck, OneWordPastTheEndIsAcceptedWhileNoneOfItIsUsed) {
    LzxwStream s = lzxw_begin(15);
    lzxw_stream_header(s, 0);   // translation flag 0
    lzxw_block_header(s, 1, 3);  // verbatim, 3 bytes
    for (int i = 0; i < 3; ++i) lzxw_pretree(s.bits, std::vector<uint8_t>(20, 0));  // empty pretrees: no change
    ASSERT_EQ(s.bits.total, 268u);
    const std::vector<uint8_t> stream = lzxw_finish(s);
    ASSERT_EQ(stream.size(), 34u);
    const LzxwDecoded ok = lzxw_decode_stream(15, stream, 34, 3);
    EXPECT_EQ(ok.result, LZX_OK);  // cursor 36: 2 past the end, 20 bits held
    EXPECT_EQ(ok.output, std::vector<uint8_t>(3, 0));
    EXPECT_EQ(lzxw_decode_stream(15, stream, 33, 3).result, LZX_ERR_DATA);  // 3 past
}

// Here the last length symbol (1 bit) is read when exactly 16 bits are held, leaving 15 with the
// cursor at byte 66: past the end by 1 or 2, that is too few.
TEST(InputCheck, PastTheEndWithLessThanAWordHeldIsRefused) {
    LzxwStream s = lzxw_begin(15);
    lzxw_stream_header(s, 0);    // translation flag 0
    lzxw_block_header(s, 1, 1);  // verbatim, 1 byte
    for (int i = 0; i < 2; ++i) lzxw_pretree(s.bits, std::vector<uint8_t>(20, 0));  // main tree: empty pretrees, no change
    std::vector<uint8_t> pretree(20, 0);
    pretree[0] = 1;   // symbol 0 (keep the length): code 0
    pretree[17] = 1;  // symbol 17 (run of zeros): code 1
    lzxw_pretree(s.bits, pretree);
    lzxw_put(s.bits, 1, 1);  // symbol 17
    lzxw_put(s.bits, 5, 4);  // 4 + 5 = 9 zeros: positions 0..8
    for (int i = 9; i < 249; ++i) lzxw_put(s.bits, 0, 1);  // symbol 0 for positions 9..248
    ASSERT_EQ(s.bits.total, 513u);  // the last symbol is bit 512, read with bits 512..527 held
    const std::vector<uint8_t> stream = lzxw_finish(s);
    ASSERT_EQ(stream.size(), 66u);
    EXPECT_EQ(lzxw_decode_stream(15, stream, 66, 1).result, LZX_OK);
    EXPECT_EQ(lzxw_decode_stream(15, stream, 65, 1).result, LZX_ERR_DATA);
    EXPECT_EQ(lzxw_decode_stream(15, stream, 64, 1).result, LZX_ERR_DATA);
}

// ---------------------------------------------------------------------------------------------
// Reset at window fill
// ---------------------------------------------------------------------------------------------

// 32 KB window: a compressed block, an uncompressed one that fills the window, then the stream
// starts over: a new stream header, trees coded against zeros, repeated offsets back at 1.
TEST(WindowFill, ResetStartsTheStreamOver) {
    LzxwStream s = lzxw_begin(15);
    lzxw_stream_header(s, 0);      // translation flag 0
    lzxw_block_header(s, 1, 16);   // verbatim, 16 bytes
    lzxw_trees(s, {'p', 'q'}, {});  // 1-bit literals
    for (int i = 0; i < 16; ++i) lzxw_main(s, i % 2 ? 'q' : 'p');
    const std::vector<uint8_t> filler = letters(32768 - 16);
    lzxw_block_header(s, 3, static_cast<uint32_t>(filler.size()));  // uncompressed, up to the window end
    lzxw_uncompressed_body(s, 5, 6, 7, filler);
    lzxw_window_reset(s);
    lzxw_stream_header(s, 12345);   // a new stream header, translation size 12345
    lzxw_block_header(s, 1, 4);     // verbatim, 4 bytes
    lzxw_trees(s, {'x', lzxw_match_symbol(0, 1)}, {});  // coded against zeros
    lzxw_main(s, 'x');
    lzxw_main(s, lzxw_match_symbol(0, 1));  // slot 0 = R0, which the reset set to 1; length 3

    std::vector<uint8_t> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(i % 2 ? 'q' : 'p');
    expected = concat(concat(expected, filler), bytes_of("xxxx"));
    const LzxwDecoded d = lzxw_decode_stream(15, lzxw_finish(s), static_cast<int32_t>(expected.size()));
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, expected);
    EXPECT_EQ(lzx_state.e8_file_size, 12345);
    EXPECT_EQ(lzx_state.R0, 1u);
    EXPECT_EQ(lzx_state.R1, 1u);
    EXPECT_EQ(lzx_state.e8_active, 1);  // set by the uncompressed block, kept through the reset
    EXPECT_EQ(lzx_state.window_pos, 4u);
}

// 64 KB window, 32 KB blocks: the reset follows every second block only.
TEST(WindowFill, LargerWindowResetsOnlyWhenFull) {
    const std::vector<uint8_t> a = letters(32768, 1), b = letters(32768, 2), c = letters(10, 3);
    LzxwStream s = lzxw_begin(16);
    lzxw_stream_header(s, 0);                     // translation flag 0
    lzxw_block_header(s, 3, 32768);               // uncompressed, half the window
    lzxw_uncompressed_body(s, 2, 3, 4, a);
    lzxw_block_header(s, 3, 32768);               // no stream header: the window is not full yet
    lzxw_uncompressed_body(s, 5, 6, 7, b);
    lzxw_stream_header(s, 0);                     // window full: the stream starts over
    lzxw_block_header(s, 3, 10);
    lzxw_uncompressed_body(s, 8, 9, 10, c);
    const LzxwDecoded d = lzxw_decode_stream(16, lzxw_finish(s), 32768 * 2 + 10);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, concat(concat(a, b), c));
    EXPECT_EQ(lzx_state.R0, 8u);
}

// A call that ends exactly at the window end inside a block leaves the rest of the block for the
// next call, which continues at window position 0 without a reset.
TEST(WindowFill, FilledWindowInsideABlockContinuesWithoutReset) {
    const std::vector<uint8_t> data = letters(40000);
    const std::vector<uint8_t> stream = uncompressed_stream(data, 3, 4, 5);
    const LzxwDecoded first = lzxw_decode_stream(15, stream, 32768);
    ASSERT_EQ(first.result, LZX_OK);
    EXPECT_EQ(lzx_state.window_pos, 32768u);

    const std::vector<uint8_t> rest(stream.end() - (40000 - 32768), stream.end());
    const LzxwDecoded second = lzxw_decompress(rest, 40000 - 32768);
    ASSERT_EQ(second.result, LZX_OK);
    EXPECT_EQ(concat(first.output, second.output), data);
    EXPECT_EQ(lzx_state.header_done, 1);
    EXPECT_EQ(lzx_state.R0, 3u);
    EXPECT_EQ(lzx_state.window_pos, 40000u - 32768u);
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
        {"verbatim without a code for 0xE8", 1, false, 0},
        {"verbatim with a code for 0xE8", 1, true, 1},
        {"aligned offset with a code for 0xE8", 2, true, 1},
        {"aligned offset without", 2, false, 0},
        {"uncompressed", 3, false, 1},
    };
    for (const Case& c : cases) {
        LzxwStream s = lzxw_begin(15);
        lzxw_stream_header(s, 0);        // translation flag 0
        lzxw_block_header(s, c.type, 2);  // 2 bytes
        if (c.type == 2) lzxw_aligned_tree(s, {3, 3, 3, 3, 3, 3, 3, 3});
        if (c.type == 3) {
            lzxw_uncompressed_body(s, 1, 1, 1, bytes_of("ab"));
        } else {
            if (c.codes_e8) {
                lzxw_trees(s, {'a', 'b', 0xE8}, {});
            } else {
                lzxw_trees(s, {'a', 'b'}, {});
            }
            lzxw_main(s, 'a');
            lzxw_main(s, 'b');
        }
        const LzxwDecoded d = lzxw_decode_stream(15, lzxw_finish(s), 2);
        ASSERT_EQ(d.result, LZX_OK) << c.name;
        EXPECT_EQ(d.output, bytes_of("ab")) << c.name;
        EXPECT_EQ(lzx_state.e8_active, c.active) << c.name;
    }
}

// The realignment at 32 KB of output: with empty trees 32768 literals cost nothing, so the
// reader realigns right after the trees, and the next block header starts at the next word.
TEST(Realignment, NextHeaderAfterA32KBoundaryStartsAtAWord) {
    LzxwStream s = lzxw_begin(16);
    lzxw_stream_header(s, 0);        // translation flag 0
    lzxw_block_header(s, 1, 32768);  // verbatim, 32 KB
    for (int i = 0; i < 3; ++i) lzxw_pretree(s.bits, std::vector<uint8_t>(20, 0));  // empty trees
    ASSERT_EQ(s.bits.total, 268u);   // the reader then holds 4 + 16 bits
    lzxw_flush(s.bits, 1);           // the 4 bits the realignment drops, as ones
    lzxw_block_header(s, 3, 2);      // uncompressed
    lzxw_uncompressed_body(s, 1, 1, 1, bytes_of("ok"));
    const LzxwDecoded d = lzxw_decode_stream(16, lzxw_finish(s), 32770);
    ASSERT_EQ(d.result, LZX_OK);
    EXPECT_EQ(d.output, concat(std::vector<uint8_t>(32768, 0), bytes_of("ok")));
}

}  // namespace
