// Damaged and unusual input: matches that run past their run, offsets outside the window, input
// cut anywhere, and bits flipped anywhere. Buffers are exactly their size (and the window exactly
// the window size), so a sanitizer build reports any access beyond them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "lzx_test_writer.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> letters(size_t count) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>('a' + (i * 5) % 26);
    return out;
}

constexpr uint8_t UNTOUCHED = 0x77;

std::vector<uint8_t> concat_zz(std::vector<uint8_t> a) {
    a.push_back('z');
    a.push_back('z');
    return a;
}

// ---------------------------------------------------------------------------------------------
// Matches past the end of their run
// ---------------------------------------------------------------------------------------------

// A verbatim block declared `declared` bytes holding 'a' and a match of 9 (10 bytes of data),
// followed by an uncompressed block "zz", which a call reaches when it asks for more than the
// first block.
std::vector<uint8_t> literal_and_match_of_nine(uint32_t declared) {
    LzxwStream s = lzxw_begin(15);
    lzxw_stream_header(s, 0);           // translation flag 0
    lzxw_block_header(s, 1, declared);  // verbatim
    lzxw_trees(s, {'a', lzxw_match_symbol(0, 7)}, {0, 1});
    lzxw_main(s, 'a');
    lzxw_main(s, lzxw_match_symbol(0, 7));  // slot 0 (offset 1), length header 7
    lzxw_length(s, 0);                      // length 9
    lzxw_block_header(s, 3, 2);  // uncompressed
    lzxw_uncompressed_body(s, 1, 1, 1, bytes_of("zz"));
    return lzxw_finish(s);
}

