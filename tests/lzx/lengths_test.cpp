// Reading code lengths through a pretree: the difference rule, runs (also past the range end),
// and a caller's stream left untouched when the pretree is unusable; each on the reference
// path's reader and on the default path's, which must also leave every stream exactly where the
// reference leaves it, wherever the input ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lzx/lzx_bits.h"
#include "lzx/lzx_internal.h"
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

// A reader over finished test bits; the bytes must outlive it.
BitStream reader_over(const std::vector<uint8_t>& input) {
    BitStream bits;
    bits.input = input.data();
    bits.input_length = input.size();
    bits.cursor = 0;
    bits_init(bits);
    return bits;
}

uint64_t consumed(const BitStream& bits) { return bits.cursor * 8 - static_cast<uint64_t>(bits.bits_left); }

bool same_stream(const BitStream& a, const BitStream& b) {
    return a.bit_buffer == b.bit_buffer && a.bits_left == b.bits_left && a.cursor == b.cursor && a.input == b.input &&
           a.input_length == b.input_length;
}

// A range of lengths being written: the bits and the pretree it starts with.
struct Section {
    LzxencWriter w;
    LzxencTree pretree;
};

// A section that starts with a pretree able to send every symbol.
Section full_section() {
    std::vector<int> every_symbol;
    for (int i = 0; i < 20; ++i) every_symbol.push_back(i);
    Section s;
    s.pretree = lzxenc_put_pretree(s.w, lzxenc_complete_lengths(20, every_symbol));
    return s;
}

void put_symbol(Section& s, int symbol) { lzxenc_put_symbol(s.w, s.pretree, symbol); }

// The two readers of code lengths, each test run on both.
struct LengthsReader {
    const char* name;
    LzxResult (*read)(LzxState&, uint8_t*, uint32_t, uint32_t, BitStream&);
};

class ReadLengths : public testing::TestWithParam<LengthsReader> {
protected:
    static LzxResult read_lengths(LzxState& state, uint8_t* lengths, uint32_t first, uint32_t last, BitStream& bits) {
        return GetParam().read(state, lengths, first, last, bits);
    }
};

INSTANTIATE_TEST_SUITE_P(Readers, ReadLengths,
                         testing::Values(LengthsReader{"reference", lzx_read_lengths},
                                         LengthsReader{"default", lzx_read_lengths_fast}),
                         [](const testing::TestParamInfo<LengthsReader>& info) { return std::string(info.param.name); });

TEST_P(ReadLengths, EmptyRangeReadsOnlyThePretree) {
    struct Range {
        uint32_t first, last;
    };
    for (const Range r : {Range{5, 5}, Range{10, 3}}) {
        Section s = full_section();
        lzxenc_put_bits(s.w, 0xFFFF, 16);  // whatever follows is not read
        const std::vector<uint8_t> input = lzxenc_finish(s.w);
        std::vector<uint8_t> lengths(100, 7);
        LzxState state{};  // the pretree tables; no window needed
        BitStream bits = reader_over(input);
        ASSERT_EQ(read_lengths(state, lengths.data(), r.first, r.last, bits), LZX_OK);
        EXPECT_EQ(consumed(bits), 80u);
        EXPECT_EQ(lengths, std::vector<uint8_t>(100, 7));
    }
}

TEST_P(ReadLengths, AllZeroPretreeKeepsEveryLength) {
    LzxencWriter w;
    lzxenc_put_pretree(w, std::vector<uint8_t>(20, 0));  // pretree lengths: all 0, the empty pretree
    lzxenc_put_bits(w, 0xFFFF, 16);                       // never read: empty-tree symbols take no bits
    const std::vector<uint8_t> input = lzxenc_finish(w);
    std::vector<uint8_t> lengths(30 + 50);
    for (size_t i = 0; i < lengths.size(); ++i) lengths[i] = static_cast<uint8_t>(i % 17);
    const std::vector<uint8_t> before = lengths;
    LzxState state{};  // the pretree tables; no window needed
    BitStream bits = reader_over(input);
    ASSERT_EQ(read_lengths(state, lengths.data(), 0, 30, bits), LZX_OK);
    EXPECT_EQ(consumed(bits), 80u);
    EXPECT_EQ(lengths, before);
}

