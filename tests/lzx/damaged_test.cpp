// Damaged and unusual input, each case with the exact result it gives: matches that run past
// their run, offsets outside the window, input cut short, unusable trees, and a state without a
// window. Buffers are exactly their size (and the window exactly the window size), so a sanitizer
// build reports any access beyond them. Random damage is in differential_test.cpp, where every
// damaged stream must give the careful loop's exact result on the fast path too.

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

constexpr uint8_t UNTOUCHED = 0x77;

// A fresh state whose window holds UNTOUCHED everywhere.
LzxtState marked_state(int window_bits) {
    LzxtState state = lzxt_new_state(window_bits);
    std::memset(state->window, UNTOUCHED, state->window_size);
    return state;
}

// Ends a hand-built stream with some zero words, so that a failure is the case's own and not
// the end of the input.
std::vector<uint8_t> finish_with_zeros(LzxencStream& s) {
    for (int i = 0; i < 8; ++i) lzxenc_put_bits(s.w, 0, 16);
    return lzxenc_finish(s.w);
}

// ---------------------------------------------------------------------------------------------
// Matches past the end of their run
// ---------------------------------------------------------------------------------------------

// A match that runs past the end of its run is decoded up to the run's end, and its rest kept for
// the next call, only where the run ends the call; anywhere else it is damage. The stream: an
// optional uncompressed block of `before` bytes, a verbatim block declared `declared` bytes that
// holds `literals` times 'a', a match at offset 1 of `match` bytes (9 or 257) and `after` more
// 'a', and then an uncompressed block "zz".
TEST(Damaged, MatchPastItsRunOnlyEndsTheFinalRun) {
    struct Case {
        const char* name;
        uint32_t before;
        uint32_t declared;
        uint32_t literals;
        uint32_t match;
        uint32_t after;
        size_t output;
        LzxResult result;
        int32_t remaining;         // block_remaining afterwards (on success)
        uint32_t match_remaining;  // the rest of the match kept for the next call
    };
    const Case cases[] = {
        {"more output follows the run: damaged", 0, 3, 1, 9, 0, 5, LZX_ERR_DATA, 0, 0},
        {"final run ends with the block", 0, 3, 1, 9, 0, 3, LZX_OK, 0, 7},
        {"final run inside a longer block (padding of the last block)", 0, 100, 1, 9, 0, 5, LZX_OK, 95, 5},
        {"the match fits its run", 0, 10, 1, 9, 0, 10, LZX_OK, 0, 0},
        {"the match fits its run, more output follows", 0, 10, 1, 9, 0, 12, LZX_OK, 0, 0},
        {"into the next block", 100, 10, 7, 257, 300, 300, LZX_ERR_DATA, 0, 0},
        {"across the window end", 32760, 8, 7, 257, 300, 32768 + 300, LZX_ERR_DATA, 0, 0},
        {"across the window end where the output ends", 32760, 8, 7, 257, 300, 32768, LZX_OK, 0, 256},
        {"block declared past the window end, output ends there", 32760, 100, 1, 257, 0, 32768, LZX_OK, 92, 250},
        {"past the output, before the match", 100, 1000, 7, 257, 300, 105, LZX_OK, 995, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = lzxt_letters(c.before);
        const int length_symbol = int(c.match) - 9;
        LzxencStream s = lzxenc_begin(15);
        lzxenc_put_stream_header(s.w, 0);  // no translation
        if (c.before > 0) lzxenc_put_uncompressed(s, {1, 1, 1}, before);
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, c.declared);
        lzxenc_put_trees_for(s, {'a', lzxenc_match_symbol(0, 7)}, {length_symbol});
        for (uint32_t i = 0; i < c.literals; ++i) lzxenc_put_main(s, 'a');
        lzxenc_put_main(s, lzxenc_match_symbol(0, 7));  // slot 0 (offset R0 = 1), length header 7
        lzxenc_put_length(s, length_symbol);
        for (uint32_t i = 0; i < c.after; ++i) lzxenc_put_main(s, 'a');
        lzxenc_put_uncompressed(s, {1, 1, 1}, lzxt_bytes_of("zz"));

        const LzxtState state = marked_state(15);
        const LzxtDecoded d = lzxt_call(*state, finish_with_zeros(s), c.output);
        ASSERT_EQ(d.result, c.result);
        if (c.result != LZX_OK) {
            EXPECT_EQ(state->decode_calls, 0u);
            continue;
        }
        // The output receives the run's bytes only; the state stands right after them, and the
        // window beyond keeps its old bytes.
        std::vector<uint8_t> expected = before;
        expected.resize(std::min<size_t>(c.output, c.before + c.declared), 'a');
        if (c.output > expected.size()) expected.insert(expected.end(), {'z', 'z'});
        EXPECT_EQ(d.output, expected);
        EXPECT_EQ(state->window_pos, uint32_t(c.output));
        EXPECT_EQ(state->block_remaining, c.remaining);
        EXPECT_EQ(state->match_remaining, c.match_remaining);
        for (size_t i = c.output; i < std::min<size_t>(c.output + 30, state->window_size); ++i) {
            EXPECT_EQ(state->window[i], UNTOUCHED) << i;
        }
        EXPECT_EQ(state->R0, 1u);
        EXPECT_EQ(state->decode_calls, 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Offsets outside the window
// ---------------------------------------------------------------------------------------------

// Repeated offsets stored by an uncompressed block can be anything. A match that takes one is
// decoded when 1 <= offset <= window size, reading what the window holds there (an offset of the
// whole window reads the window's own byte at the match position), and refused otherwise. Two
// shapes: a 3-byte match right after 64 bytes of history, in a block of its own; and a 257-byte
// match after "qqq" and a literal, inside a 300-byte block long enough for the fast loop.
TEST(Damaged, RepeatedOffsetOutsideTheWindowIsRefused) {
    struct Case {
        int window_bits;
        uint32_t queue[3];
        int slot;
        bool long_match;
    };
    std::vector<Case> cases = {
        {15, {0, 1, 1}, 0, false},     {15, {32769, 1, 1}, 0, false}, {15, {0xFFFFFFFF, 1, 1}, 0, false},
        {15, {1, 0, 1}, 1, false},     {15, {1, 1, 40000}, 2, false}, {15, {40, 1, 1}, 0, false},
        {15, {32768, 1, 1}, 0, false}, {15, {1, 1, 32768}, 2, false},
    };
    for (int bits : {15, 16}) {
        for (uint32_t offset : {0u, 2u, 32767u, 32768u, 32769u, 65536u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            for (int slot = 0; slot < 3; ++slot) {
                Case c{bits, {5, 6, 7}, slot, true};
                c.queue[slot] = offset;
                cases.push_back(c);
            }
        }
    }
    for (const Case& c : cases) {
        const uint32_t offset = c.queue[c.slot];
        SCOPED_TRACE(testing::Message() << "window bits " << c.window_bits << ", queue " << c.queue[0] << " "
                                        << c.queue[1] << " " << c.queue[2] << ", slot " << c.slot
                                        << (c.long_match ? ", 257 bytes" : ", 3 bytes"));
        const std::vector<uint8_t> history = c.long_match ? lzxt_bytes_of("qqq") : lzxt_letters(64);
        const int match = lzxenc_match_symbol(c.slot, c.long_match ? 7 : 1);
        LzxencStream s = lzxenc_begin(c.window_bits);
        lzxenc_put_stream_header(s.w, 0);  // no translation
        lzxenc_put_uncompressed(s, c.queue, history);
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, c.long_match ? 300 : 3);
        std::vector<uint8_t> expected = history;
        if (c.long_match) {
            lzxenc_put_trees_for(s, {'a', match}, {248});
            lzxenc_put_main(s, 'a');
            expected.push_back('a');
        } else {
            lzxenc_put_trees_for(s, {match, 'x'}, {});
        }
        lzxenc_put_main(s, match);
        if (c.long_match) lzxenc_put_length(s, 248);  // 257 bytes
        const uint32_t window_size = 1u << c.window_bits;
        const bool valid = offset >= 1 && offset <= window_size;
        // Forward, one byte at a time; before the window's first fill its tail holds UNTOUCHED.
        if (valid) {
            for (uint32_t i = 0, start = uint32_t(expected.size()); i < (c.long_match ? 257u : 3u); ++i) {
                const uint32_t at = start + i;
                expected.push_back(at >= offset ? expected[at - offset] : UNTOUCHED);
            }
        }
        if (c.long_match) {
            for (int i = 0; i < 42; ++i) lzxenc_put_main(s, 'a');
            expected.resize(history.size() + 300, 'a');
        }
        const LzxtState state = marked_state(c.window_bits);
        const LzxtDecoded d = lzxt_call(*state, finish_with_zeros(s), history.size() + (c.long_match ? 300 : 3));
        ASSERT_EQ(d.result, valid ? LZX_OK : LZX_ERR_DATA);
        if (valid) {
            EXPECT_EQ(d.output, expected);
        }
    }
}

// Extra bits can name offsets beyond the window: the decoder refuses them and decodes every offset
// up to the window size. With a 32 KB window the stream transmits 496 main lengths, but a run may
// give lengths to the symbols after them, whose slots reach offsets beyond the window: slot 30
// (base 32768, 14 extra bits) gives 32766 + v. The farthest slot a window transmits (29 for
// 32 KB, 49 for 2 MB) reaches window - 3 at the most, which reads bytes the window holds. The
// block is 6 bytes ('a' and the match of 5), or 300 with 294 more 'a', long enough for the fast
// loop.
TEST(Damaged, ExtraBitsBeyondTheWindowAreRefused) {
    struct Case {
        int window_bits;
        int slot;
        uint32_t extra;
        LzxResult result;
    };
    const Case cases[] = {
        {15, 30, 2, LZX_OK},     {15, 30, 3, LZX_ERR_DATA}, {15, 30, 16383, LZX_ERR_DATA},
        {15, 29, 8191, LZX_OK},  {21, 49, 131071, LZX_OK},
    };
    for (const Case& c : cases) {
        for (uint32_t block : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "window bits " << c.window_bits << ", slot " << c.slot << ", extra "
                                            << c.extra << ", block of " << block);
            LzxencStream s = lzxenc_begin(c.window_bits);
            lzxenc_put_stream_header(s.w, 0);  // no translation
            lzxenc_put_block_header(s.w, LZXENC_VERBATIM, block);
            const int match = lzxenc_match_symbol(c.slot, 3);
            if (match < s.main_count) {
                lzxenc_put_trees_for(s, {'a', 'b', match}, {});
            } else {
                // 'a' with 2 bits and 'b' with 3; then, through a pretree of every symbol, the match
                // range unchanged but for a run of 19 at its last position: 5 entries of length 3,
                // past the transmitted ones, that reach the match symbol.
                std::vector<uint8_t> literals(LZXENC_MAIN_LENGTHS, 0);
                literals[size_t('a')] = 2;
                literals[size_t('b')] = 3;
                lzxenc_put_lengths(s.w, s.main.lengths.data(), literals.data(), 0, 256);
                std::vector<int> every_symbol;
                for (int i = 0; i < 20; ++i) every_symbol.push_back(i);
                const LzxencTree pretree = lzxenc_put_pretree(s.w, lzxenc_complete_lengths(20, every_symbol));
                const int last = s.main_count - 1;
                for (int x = 256; x < last; ++x) lzxenc_put_symbol(s.w, pretree, 0);  // unchanged (0)
                lzxenc_put_symbol(s.w, pretree, 19);                                     // a run of equal lengths
                lzxenc_put_bits(s.w, 1, 1);                                              // of 5 entries
                lzxenc_put_symbol(s.w, pretree, 14);                                     // 0 - 14 + 17 = 3
                for (int x = last; x < last + 5; ++x) s.main.lengths[size_t(x)] = 3;
                ASSERT_LT(match, last + 5);
                const std::vector<uint8_t> no_lengths(LZXENC_LENGTH_LENGTHS, 0);
                lzxenc_put_lengths(s.w, s.length.lengths.data(), no_lengths.data(), 0, LZXENC_LENGTH_SYMBOLS);
                s.main = lzxenc_tree(s.main.lengths);
            }
            lzxenc_put_main(s, 'a');
            lzxenc_put_main(s, match);
            lzxenc_put_bits(s.w, c.extra, lzxenc_slot_extra_bits(c.slot));
            for (uint32_t i = 6; i < block; ++i) lzxenc_put_main(s, 'a');
            const uint32_t offset = lzxenc_slot_base(c.slot) - 2 + c.extra;
            const LzxtState state = marked_state(c.window_bits);
            const LzxtDecoded d = lzxt_call(*state, finish_with_zeros(s), block);
            ASSERT_EQ(d.result, c.result) << "offset " << offset;
            if (d.result == LZX_OK) {
                std::vector<uint8_t> expected = {'a'};
                // The window has never filled: a source behind position 0 is the untouched tail.
                for (uint32_t at = 1; at < 6; ++at) expected.push_back(at >= offset ? expected[at - offset] : UNTOUCHED);
                expected.resize(block, 'a');
                EXPECT_EQ(d.output, expected);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Input cut short
// ---------------------------------------------------------------------------------------------

// Streams that need every one of their bytes (their last block is compressed, or uncompressed of
// even length): every shorter input gives LZX_ERR_DATA. The input check runs before every run
// and once more after the last one, so missing bits that read as zeros never become a
// "successful" wrong output, the last run included. An uncompressed block's 12 bytes of
// repeated offsets are read as zeros where they lie past the end, and the cursor still moves past
// all of them, so the check refuses the block. Cut at every byte, or at every `step`th byte and
// at every byte near a block header and near the end.
TEST(Damaged, InputCutShortIsRefusedAnywhere) {
    struct Case {
        std::string name;
        int window_bits;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> data;  // what the whole stream holds (before call translation)
        bool translated;
        size_t step;
        std::vector<uint64_t> header_bits;  // block headers, near which every byte is cut
    };
    std::vector<Case> cases;
    const LzxtFixture fixture = lzxt_every_block_stream();
    cases.push_back({"every kind of block, hand-built", 15, fixture.stream, fixture.output, false, 1, {}});
    for (size_t size : {size_t(4), size_t(10), size_t(1000)}) {
        const std::vector<uint8_t> data = lzxt_letters(size);
        cases.push_back({"uncompressed, " + std::to_string(size) + " bytes", 15,
                         lzxt_uncompressed_stream(data, {0x01020304, 0x05060708, 0x090A0B0C}), data, false, 1, {}});
    }
    struct Encoded {
        const char* name;
        int window_bits;
        std::vector<LzxencBlock> blocks;
        int32_t translation;
        size_t step;
    };
    const Encoded encoded[] = {
        {"compressed then uncompressed", 15,
         {{1, 3000}, {2, 3000}, {3, 101}, {1, 3000}, {2, 2000}, {3, 1}, {1, 50}, {3, 500}}, 0, 3},
        {"across window fills", 15, {{2, 30000}, {1, 2768}, {1, 32768}, {3, 4000}, {2, 1000}, {3, 2000}}, 0, 29},
        {"translated", 16, {{1, 10000}, {3, 10}, {2, 9000}, {3, 1000}}, 1000000, 7},
    };
    for (const Encoded& e : encoded) {
        const std::vector<uint8_t> data = lzxt_mixed(lzxt_blocks_size(e.blocks), 8);
        LzxencOptions o;
        o.window_bits = e.window_bits;
        o.blocks = e.blocks;
        o.translation_size = e.translation;
        const LzxencResult enc = lzxenc_encode(data.data(), data.size(), o);
        std::vector<uint64_t> headers;
        for (const LzxencBlockInfo& b : enc.blocks) headers.push_back(b.header_bit);
        cases.push_back({e.name, e.window_bits, enc.stream, data, e.translation != 0, e.step, headers});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LzxtDecoded whole = lzxt_decode(c.stream, c.window_bits, c.data.size());
        ASSERT_EQ(whole.result, LZX_OK);
        if (!c.translated) {
            ASSERT_EQ(whole.output, c.data);
        }
        const size_t n = c.stream.size();
        std::vector<bool> cut_here(n, false);
        for (size_t cut = 0; cut < n; cut += c.step) cut_here[cut] = true;
        for (uint64_t bit : c.header_bits) {
            for (uint64_t i = bit / 8; i < std::min<uint64_t>(n, bit / 8 + 40); ++i) cut_here[size_t(i)] = true;
        }
        for (size_t i = n >= 40 ? n - 40 : 0; i < n; ++i) cut_here[i] = true;
        for (size_t cut = 0; cut < n; ++cut) {
            if (!cut_here[cut]) continue;
            ASSERT_EQ(lzxt_decode(c.stream, c.window_bits, c.data.size(), cut).result, LZX_ERR_DATA)
                << "input cut to " << cut << " of " << n;
        }
    }
}

// A padded last block (its header claims the whole frame) whose stream ends where the data does:
// asked for more than the data, the decoder gives the bytes its last match still covers, and
// LZX_ERR_DATA where it would have to read past the input.
TEST(Damaged, PaddedLastBlockAskedForMoreThanItsData) {
    const std::vector<uint8_t> data = lzxt_text(40000, 9);
    LzxencOptions o;
    o.window_bits = 16;
    o.blocks = {{LZXENC_VERBATIM, 30000}, {LZXENC_ALIGNED, 10000}};
    o.pad_last_block = true;
    const LzxencResult enc = lzxenc_encode(data.data(), data.size(), o);
    ASSERT_TRUE(enc.stats.tail_match);
    const LzxtDecoded whole = lzxt_decode(enc.stream, 16, data.size());
    ASSERT_EQ(whole.result, LZX_OK);
    ASSERT_EQ(whole.output, data);
    struct Case {
        size_t output;
        LzxResult result;
    };
    for (const Case c : {Case{data.size() + 1, LZX_OK}, Case{65536, LZX_ERR_DATA}, Case{65537, LZX_ERR_DATA},
                         Case{200000, LZX_ERR_DATA}}) {
        const LzxtDecoded d = lzxt_decode(enc.stream, 16, c.output);
        EXPECT_EQ(d.result, c.result) << "output length " << c.output;
        if (d.result == LZX_OK) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), d.output.begin()));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Unusable trees
// ---------------------------------------------------------------------------------------------

// Pretree lengths written directly: 20 lengths of 4 bits at the start of the main tree.
TEST(Damaged, UnusablePretreesAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> lengths;  // the rest are 0
    };
    const Case cases[] = {
        {"over_full", {1, 1, 1}},
        {"over_full_long", {1, 2, 3, 4, 5, 6, 7, 7, 15}},
        {"incomplete_single", {0, 0, 0, 1}},
        {"incomplete", {1, 2, 3}},
        {"all_fifteen", std::vector<uint8_t>(20, 15)},
    };
    for (const Case& c : cases) {
        for (uint32_t type : {LZXENC_VERBATIM, LZXENC_ALIGNED}) {
            SCOPED_TRACE(std::string(c.name) + (type == LZXENC_ALIGNED ? ", aligned" : ", verbatim"));
            LzxencStream s = lzxenc_begin(16);
            lzxenc_put_stream_header(s.w, 0);  // no translation
            lzxenc_put_block_header(s.w, type, 1000);
            if (type == LZXENC_ALIGNED) lzxenc_put_aligned_tree(s, std::vector<uint8_t>(8, 3));  // a complete aligned tree
            std::vector<uint8_t> pretree = c.lengths;
            pretree.resize(LZXENC_PRETREE_SYMBOLS, 0);
            lzxenc_put_pretree(s.w, pretree);
            EXPECT_EQ(lzxt_decode(finish_with_zeros(s), 16, 1000).result, LZX_ERR_DATA);
        }
    }
}

// Main and length trees sent through good pretrees, but with lengths that make no usable code.
TEST(Damaged, UnusableMainAndLengthTreesAreRefused) {
    struct Case {
        const char* name;
        bool length_tree;                             // the lengths go to the length tree, else the main tree
        std::vector<std::pair<int, uint8_t>> lengths;  // symbol, length; the rest are 0
    };
    const Case cases[] = {
        {"main_over_full", false, {{0, 1}, {1, 1}, {2, 1}}},
        // Lengths 1..12 leave one 12-bit code free; three 13-bit codes need one and a half.
        {"main_over_full_past_direct_part", false,
         {{'A', 1}, {'B', 2}, {'C', 3}, {'D', 4}, {'E', 5}, {'F', 6}, {'G', 7}, {'H', 8}, {'I', 9}, {'J', 10},
          {'K', 11}, {'L', 12}, {'M', 13}, {'N', 13}, {'O', 13}}},
        {"main_incomplete_past_direct_part", false, {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 13}, {'e', 13}, {300, 12}}},
        {"main_incomplete_single", false, {{'a', 1}}},
        {"main_incomplete", false, {{'a', 1}, {'b', 2}}},
        {"main_incomplete_long_codes", false, {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 16}}},
        {"match_symbols_over_full", false, {{256, 1}, {300, 1}, {400, 1}}},
        {"length_over_full", true, {{0, 1}, {1, 1}, {2, 1}}},
        {"length_incomplete", true, {{5, 2}, {6, 2}, {7, 2}}},
        {"length_incomplete_single", true, {{248, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> main(LZXENC_MAIN_SYMBOLS, 0);
        std::vector<uint8_t> length(LZXENC_LENGTH_SYMBOLS, 0);
        if (c.length_tree) main[size_t('a')] = main[size_t('b')] = 1;  // a good main tree
        for (const auto& [symbol, len] : c.lengths) (c.length_tree ? length : main)[size_t(symbol)] = len;
        LzxencStream s = lzxenc_begin(16);
        lzxenc_put_stream_header(s.w, 0);  // no translation
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 1000);
        lzxenc_put_trees(s, main, length);
        EXPECT_EQ(lzxt_decode(finish_with_zeros(s), 16, 1000).result, LZX_ERR_DATA);
    }
}

// Lengths of 17 and more come only from damaged difference coding (run 19 with a further symbol
// of 18 or 19: 0 - 18 and 0 - 19 give 255 and 254). They get no code, so a main tree with
// nothing else is unusable.
TEST(Damaged, OverlongLengthsOnlyAreRefused) {
    for (int second : {18, 19}) {
        SCOPED_TRACE("further symbol " + std::to_string(second));
        LzxencStream s = lzxenc_begin(16);
        lzxenc_put_stream_header(s.w, 0);  // no translation
        lzxenc_put_block_header(s.w, LZXENC_VERBATIM, 1000);
        // Pretree: symbol 19 and the further symbol (or symbol 0 when that is 19 itself) get
        // length 1.
        const LzxencTree pretree = lzxenc_put_pretree(s.w, lzxenc_complete_lengths(20, {19, second == 19 ? 0 : second}));
        for (int x = 0; x < 256; x += 5) {
            lzxenc_put_symbol(s.w, pretree, 19);      // run 19
            lzxenc_put_bits(s.w, 1, 1);               // of 5 entries
            lzxenc_put_symbol(s.w, pretree, second);  // value 0 - second
        }
        // The zero words after it: an empty pretree for the rest, which keeps the old lengths.
        EXPECT_EQ(lzxt_decode(finish_with_zeros(s), 16, 1000).result, LZX_ERR_DATA);
    }
}

TEST(Damaged, UnusableAlignedTreesAreRefused) {
    const std::vector<uint8_t> cases[] = {{1, 1, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, {2, 2, 2, 0, 0, 0, 0, 0},
                                          {7, 7, 7, 7, 7, 7, 7, 7}};
    for (const std::vector<uint8_t>& lengths : cases) {
        LzxencStream s = lzxenc_begin(16);
        lzxenc_put_stream_header(s.w, 0);  // no translation
        lzxenc_put_block_header(s.w, LZXENC_ALIGNED, 1000);
        lzxenc_put_aligned_tree(s, lengths);
        lzxenc_put_trees_for(s, {'a', 'b'}, {});
        EXPECT_EQ(lzxt_decode(finish_with_zeros(s), 16, 1000).result, LZX_ERR_DATA)
            << "aligned lengths " << int(lengths[0]) << int(lengths[1]) << int(lengths[2]);
    }
}

// ---------------------------------------------------------------------------------------------
// No window
// ---------------------------------------------------------------------------------------------

// A state without a window (lzx_init_state failed, or the window was released) refuses to decode
// instead of writing through a null pointer; a call for no bytes still succeeds.
TEST(Damaged, NoWindowIsRefused) {
    const LzxtState state = lzxt_new_state(15);
    lzx_release_state(*state);
    EXPECT_EQ(state->window, nullptr);
    EXPECT_EQ(state->window_capacity, 0u);
    const std::vector<uint8_t> input = {0, 0, 0, 0};
    uint8_t out[4];
    EXPECT_EQ(lzx_decompress_state(*state, input.data(), out, 4, 4), LZX_ERR_DATA);
    EXPECT_EQ(lzx_decompress_state(*state, input.data(), out, 4, 0), LZX_OK);
    ASSERT_EQ(lzx_init_state(*state, 15), LZX_OK);
    EXPECT_NE(state->window, nullptr);
}

}  // namespace
