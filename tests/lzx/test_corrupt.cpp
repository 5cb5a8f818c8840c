// Damaged streams. Every one must end in LZX_OK, LZX_ERR_DATA or LZX_ERR_FORMAT without any
// access outside the input, the output or the window: the harness places input and output in
// heap blocks of exactly their size, so the sanitizer build reports any stray access.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

bool lzxt_clean(LzxResult r) { return r == LZX_OK || r == LZX_ERR_DATA || r == LZX_ERR_FORMAT; }

LzxencResult lzxt_encode(const LzxtBytes& data, int window_bits, std::vector<LzxencBlock> blocks,
                         int32_t translation = 0, bool pad_last = false) {
    LzxencOptions o;
    o.window_bits = window_bits;
    o.blocks = std::move(blocks);
    o.translation_size = translation;
    o.pad_last_block = pad_last;
    return lzxenc_encode(data.data(), data.size(), o);
}

// The stream header without a translation size, and a block header.
void lzxt_put_stream_header(LzxencWriter& w) { lzxenc_put_bits(w, 0, 1); }
void lzxt_put_block_header(LzxencWriter& w, uint32_t type, uint32_t length) {
    lzxenc_put_bits(w, type, 3);
    lzxenc_put_bits(w, length >> 8, 16);
    lzxenc_put_bits(w, length & 0xFF, 8);
}

// An uncompressed block with the given stored queue and bytes.
void lzxt_put_uncompressed(LzxencWriter& w, const uint32_t (&queue)[3], const LzxtBytes& bytes) {
    lzxt_put_block_header(w, LZXENC_UNCOMPRESSED, uint32_t(bytes.size()));
    lzxenc_start_raw(w);
    for (uint32_t r : queue) lzxenc_put_u32(w, r);
    lzxenc_put_raw(w, bytes.data(), bytes.size());
    lzxenc_end_raw(w, uint32_t(bytes.size()));
}

// Trees of a verbatim block as arbitrary (possibly unusable) lengths, sent against zeros: the
// main tree's 656 lengths (`main_count` of them sent) and the length tree's 249.
void lzxt_put_trees(LzxencWriter& w, const uint8_t* main_lengths, int main_count, const uint8_t* length_lengths) {
    uint8_t decoder_main[LZXENC_MAIN_LENGTHS] = {};
    uint8_t decoder_length[LZXENC_LENGTH_LENGTHS] = {};
    lzxenc_put_lengths(w, decoder_main, main_lengths, 0, 256);
    lzxenc_put_lengths(w, decoder_main, main_lengths, 256, main_count);
    lzxenc_put_lengths(w, decoder_length, length_lengths, 0, LZXENC_LENGTH_SYMBOLS);
}

// Usable trees for a block that uses exactly the given main and length symbols: each tree gets
// a complete code over its symbols. Writes the trees and returns the codes.
struct LzxtCodes {
    uint8_t main_len[LZXENC_MAIN_LENGTHS] = {};
    uint16_t main_code[LZXENC_MAIN_SYMBOLS] = {};
    uint8_t length_len[LZXENC_LENGTH_LENGTHS] = {};
    uint16_t length_code[LZXENC_LENGTH_SYMBOLS] = {};
};

LzxtCodes lzxt_put_usable_trees(LzxencWriter& w, int main_count, const std::vector<int>& main_symbols,
                                const std::vector<int>& length_symbols) {
    LzxtCodes c;
    uint32_t main_freq[LZXENC_MAIN_SYMBOLS] = {};
    uint32_t length_freq[LZXENC_LENGTH_SYMBOLS] = {};
    for (int s : main_symbols) main_freq[s]++;
    for (int s : length_symbols) length_freq[s]++;
    lzxenc_code_lengths(main_freq, main_count, 16, c.main_len);
    lzxenc_code_lengths(length_freq, LZXENC_LENGTH_SYMBOLS, 16, c.length_len);
    lzxenc_canonical_codes(c.main_len, LZXENC_MAIN_SYMBOLS, c.main_code);
    lzxenc_canonical_codes(c.length_len, LZXENC_LENGTH_SYMBOLS, c.length_code);
    lzxt_put_trees(w, c.main_len, main_count, c.length_len);
    return c;
}

void lzxt_put_main(LzxencWriter& w, const LzxtCodes& c, int symbol) {
    lzxenc_put_code(w, c.main_code[symbol], c.main_len[symbol]);
}