// new = old - symbol, plus 17 once if negative, stored as a byte; also for old lengths above 16
// and for the further symbol of a run of 19 being 17, 18 or 19.
TEST_P(ReadLengths, DifferenceRule) {
    struct Case {
        int old_length;
        int symbol;
        int via_run;  // 1: sent as the further symbol of a run of 19 (4 entries)
        int new_length;
    };
    const Case cases[] = {
        {3, 5, 0, 15}, {16, 0, 0, 16}, {0, 16, 0, 1},  {7, 7, 0, 0},    {254, 3, 0, 251},
        {17, 16, 0, 1}, {0, 18, 1, 255}, {0, 19, 1, 254}, {1, 19, 1, 255}, {5, 2, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "old " << c.old_length << " symbol " << c.symbol);
        Section s = full_section();
        if (c.via_run) {
            put_symbol(s, 19);   // run of equal lengths
            lzxenc_put_bits(s.w, 0, 1);  // count bit 0: 4 entries
        }
        put_symbol(s, c.symbol);
        const std::vector<uint8_t> input = lzxenc_finish(s.w);
        std::vector<uint8_t> lengths(1 + 50, 9);
        lengths[0] = static_cast<uint8_t>(c.old_length);
        LzxState state{};  // the pretree tables; no window needed
        BitStream bits = reader_over(input);
        ASSERT_EQ(read_lengths(state, lengths.data(), 0, 1, bits), LZX_OK);
        const int written = c.via_run ? 4 : 1;
        for (int i = 0; i < written; ++i) EXPECT_EQ(lengths[static_cast<size_t>(i)], c.new_length) << i;
        EXPECT_EQ(lengths[static_cast<size_t>(written)], 9);
    }
}

TEST_P(ReadLengths, RunsWriteTheirWholeLengthPastTheRangeEnd) {
    struct Case {
        int symbol;
        int count_bits;  // 4 for 17, 5 for 18, 1 for 19
        uint32_t count_value;
        int entries;
    };
    const Case cases[] = {
        {17, 4, 0, 4}, {17, 4, 15, 19}, {18, 5, 0, 20}, {18, 5, 31, 51}, {19, 1, 0, 4}, {19, 1, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "symbol " << c.symbol << " value " << c.count_value);
        Section s = full_section();
        put_symbol(s, c.symbol);
        lzxenc_put_bits(s.w, c.count_value, c.count_bits);
        if (c.symbol == 19) put_symbol(s, 15);  // 6 - 15 + 17 = 8
        const std::vector<uint8_t> input = lzxenc_finish(s.w);
        // Range [0, 1): exactly the 1 + 50 entries the contract asks for, so the sanitizer
        // catches a write beyond.
        std::vector<uint8_t> lengths(1 + 50, 6);
        LzxState state{};  // the pretree tables; no window needed
        BitStream bits = reader_over(input);
        ASSERT_EQ(read_lengths(state, lengths.data(), 0, 1, bits), LZX_OK);
        const uint8_t value = c.symbol == 19 ? 8 : 0;
        for (int i = 0; i < 51; ++i) EXPECT_EQ(lengths[static_cast<size_t>(i)], i < c.entries ? value : 6) << i;
    }
}

TEST_P(ReadLengths, LongestRunAtTheLastPositionEndsFiftyPastIt) {
    Section s = full_section();
    for (int i = 0; i < 9; ++i) put_symbol(s, 0);  // positions 0..8 keep their lengths
    put_symbol(s, 18);                              // run of zeros at position 9 = last - 1
    lzxenc_put_bits(s.w, 31, 5);                          // 20 + 31 = 51 entries: 9..59
    const std::vector<uint8_t> input = lzxenc_finish(s.w);
    std::vector<uint8_t> lengths(10 + 50, 4);  // exactly last + 50 entries
    LzxState state{};  // the pretree tables; no window needed
    BitStream bits = reader_over(input);
    ASSERT_EQ(read_lengths(state, lengths.data(), 0, 10, bits), LZX_OK);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(lengths[static_cast<size_t>(i)], i < 9 ? 4 : 0) << i;
}