TEST(Damaged, MatchPastItsRunOnlyEndsTheFinalRun) {
    struct Case {
        const char* name;
        uint32_t declared;  // block length in the header
        int32_t output;     // bytes requested
        LzxResult result;
        int32_t remaining;  // block_remaining afterwards (on success)
    };
    const Case cases[] = {
        {"more output follows the run: damaged", 3, 5, LZX_ERR_DATA, 0},
        {"final run ends with the block", 3, 3, LZX_OK, 0},
        {"final run inside a longer block (padding of the last block)", 100, 5, LZX_OK, 95},
        {"the match fits its run", 10, 10, LZX_OK, 0},
        {"the match fits its run, more output follows", 10, 12, LZX_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(lzxw_init_exact(15), LZX_OK);
        std::memset(lzx_state.window, UNTOUCHED, lzx_state.window_size);
        const LzxwDecoded d = lzxw_decompress(literal_and_match_of_nine(c.declared), c.output);
        ASSERT_EQ(d.result, c.result);
        if (c.result != LZX_OK) {
            EXPECT_EQ(lzx_state.decode_calls, 0u);
            continue;
        }
        // The output receives the run's bytes only; the state stands right after them, and the
        // window beyond keeps its old bytes.
        std::vector<uint8_t> expected(static_cast<size_t>(c.output < 10 ? c.output : 10), 'a');
        if (c.output == 12) expected = concat_zz(expected);
        EXPECT_EQ(d.output, expected);
        EXPECT_EQ(lzx_state.window_pos, static_cast<uint32_t>(c.output));
        EXPECT_EQ(lzx_state.block_remaining, c.remaining);
        for (uint32_t i = static_cast<uint32_t>(c.output); i < 30; ++i) EXPECT_EQ(lzx_state.window[i], UNTOUCHED) << i;
        EXPECT_EQ(lzx_state.R0, 1u);
        EXPECT_EQ(lzx_state.decode_calls, 1u);
    }
}

// The final run ends at the window end and its last match is far longer: nothing is written past
// the window (which is allocated at exactly its size).
TEST(Damaged, FinalMatchStopsAtTheWindowEnd) {
    const std::vector<uint8_t> fill = letters(32760);
    LzxwStream s = lzxw_begin(15);
    lzxw_stream_header(s, 0);        // translation flag 0
    lzxw_block_header(s, 3, 32760);  // uncompressed, up to 8 bytes before the window end
    lzxw_uncompressed_body(s, 1, 1, 1, fill);
    lzxw_block_header(s, 1, 100);    // verbatim, declared far past the window end
    lzxw_trees(s, {'q', lzxw_match_symbol(0, 7)}, {248, 0});
    lzxw_main(s, 'q');
    lzxw_main(s, lzxw_match_symbol(0, 7));  // offset 1
    lzxw_length(s, 248);                    // length 257
    const LzxwDecoded d = lzxw_decode_stream(15, lzxw_finish(s), 32768);
    ASSERT_EQ(d.result, LZX_OK);
    std::vector<uint8_t> expected = fill;
    expected.resize(32768, 'q');
    EXPECT_EQ(d.output, expected);
    EXPECT_EQ(lzx_state.window_pos, 32768u);
    EXPECT_EQ(lzx_state.block_remaining, 92);
}

// ---------------------------------------------------------------------------------------------
// Offsets outside the window
// ---------------------------------------------------------------------------------------------

// Repeated offsets stored by an uncompressed block can be anything.
TEST(Damaged, RepeatedOffsetOutsideTheWindowIsRefused) {
    struct Case {
        uint32_t r0, r1, r2;
        int slot;
        LzxResult result;
    };
    const Case cases[] = {
        {0, 1, 1, 0, LZX_ERR_DATA},           {32769, 1, 1, 0, LZX_ERR_DATA},
        {0xFFFFFFFF, 1, 1, 0, LZX_ERR_DATA},  {1, 0, 1, 1, LZX_ERR_DATA},
        {1, 1, 40000, 2, LZX_ERR_DATA},       {40, 1, 1, 0, LZX_OK},
        {32768, 1, 1, 0, LZX_OK},             {1, 1, 32768, 2, LZX_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r0 << " " << c.r1 << " " << c.r2 << " slot " << c.slot);
        const std::vector<uint8_t> prefix = letters(64);
        LzxwStream s = lzxw_begin(15);
        lzxw_stream_header(s, 0);   // translation flag 0
        lzxw_block_header(s, 3, 64);  // uncompressed: history and the queue
        lzxw_uncompressed_body(s, c.r0, c.r1, c.r2, prefix);
        lzxw_block_header(s, 1, 3);  // verbatim
        lzxw_trees(s, {lzxw_match_symbol(c.slot, 1), 'x'}, {});
        lzxw_main(s, lzxw_match_symbol(c.slot, 1));  // length 3
        ASSERT_EQ(lzxw_init_exact(15), LZX_OK);
        std::memset(lzx_state.window, UNTOUCHED, lzx_state.window_size);
        const LzxwDecoded d = lzxw_decompress(lzxw_finish(s), 67);
        EXPECT_EQ(d.result, c.result);
        if (d.result != LZX_OK) continue;
        const uint32_t offset = c.slot == 0 ? c.r0 : c.r2;
        std::vector<uint8_t> expected = prefix;
        // An offset of the whole window reads the window's own bytes at the match position.
        for (int i = 0; i < 3; ++i) expected.push_back(offset == 32768 ? UNTOUCHED : expected[expected.size() - offset]);
        EXPECT_EQ(d.output, expected);
    }
}

// With a 32 KB window the stream transmits 496 main lengths, but a run may give lengths to the
// symbols after them, whose slots reach offsets beyond the window. Slot 30 (base 32768, 14 extra
// bits) gives 32766 + v.
TEST(Damaged, ExtraBitsBeyondTheWindowAreRefused) {
    struct Case {
        uint32_t extra;
        LzxResult result;
    };
    for (const Case c : {Case{2, LZX_OK}, Case{3, LZX_ERR_DATA}, Case{16383, LZX_ERR_DATA}}) {
        SCOPED_TRACE(c.extra);
        LzxwStream s = lzxw_begin(15);
        lzxw_stream_header(s, 0);   // translation flag 0
        lzxw_block_header(s, 1, 6);  // verbatim, 6 bytes
        std::vector<uint8_t> main(LZX_MAIN_SYMBOLS, 0);
        main['a'] = 2;
        main['b'] = 3;
        lzxw_lengths_section(s.bits, s.main_lengths, main, 0, 256);  // 'a': 2 bits, 'b': 3 bits
        LzxwPretree pretree = lzxw_pretree(s.bits, lzxw_full_pretree());  // lengths 256..495
        for (int x = 256; x < 495; ++x) lzxw_code(s.bits, pretree.lengths, pretree.codes, 0);  // unchanged (0)
        lzxw_code(s.bits, pretree.lengths, pretree.codes, 19);  // at 495: a run of equal lengths
        lzxw_put(s.bits, 1, 1);                                 // 5 entries: 495..499, past the 496
        lzxw_code(s.bits, pretree.lengths, pretree.codes, 14);  // 0 - 14 + 17 = 3
        for (int x = 495; x < 500; ++x) s.main_lengths[static_cast<size_t>(x)] = 3;
        lzxw_lengths_section(s.bits, s.length_lengths, std::vector<uint8_t>(LZX_LENGTH_SYMBOLS, 0), 0, 249);
        s.main_codes = lzxw_codes(s.main_lengths);
        lzxw_main(s, 'a');
        lzxw_main(s, 499);              // 256 + 8 * 30 + 3: slot 30, length 5
        lzxw_put(s.bits, c.extra, 14);  // offset 32766 + extra
        ASSERT_EQ(lzxw_init_exact(15), LZX_OK);
        std::memset(lzx_state.window, UNTOUCHED, lzx_state.window_size);
        const LzxwDecoded d = lzxw_decompress(lzxw_finish(s), 6);
        ASSERT_EQ(d.result, c.result);
        if (d.result == LZX_OK) {
            EXPECT_EQ(d.output, (std::vector<uint8_t>{'a', UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Input cut short
// ---------------------------------------------------------------------------------------------

// The 12 bytes of repeated offsets are read as zeros where they lie past the end, and the cursor
// still moves past all of them, so the input check refuses the block.
TEST(Damaged, UncompressedBlockCutInsideItsOffsetsOrBytes) {
    LzxwStream s = lzxw_begin(15);
    lzxw_stream_header(s, 0);   // translation flag 0
    lzxw_block_header(s, 3, 4);  // uncompressed, 4 bytes
    lzxw_uncompressed_body(s, 0x01020304, 0x05060708, 0x090A0B0C, bytes_of("data"));
    const std::vector<uint8_t> stream = lzxw_finish(s);
    ASSERT_EQ(stream.size(), 4u + 12u + 4u);
    for (int32_t cut : {0, 2, 4, 5, 8, 13, 15, 16, 17, 19}) {
        EXPECT_EQ(lzxw_decode_stream(15, stream, cut, 4).result, LZX_ERR_DATA) << cut;
    }
    EXPECT_EQ(lzxw_decode_stream(15, stream, 20, 4).result, LZX_OK);
}

// A stream of every block type, literals, matches of every kind and an odd uncompressed block.
struct Reference {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> output;
};

Reference mixed_stream() {
    Reference ref;
    LzxwStream s = lzxw_begin(15);
    lzxw_stream_header(s, 0);  // translation flag 0
    const std::vector<uint8_t> first = letters(301);
    lzxw_block_header(s, 3, 301);  // uncompressed, odd
    lzxw_uncompressed_body(s, 3, 2, 1, first);
    ref.output = first;

    lzxw_block_header(s, 1, 40);  // verbatim
    lzxw_trees(s, {'k', 'l', 'm', lzxw_match_symbol(0, 3), lzxw_match_symbol(13, 7), lzxw_match_symbol(2, 0)}, {0, 5});
    for (char ch : std::string("klmklm")) {
        lzxw_main(s, ch);
        ref.output.push_back(static_cast<uint8_t>(ch));
    }
    lzxw_main(s, lzxw_match_symbol(13, 7));  // offset 96 - 2 + 7 = 101, length 7 + 5 + 2 = 14
    lzxw_length(s, 5);
    lzxw_put(s.bits, 7, 5);
    for (int i = 0; i < 14; ++i) ref.output.push_back(ref.output[ref.output.size() - 101]);
    lzxw_main(s, lzxw_match_symbol(0, 3));  // R0 = 101 again, length 5
    for (int i = 0; i < 5; ++i) ref.output.push_back(ref.output[ref.output.size() - 101]);
    lzxw_main(s, lzxw_match_symbol(2, 0));  // R2 = 2, length 2 (queue 101, 3, 2 -> 2, 3, 101)
    for (int i = 0; i < 2; ++i) ref.output.push_back(ref.output[ref.output.size() - 2]);
    for (int i = 0; i < 13; ++i) {
        lzxw_main(s, 'k');
        ref.output.push_back('k');
    }

    lzxw_block_header(s, 2, 30);  // aligned offset
    lzxw_aligned_tree(s, {1, 2, 3, 4, 5, 6, 7, 7});
    lzxw_trees(s, {'n', lzxw_match_symbol(10, 5), lzxw_match_symbol(8, 3)}, {});
    lzxw_main(s, 'n');
    ref.output.push_back('n');
    lzxw_main(s, lzxw_match_symbol(10, 5));  // 32 - 2 + (1 << 3) + 3 = 41, length 7
    lzxw_put(s.bits, 1, 1);
    lzxw_aligned(s, 3);
    for (int i = 0; i < 7; ++i) ref.output.push_back(ref.output[ref.output.size() - 41]);
    lzxw_main(s, lzxw_match_symbol(8, 3));  // 16 - 2 + 6 = 20, length 5
    lzxw_aligned(s, 6);
    for (int i = 0; i < 5; ++i) ref.output.push_back(ref.output[ref.output.size() - 20]);
    for (int i = 0; i < 17; ++i) {
        lzxw_main(s, 'n');
        ref.output.push_back('n');
    }
    ref.stream = lzxw_finish(s);
    return ref;
}

// The input check runs before every run and once more after the last one, so a stream cut
// anywhere inside the bits it uses is refused, the last run included: missing bits that read as
// zeros never become a "successful" wrong output.
TEST(Damaged, InputCutShortIsRefusedAnywhere) {
    const Reference ref = mixed_stream();
    const int32_t length = static_cast<int32_t>(ref.output.size());
    const LzxwDecoded full = lzxw_decode_stream(15, ref.stream, length);
    ASSERT_EQ(full.result, LZX_OK);
    ASSERT_EQ(full.output, ref.output);
    for (int32_t cut = 0; cut < static_cast<int32_t>(ref.stream.size()); ++cut) {
        EXPECT_EQ(lzxw_decode_stream(15, ref.stream, cut, length).result, LZX_ERR_DATA) << cut;
    }
}

// Flipped bits may turn the stream into anything; the decoder still returns one of its results,
// and so does a further call that (against the rules) continues after a failure without
// lzx_init.
TEST(Damaged, FlippedBitsNeverEscapeTheBuffers) {
    const Reference ref = mixed_stream();
    const int32_t length = static_cast<int32_t>(ref.output.size());
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> damaged = ref.stream;
        const int flips = 1 + static_cast<int>(next() % 3);
        for (int f = 0; f < flips; ++f) {
            const uint32_t bit = next() % static_cast<uint32_t>(damaged.size() * 8);
            damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        }
        const LzxwDecoded d = lzxw_decode_stream(15, damaged, length);
        EXPECT_TRUE(d.result == LZX_OK || d.result == LZX_ERR_DATA || d.result == LZX_ERR_FORMAT) << round;
        failures += d.result != LZX_OK;
        const LzxResult again = lzxw_decompress(damaged, length).result;
        EXPECT_TRUE(again == LZX_OK || again == LZX_ERR_DATA || again == LZX_ERR_FORMAT) << round;
    }
    EXPECT_GT(failures, 0);  // the damage was noticed at least sometimes
}

// A state without a window (lzx_init failed or never ran) refuses to decode instead of writing
// through a null pointer.
TEST(Damaged, NoWindowIsRefused) {
    std::free(lzx_state.window);
    lzx_state.window = nullptr;
    lzx_state.window_capacity = 0;
    const std::vector<uint8_t> input = {0, 0, 0, 0};
    uint8_t out[4];
    EXPECT_EQ(lzx_decompress(input.data(), out, 4, 4), LZX_ERR_DATA);
    EXPECT_EQ(lzx_decompress(input.data(), out, 4, 0), LZX_OK);
    ASSERT_EQ(lzx_init(15), LZX_OK);
}

}  // namespace