// Ends a hand-built stream with some zero words, so that a failure is the case's own and not
// the end of the input.
LzxtBytes lzxt_finish(LzxencWriter& w) {
    for (int i = 0; i < 8; ++i) lzxenc_put_bits(w, 0, 16);
    return lzxenc_finish(w);
}

int lzxt_main_count(int window_bits) { return 256 + 8 * lzxenc_position_slots(window_bits); }

// ---------------------------------------------------------------------------------------------
// Bit flips, garbage and truncation
// ---------------------------------------------------------------------------------------------

struct LzxtDamageCase {
    const char* name;
    int window_bits;
    LzxtKind kind;
    size_t size;
    int block_type;
    uint32_t block_size;
    int32_t translation;
};

const LzxtDamageCase lzxt_damage_cases[] = {
    {"mixed_32k", 15, LZXT_MIXED, 40000, LZXENC_MIXED, 4000, 12000000},
    {"text_64k_verbatim", 16, LZXT_TEXT, 20000, LZXENC_VERBATIM, 32768, 0},
    {"x86_2m_aligned", 21, LZXT_X86, 20000, LZXENC_ALIGNED, 7000, 30000},
    {"runs_64k_mixed", 16, LZXT_RUNS, 70000, LZXENC_MIXED, 20000, 0},
};

class LzxDamagedStream : public testing::TestWithParam<LzxtDamageCase> {
protected:
    LzxtBytes data_;
    LzxencResult encoded_;
    void SetUp() override {
        const LzxtDamageCase& c = GetParam();
        data_ = lzxt_make(c.kind, c.size, 5);
        LzxencOptions o;
        o.window_bits = c.window_bits;
        o.block_type = c.block_type;
        o.block_size = c.block_size;
        o.translation_size = c.translation;
        encoded_ = lzxenc_encode(data_.data(), data_.size(), o);
        const LzxtDecoded clean = lzxt_decode(encoded_.stream, c.window_bits, data_.size());
        ASSERT_EQ(clean.result, LZX_OK);
        ASSERT_EQ(clean.output, data_);
    }
};

// Every bit of the first 24 bytes of each block (its header and the start of its trees) and a
// spread of bits between them, one at a time.
TEST_P(LzxDamagedStream, SingleBitFlips) {
    const LzxtDamageCase& c = GetParam();
    const size_t n = encoded_.stream.size();
    std::vector<bool> dense(n, false);
    for (const LzxencBlockInfo& b : encoded_.blocks)
        for (uint64_t i = b.header_bit / 8; i < std::min<uint64_t>(n, b.header_bit / 8 + 24); ++i) dense[i] = true;
    for (size_t bit = 0; bit < n * 8; bit += dense[bit / 8] ? 1 : 61) {
        LzxtBytes damaged = encoded_.stream;
        damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
        const LzxtDecoded d = lzxt_decode(damaged, c.window_bits, data_.size());
        ASSERT_TRUE(lzxt_clean(d.result)) << "bit " << bit << ": result " << d.result;
    }
}

// Bursts of random bytes written over the stream.
TEST_P(LzxDamagedStream, OverwrittenStretches) {
    const LzxtDamageCase& c = GetParam();
    LzxtRandom rng{77};
    for (int round = 0; round < 300; ++round) {
        LzxtBytes damaged = encoded_.stream;
        const size_t at = rng.below(uint32_t(damaged.size()));
        const size_t len = std::min<size_t>(1 + rng.below(16), damaged.size() - at);
        for (size_t i = 0; i < len; ++i) damaged[at + i] = uint8_t(rng.next());
        const LzxtDecoded d = lzxt_decode(damaged, c.window_bits, data_.size());
        ASSERT_TRUE(lzxt_clean(d.result)) << "bytes " << at << ".." << at + len << ": result " << d.result;
    }
}