// Entries a run wrote past `last` are the old lengths of the next call's range.
TEST_P(ReadLengths, RunPastTheEndFeedsTheNextCall) {
    Section s = full_section();                     // first call, range [0, 10)
    for (int i = 0; i < 9; ++i) put_symbol(s, 0);  // positions 0..8 keep
    put_symbol(s, 19);                              // run of equal lengths at position 9
    lzxenc_put_bits(s.w, 1, 1);                           // count bit 1: 5 entries, 9..13
    put_symbol(s, 14);                              // 0 - 14 + 17 = 3
    s.pretree = lzxenc_put_pretree(s.w, s.pretree.lengths);  // second call, range [10, 14)
    put_symbol(s, 0);                               // position 10: keeps the 3 the run wrote
    put_symbol(s, 1);                               // position 11: 3 - 1 = 2
    put_symbol(s, 0);                               // position 12: keeps 3
    put_symbol(s, 3);                               // position 13: 3 - 3 = 0
    const std::vector<uint8_t> input = lzxenc_finish(s.w);

    std::vector<uint8_t> lengths(14 + 50, 0);
    LzxState state{};  // the pretree tables; no window needed
    BitStream bits = reader_over(input);
    ASSERT_EQ(read_lengths(state, lengths.data(), 0, 10, bits), LZX_OK);
    EXPECT_EQ(std::vector<uint8_t>(lengths.begin() + 9, lengths.begin() + 15), (std::vector<uint8_t>{3, 3, 3, 3, 3, 0}));
    ASSERT_EQ(read_lengths(state, lengths.data(), 10, 14, bits), LZX_OK);
    EXPECT_EQ(std::vector<uint8_t>(lengths.begin() + 9, lengths.begin() + 15), (std::vector<uint8_t>{3, 3, 2, 3, 0, 0}));
}

// The count bit comes before the further symbol, and the value comes from the run's first old
// length only.
TEST_P(ReadLengths, RunOfEqualLengthsTakesTheFirstOldLength) {
    Section s = full_section();
    put_symbol(s, 19);     // run of equal lengths
    lzxenc_put_bits(s.w, 1, 1);  // count bit 1: 5 entries
    put_symbol(s, 1);      // further symbol: old length at position 0 minus 1
    const std::vector<uint8_t> input = lzxenc_finish(s.w);
    std::vector<uint8_t> lengths = {3, 9, 12, 0, 16};
    lengths.resize(5 + 50, 0);
    LzxState state{};  // the pretree tables; no window needed
    BitStream bits = reader_over(input);
    ASSERT_EQ(read_lengths(state, lengths.data(), 0, 5, bits), LZX_OK);
    EXPECT_EQ(std::vector<uint8_t>(lengths.begin(), lengths.begin() + 6), (std::vector<uint8_t>{2, 2, 2, 2, 2, 0}));
}

TEST_P(ReadLengths, UnusablePretreeLeavesStreamAndLengthsUnchanged) {
    struct Case {
        const char* name;
        std::vector<uint8_t> pretree;
    };
    const Case cases[] = {
        {"over-full: all 20 lengths 1", std::vector<uint8_t>(20, 1)},
        {"incomplete: a single length 1", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"incomplete, out of node room: all lengths 15", std::vector<uint8_t>(20, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LzxencWriter w;
        lzxenc_put_bits(w, 0x5, 3);  // something already consumed before the section
        lzxenc_put_pretree(w, c.pretree);
        lzxenc_put_bits(w, 0, 16);
        const std::vector<uint8_t> input = lzxenc_finish(w);
        LzxState state{};  // the pretree tables; no window needed
        BitStream bits = reader_over(input);
        bits_read(bits, 3);
        const BitStream before = bits;
        std::vector<uint8_t> lengths(20 + 50, 5);
        EXPECT_EQ(read_lengths(state, lengths.data(), 0, 20, bits), LZX_ERR_DATA);
        EXPECT_TRUE(same_stream(bits, before));
        EXPECT_EQ(lengths, std::vector<uint8_t>(20 + 50, 5));
    }
}

// Random pretrees (some with codes longer than 8 bits) and random steps of every kind over three
// ranges in a row, as a block reads them, after 0 to 15 bits already consumed, with the input cut
// at every length: the default reader gives the reference's result, lengths and stream, wherever
// it hands over from the wide reader to the 16-bit one.
TEST(ReadLengthsPaths, DefaultReaderLeavesTheReferenceStreamWhereverTheInputEnds) {
    LzxtRandom rng{2024};
    struct Range {
        uint32_t first, last;
    };
    const Range ranges[] = {{0, 40}, {40, 100}, {0, 30}};
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        LzxencWriter w;
        const int skip = round % 16;
        lzxenc_put_bits(w, 0x5A5A & ((1u << skip) - 1), skip);
        std::vector<uint8_t> old(100 + 50);
        for (uint8_t& length : old) length = static_cast<uint8_t>(rng.below(17));
        for (const Range& r : ranges) {
            uint32_t freq[20];
            for (uint32_t& f : freq) f = 1 + rng.below(round % 3 == 0 ? 4 : 1000) * (rng.below(4) == 0 ? 3000 : 1);
            std::vector<uint8_t> pretree(20);
            lzxenc_code_lengths(freq, 20, 15, pretree.data());
            const LzxencTree tree = lzxenc_put_pretree(w, pretree);
            for (uint32_t x = r.first; x < r.last;) {
                const int symbol = static_cast<int>(rng.below(24) < 4 ? 17 + rng.below(3) : rng.below(17));
                lzxenc_put_symbol(w, tree, symbol);
                if (symbol == 17) {
                    const uint32_t n = rng.below(16);
                    lzxenc_put_bits(w, n, 4);
                    x += 4 + n;
                } else if (symbol == 18) {
                    const uint32_t n = rng.below(32);
                    lzxenc_put_bits(w, n, 5);
                    x += 20 + n;
                } else if (symbol == 19) {
                    const uint32_t n = rng.below(2);
                    lzxenc_put_bits(w, n, 1);
                    lzxenc_put_symbol(w, tree, static_cast<int>(rng.below(17)));
                    x += 4 + n;
                } else {
                    x += 1;
                }
            }
        }
        const std::vector<uint8_t> whole = lzxenc_finish(w);
        for (size_t cut = 0; cut <= whole.size(); ++cut) {
            const std::vector<uint8_t> input(whole.begin(), whole.begin() + long(cut));
            BitStream reference = reader_over(input);
            BitStream fast = reader_over(input);
            if (skip > 0) {
                bits_read(reference, skip);
                bits_read(fast, skip);
            }
            std::vector<uint8_t> reference_lengths = old;
            std::vector<uint8_t> fast_lengths = old;
            LzxState reference_state{};
            LzxState fast_state{};
            for (const Range& r : ranges) {
                const LzxResult expected =
                    lzx_read_lengths(reference_state, reference_lengths.data(), r.first, r.last, reference);
                ASSERT_EQ(lzx_read_lengths_fast(fast_state, fast_lengths.data(), r.first, r.last, fast), expected)
                    << "cut " << cut;
                ASSERT_TRUE(same_stream(reference, fast))
                    << "cut " << cut << ": cursor " << fast.cursor << " for " << reference.cursor << ", bits "
                    << fast.bits_left << " for " << reference.bits_left;
                ASSERT_EQ(reference_lengths, fast_lengths) << "cut " << cut;
                if (expected != LZX_OK) break;
            }
        }
    }
}

}  // namespace