// Cut streams, and output lengths other than the data's.
TEST_P(LzxDamagedStream, CutStreamsAndOtherOutputLengths) {
    const LzxtDamageCase& c = GetParam();
    const size_t n = encoded_.stream.size();
    for (size_t cut = 0; cut < n; cut += 1 + cut / 16) {
        const LzxtDecoded d = lzxt_decode(encoded_.stream, c.window_bits, data_.size(), cut);
        ASSERT_TRUE(lzxt_clean(d.result)) << "cut at " << cut << ": result " << d.result;
    }
    for (size_t out : {size_t(1), size_t(777), data_.size() - 1, data_.size() + 1, data_.size() + 100000}) {
        const LzxtDecoded d = lzxt_decode(encoded_.stream, c.window_bits, out);
        ASSERT_TRUE(lzxt_clean(d.result)) << "output length " << out << ": result " << d.result;
        if (out < data_.size()) {
            // A shorter output is a prefix of the data. With translation its last bytes may
            // differ: the pass leaves the last 10 bytes of whatever length it is given alone.
            ASSERT_EQ(d.result, LZX_OK);
            if (c.translation == 0) {
                EXPECT_TRUE(std::equal(d.output.begin(), d.output.end(), data_.begin())) << "output length " << out;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, LzxDamagedStream, testing::ValuesIn(lzxt_damage_cases),
                         [](const testing::TestParamInfo<LzxtDamageCase>& info) { return info.param.name; });

// Streams of random bytes, with every window size and assorted output lengths.
TEST(LzxCorrupt, RandomBytes) {
    LzxtRandom rng{2024};
    for (int round = 0; round < 1500; ++round) {
        const LzxtBytes garbage = lzxt_random(rng.below(700), uint64_t(round));
        const int bits = 15 + int(rng.below(7));
        const size_t out = rng.below(4) == 0 ? rng.below(10) : rng.below(100000);
        const LzxtDecoded d = lzxt_decode(garbage, bits, out);
        ASSERT_TRUE(lzxt_clean(d.result)) << "round " << round << ": result " << d.result;
    }
}

// A stream that ends with an uncompressed block of even length needs every one of its bytes:
// each shorter input must give LZX_ERR_DATA. Cut at every byte near a block header and at
// every `step`th byte elsewhere.
TEST(LzxCorrupt, TruncationGivesDataError) {
    struct Case {
        const char* name;
        int window_bits;
        std::vector<LzxencBlock> blocks;
        int32_t translation;
        size_t step;
    };
    const Case cases[] = {
        {"compressed_then_uncompressed", 15,
         {{1, 3000}, {2, 3000}, {3, 101}, {1, 3000}, {2, 2000}, {3, 1}, {1, 50}, {3, 500}}, 0, 3},
        {"across_window_fills", 15, {{2, 30000}, {1, 2768}, {1, 32768}, {3, 4000}, {2, 1000}, {3, 2000}}, 0, 29},
        {"translated", 16, {{1, 10000}, {3, 10}, {2, 9000}, {3, 1000}}, 1000000, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t size = 0;
        for (const LzxencBlock& b : c.blocks) size += b.length;
        const LzxtBytes data = lzxt_mixed(size, 8);
        const LzxencResult enc = lzxt_encode(data, c.window_bits, c.blocks, c.translation);
        const LzxtDecoded whole = lzxt_decode(enc.stream, c.window_bits, size);
        ASSERT_EQ(whole.result, LZX_OK);
        ASSERT_EQ(whole.output, data);
        const size_t n = enc.stream.size();
        std::vector<bool> cut_here(n, false);
        for (size_t cut = 0; cut < n; cut += c.step) cut_here[cut] = true;
        for (const LzxencBlockInfo& b : enc.blocks)
            for (uint64_t i = b.header_bit / 8; i < std::min<uint64_t>(n, b.header_bit / 8 + 40); ++i)
                cut_here[i] = true;
        for (size_t i = n >= 40 ? n - 40 : 0; i < n; ++i) cut_here[i] = true;
        for (size_t cut = 0; cut < n; ++cut) {
            if (!cut_here[cut]) continue;
            const LzxtDecoded d = lzxt_decode(enc.stream, c.window_bits, size, cut);
            ASSERT_EQ(d.result, LZX_ERR_DATA) << "input cut to " << cut << " of " << n;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Block headers and trees
// ---------------------------------------------------------------------------------------------

TEST(LzxCorrupt, BadBlockTypes) {
    for (uint32_t type : {0u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE("block type " + std::to_string(type));
        {  // first block of the stream
            LzxencWriter w;
            lzxt_put_stream_header(w);
            lzxt_put_block_header(w, type, 100);
            EXPECT_EQ(lzxt_decode(lzxt_finish(w), 16, 100).result, LZX_ERR_DATA);
        }
        {  // after a good block
            LzxencWriter w;
            lzxt_put_stream_header(w);
            lzxt_put_uncompressed(w, {1, 1, 1}, LzxtBytes(99, 'a'));
            lzxt_put_block_header(w, type, 100);
            EXPECT_EQ(lzxt_decode(lzxt_finish(w), 16, 199).result, LZX_ERR_DATA);
        }
        {  // the first block after a reset at window fill, behind a new stream header
            LzxencWriter w;
            lzxt_put_stream_header(w);
            lzxt_put_uncompressed(w, {1, 1, 1}, LzxtBytes(32768, 'b'));
            lzxt_put_stream_header(w);
            lzxt_put_block_header(w, type, 100);
            EXPECT_EQ(lzxt_decode(lzxt_finish(w), 15, 32868).result, LZX_ERR_DATA);
        }
    }
}

// Pretree lengths written directly: 20 lengths of 4 bits at the start of the main tree.
TEST(LzxCorrupt, UnusablePretrees) {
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
        for (int type : {LZXENC_VERBATIM, LZXENC_ALIGNED}) {
            SCOPED_TRACE(std::string(c.name) + (type == LZXENC_ALIGNED ? ", aligned" : ", verbatim"));
            LzxencWriter w;
            lzxt_put_stream_header(w);
            lzxt_put_block_header(w, uint32_t(type), 1000);
            if (type == LZXENC_ALIGNED)
                for (int i = 0; i < 8; ++i) lzxenc_put_bits(w, 3, 3);  // a complete aligned tree
            for (int i = 0; i < LZXENC_PRETREE_SYMBOLS; ++i)
                lzxenc_put_bits(w, i < int(c.lengths.size()) ? c.lengths[i] : 0, 4);
            EXPECT_EQ(lzxt_decode(lzxt_finish(w), 16, 1000).result, LZX_ERR_DATA);
        }
    }
}

// Main and length trees sent through good pretrees, but with lengths that make no usable code.
TEST(LzxCorrupt, UnusableMainAndLengthTrees) {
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
        uint8_t main[LZXENC_MAIN_LENGTHS] = {};
        uint8_t length[LZXENC_LENGTH_LENGTHS] = {};
        if (c.length_tree) main[uint8_t('a')] = main[uint8_t('b')] = 1;  // a good main tree
        for (const auto& [symbol, len] : c.lengths) (c.length_tree ? length : main)[symbol] = len;
        LzxencWriter w;
        lzxt_put_stream_header(w);
        lzxt_put_block_header(w, LZXENC_VERBATIM, 1000);
        lzxt_put_trees(w, main, lzxt_main_count(16), length);
        EXPECT_EQ(lzxt_decode(lzxt_finish(w), 16, 1000).result, LZX_ERR_DATA);
    }
}

// Lengths of 17 and more come only from damaged difference coding (run 19 with a further symbol
// of 18 or 19: 0 - 18 and 0 - 19 give 255 and 254). They get no code, so a main tree with
// nothing else is unusable.
TEST(LzxCorrupt, OverlongLengthsOnly) {
    for (int second : {18, 19}) {
        SCOPED_TRACE("further symbol " + std::to_string(second));
        LzxencWriter w;
        lzxt_put_stream_header(w);
        lzxt_put_block_header(w, LZXENC_VERBATIM, 1000);
        // Pretree: symbol 19 and the further symbol (or symbol 0 when that is 19 itself) get
        // length 1; canonically the lower symbol has code 0 and symbol 19 code 1.
        const int partner = second == 19 ? 0 : second;
        for (int i = 0; i < LZXENC_PRETREE_SYMBOLS; ++i) lzxenc_put_bits(w, i == 19 || i == partner ? 1 : 0, 4);
        const uint32_t second_code = second == 19 ? 1 : 0;
        for (int x = 0; x < 256; x += 5) {
            lzxenc_put_code(w, 1, 1);            // run 19
            lzxenc_put_bits(w, 1, 1);            // of 5 entries
            lzxenc_put_code(w, second_code, 1);  // value 0 - second
        }
        // The zero words after it: an empty pretree for the rest, which keeps the old lengths.
        EXPECT_EQ(lzxt_decode(lzxt_finish(w), 16, 1000).result, LZX_ERR_DATA);
    }
}

TEST(LzxCorrupt, UnusableAlignedTrees) {
    const std::vector<uint8_t> cases[] = {{1, 1, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, {2, 2, 2, 0, 0, 0, 0, 0},
                                          {7, 7, 7, 7, 7, 7, 7, 7}};
    for (const std::vector<uint8_t>& lengths : cases) {
        LzxencWriter w;
        lzxt_put_stream_header(w);
        lzxt_put_block_header(w, LZXENC_ALIGNED, 1000);
        for (uint8_t len : lengths) lzxenc_put_bits(w, len, 3);
        uint8_t main[LZXENC_MAIN_LENGTHS] = {};
        uint8_t length[LZXENC_LENGTH_LENGTHS] = {};
        main[uint8_t('a')] = main[uint8_t('b')] = 1;
        lzxt_put_trees(w, main, lzxt_main_count(16), length);
        EXPECT_EQ(lzxt_decode(lzxt_finish(w), 16, 1000).result, LZX_ERR_DATA)
            << "aligned lengths " << int(lengths[0]) << int(lengths[1]) << int(lengths[2]);
    }
}

// ---------------------------------------------------------------------------------------------
// Sizes and offsets
// ---------------------------------------------------------------------------------------------

// A block that would run past the end of the window is refused before any of its symbols.
TEST(LzxCorrupt, BlockAcrossTheWindowEnd) {
    struct Case {
        const char* name;
        int window_bits;
        std::vector<LzxencBlock> blocks;
    };
    const Case cases[] = {
        {"first_block_verbatim", 15, {{1, 40000}}},
        {"first_block_uncompressed", 15, {{3, 40000}}},
        {"second_block_aligned", 15, {{1, 30000}, {2, 5000}}},
        {"after_a_fill", 16, {{1, 65536}, {1, 32768}, {3, 40000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t size = 0;
        for (const LzxencBlock& b : c.blocks) size += b.length;
        const LzxtBytes data = lzxt_text(size, 4);
        const LzxencResult enc = lzxt_encode(data, c.window_bits, c.blocks);
        EXPECT_EQ(lzxt_decode(enc.stream, c.window_bits, size).result, LZX_ERR_FORMAT);
    }
}

TEST(LzxCorrupt, UncompressedBlockPastTheInputEnd) {
    LzxencWriter w;
    lzxt_put_stream_header(w);
    lzxt_put_block_header(w, LZXENC_UNCOMPRESSED, 1000);
    lzxenc_start_raw(w);
    for (int i = 0; i < 3; ++i) lzxenc_put_u32(w, 1);
    const LzxtBytes half(500, 'z');
    lzxenc_put_raw(w, half.data(), half.size());
    EXPECT_EQ(lzxt_decode(lzxenc_finish(w), 16, 1000).result, LZX_ERR_DATA);
}

TEST(LzxCorrupt, OutputLengths) {
    const LzxtBytes data = lzxt_text(5000, 1);
    const LzxencResult enc = lzxt_encode(data, 16, {{1, 5000}});
    EXPECT_EQ(lzxt_decode(enc.stream, 16, 0).result, LZX_OK);
    ASSERT_EQ(lzx_init(16), LZX_OK);
    uint8_t out[1];
    EXPECT_EQ(lzx_decompress(enc.stream.data(), out, int32_t(enc.stream.size()), -1), LZX_ERR_DATA);
}

// Repeated offsets loaded from an uncompressed block can hold anything, and a slot can name an
// offset larger than what has been written. Whatever the decoder makes of such a match, it must
// stay inside its window.
TEST(LzxCorrupt, OffsetsOutsideTheWindow) {
    const uint32_t odd_offsets[] = {0, 2, 32767, 32768, 32769, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (int bits : {15, 16}) {
        for (uint32_t offset : odd_offsets) {
            for (int slot = 0; slot < 3; ++slot) {
                SCOPED_TRACE("bits " + std::to_string(bits) + ", R" + std::to_string(slot) + " = " +
                             std::to_string(offset));
                uint32_t queue[3] = {5, 6, 7};
                queue[slot] = offset;
                LzxencWriter w;
                lzxt_put_stream_header(w);
                lzxt_put_uncompressed(w, queue, LzxtBytes(3, 'q'));
                lzxt_put_block_header(w, LZXENC_VERBATIM, 300);
                const int match = 256 + 8 * slot + 7;  // length 9 + length symbol
                const LzxtCodes c = lzxt_put_usable_trees(w, lzxt_main_count(bits), {'a', match}, {248});
                lzxt_put_main(w, c, 'a');
                lzxt_put_main(w, c, match);
                lzxenc_put_code(w, c.length_code[248], c.length_len[248]);  // a match of 257
                for (int i = 0; i < 42; ++i) lzxt_put_main(w, c, 'a');
                const LzxtDecoded d = lzxt_decode(lzxt_finish(w), bits, 303);
                EXPECT_TRUE(lzxt_clean(d.result)) << d.result;
            }
        }
    }
    // A far slot at the very start of the stream: the window holds nothing yet.
    for (int bits : {15, 21}) {
        const int slot = lzxenc_position_slots(bits) - 1;
        LzxencWriter w;
        lzxt_put_stream_header(w);
        lzxt_put_block_header(w, LZXENC_VERBATIM, 100);
        const int match = 256 + 8 * slot + 6;  // length 8
        const LzxtCodes c = lzxt_put_usable_trees(w, lzxt_main_count(bits), {'a', match}, {});
        lzxt_put_main(w, c, match);
        lzxenc_put_bits(w, (1u << lzxenc_slot_extra_bits(slot)) - 1, lzxenc_slot_extra_bits(slot));
        const LzxtDecoded d = lzxt_decode(lzxt_finish(w), bits, 100);
        EXPECT_TRUE(lzxt_clean(d.result)) << "bits " << bits << ": " << d.result;
    }
}

// Matches longer than what is left of their block: across the next block, across the end of
// the window, and past the end of the output.
TEST(LzxCorrupt, MatchesPastTheirRun) {
    struct Case {
        const char* name;
        uint32_t before;        // uncompressed bytes first
        uint32_t block;         // length of the verbatim block holding the long match
        size_t output_length;
    };
    const Case cases[] = {
        {"into_the_next_block", 100, 10, 300},
        {"across_the_window_end", 32760, 8, 32768 + 300},
        {"across_the_window_end_where_the_output_ends", 32760, 8, 32768},
        {"past_the_output", 100, 1000, 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LzxencWriter w;
        lzxt_put_stream_header(w);
        lzxt_put_uncompressed(w, {1, 1, 1}, LzxtBytes(c.before, 'u'));
        lzxt_put_block_header(w, LZXENC_VERBATIM, c.block);
        const int match = 256 + 7;  // slot 0, length 9 + length symbol
        const LzxtCodes codes = lzxt_put_usable_trees(w, lzxt_main_count(15), {'a', match}, {248});
        for (uint32_t i = 0; i + 1 < std::min<uint32_t>(c.block, 8); ++i) lzxt_put_main(w, codes, 'a');
        lzxt_put_main(w, codes, match);
        lzxenc_put_code(w, codes.length_code[248], codes.length_len[248]);  // 257 bytes
        for (int i = 0; i < 300; ++i) lzxt_put_main(w, codes, 'a');
        lzxt_put_uncompressed(w, {1, 1, 1}, LzxtBytes(200, 'v'));
        const LzxtDecoded d = lzxt_decode(lzxt_finish(w), 15, c.output_length);
        EXPECT_TRUE(lzxt_clean(d.result)) << d.result;
    }
}

// A padded last block (its header claims the whole frame) whose stream was cut where the data
// ends: the decoder still stops at the requested length.
TEST(LzxCorrupt, PaddedLastBlockWithDamage) {
    const LzxtBytes data = lzxt_text(40000, 9);
    const LzxencResult enc = lzxt_encode(data, 16, {{1, 30000}, {2, 10000}}, 0, true);
    const LzxtDecoded whole = lzxt_decode(enc.stream, 16, data.size());
    ASSERT_EQ(whole.result, LZX_OK);
    ASSERT_EQ(whole.output, data);
    ASSERT_TRUE(enc.stats.tail_match);
    for (size_t out : {data.size() + 1, size_t(65536), size_t(65537), size_t(200000)}) {
        const LzxtDecoded d = lzxt_decode(enc.stream, 16, out);
        EXPECT_TRUE(lzxt_clean(d.result)) << "output length " << out << ": " << d.result;
    }
}

}  // namespace
