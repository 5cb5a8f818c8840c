// Lookup-table build and symbol decoding: accepted and refused lengths, the table never written
// beyond its end, every code decoding to its symbol, and walks that end in any table.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lzx/lzx_huffman.h"
#include "support/lzx_encoder.h"

namespace {

// As a table value 0xA5A5 is 42405, larger than any symbol count used here, so an entry the build
// left alone cannot pass for a symbol.
constexpr uint16_t GUARD = 0xA5A5;
constexpr int GUARD_ENTRIES = 64;

struct Built {
    // 0 when the build accepts the lengths, 1 when it refuses them.
    int result;
    std::vector<uint16_t> table;  // the lookup entries, guard region cut off
    bool guard_intact;
};

// Builds into a table followed by a guard region, so that a write beyond the table shows.
Built build(int symbol_count, int table_bits, const std::vector<uint8_t>& lengths) {
    const int entries = lzx_lookup_entries(symbol_count, table_bits);
    // The entries themselves start out as GUARD too, not just the region behind them, so the table
    // begins with no zeros that could be mistaken for symbol 0.
    std::vector<uint16_t> table(static_cast<size_t>(entries + GUARD_ENTRIES), GUARD);
    std::vector<uint8_t> exact_lengths(lengths);
    // The build gets one length per symbol, so short lists are padded with 0, which means no code.
    // A list longer than symbol_count would be cut here.
    exact_lengths.resize(static_cast<size_t>(symbol_count), 0);
    Built built;
    built.result = lzx_build_reference_table(symbol_count, table_bits, exact_lengths.data(), table.data());
    built.guard_intact = true;
    // The guard is checked before the resize below drops it, and whether or not the build
    // succeeded.
    for (int i = entries; i < entries + GUARD_ENTRIES; ++i) built.guard_intact &= table[static_cast<size_t>(i)] == GUARD;
    table.resize(static_cast<size_t>(entries));
    built.table = table;
    return built;
}

// A reader whose next bits are `code` (length bits), followed by ones and then zeros.
BitStream reader_with(uint32_t code, int length) {
    BitStream bits;
    // There is no input behind the buffer: the 32 bits set here are what the decoder has, so 32
    // minus bits_left is the number it consumed.
    bits.input = nullptr;
    bits.input_length = 0;
    bits.cursor = 0;
    bits.bits_left = 32;
    // The code sits in the topmost bits. Code 0b10 of length 2 gives 0x80000000 | 0x3FFFFFFF =
    // 0xBFFFFFFF. Length 0 needs its own branch because shifting a 32-bit value by 32 is
    // undefined.
    bits.bit_buffer = length == 0 ? 0xFFFFFFFFu : (code << (32 - length)) | (0xFFFFFFFFu >> length);
    return bits;
}

std::vector<uint8_t> lengths_of(std::initializer_list<int> values) {
    std::vector<uint8_t> lengths;
    // Values must fit a byte; 255 is the largest length a table can be offered.
    for (int v : values) lengths.push_back(static_cast<uint8_t>(v));
    return lengths;
}

// Lengths 1, 2, ..., 15, 16, 16: a complete code that uses every code length.
std::vector<uint8_t> every_length() {
    std::vector<uint8_t> lengths;
    for (int l = 1; l <= 16; ++l) lengths.push_back(static_cast<uint8_t>(l));
    // Lengths 1 to 16 leave 1/65536 of the code space free, and this second 16 fills it.
    lengths.push_back(16);
    return lengths;
}

struct BuildCase {
    std::string name;
    int symbol_count;
    int table_bits;
    std::vector<uint8_t> lengths;  // the rest of the symbols: 0
    int result;
    std::vector<int> never_decoded;  // coded symbols that an accepted table must not hold
};

// Most results follow from how much of the code space is filled. A code of length l up to
// table_bits takes 2^(table_bits - l) direct entries: with 6 bits, lengths 1,1 take 32 + 32 = 64
// and fit, a third 1 would make 96, and a single 1 leaves 32 open. Longer codes share what the
// short ones leave: 1,7,7 fills 66/128 and is refused, while 1..7,7,7 reaches 129/128 and is
// refused as well.
std::vector<BuildCase> build_cases() {
    return {
        {"all zero: the empty tree", 20, 6, {}, 0, {}},
        {"lengths 1..7,7 (pretree)", 20, 6, lengths_of({1, 2, 3, 4, 5, 6, 7, 7}), 0, {}},
        {"lengths 1,1", 20, 6, lengths_of({1, 1}), 0, {}},
        {"lengths 1,1,1: over-full short code", 20, 6, lengths_of({1, 1, 1}), 1, {}},
        {"single length 1: incomplete", 20, 6, lengths_of({1}), 1, {}},
        {"1,1,9 with 6 bits: direct part exactly full, the longer code ignored", 20, 6, lengths_of({1, 1, 9}), 0, {2}},
        {"1,1,9 with 12 bits: the length-9 code overflows the direct part", 250, 12, lengths_of({1, 1, 9}), 1, {}},
        {"1,1,17: a length of 17 never codes", 20, 6, lengths_of({1, 1, 17}), 0, {}},
        {"single length 17: non-empty yet no code", 20, 6, lengths_of({17}), 1, {}},
        {"single length 255", 656, 12, lengths_of({0, 0, 255}), 1, {}},
        {"all 20 lengths 15: incomplete, runs out of node room", 20, 6, std::vector<uint8_t>(20, 15), 1, {}},
        {"aligned tree all 16: runs out of node room", 8, 7, std::vector<uint8_t>(8, 16), 1, {}},
        {"main tree all 656 lengths 16: incomplete", 656, 12, std::vector<uint8_t>(656, 16), 1, {}},
        {"over-full long code: 1..7,7,7", 20, 6, lengths_of({1, 2, 3, 4, 5, 6, 7, 7, 7}), 1, {}},
        {"incomplete long codes: 1,7,7", 20, 6, lengths_of({1, 7, 7}), 1, {}},
        {"far over-full long codes: 1..6 then fourteen 7s", 20, 6,
         lengths_of({1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}), 1, {}},
        {"every length 1..16 (pretree)", 20, 6, every_length(), 0, {}},
        {"every length 1..16 (main tree)", 656, 12, every_length(), 0, {}},
        {"every length 1..16 (17 symbols, 7 table bits)", 17, 7, every_length(), 0, {}},
        {"aligned tree all 3", 8, 7, std::vector<uint8_t>(8, 3), 0, {}},
        {"length tree: 250 symbols, 6 of 7 bits, 244 of 8 bits", 250, 12,
         [] {
             std::vector<uint8_t> l(250, 8);
             // In a 12-bit table, 6 codes of 7 bits take 32 entries each and 244 of 8 bits take
             // 16: 192 + 3904 = 4096, exactly full.
             for (int s = 0; s < 6; ++s) l[static_cast<size_t>(s)] = 7;
             return l;
         }(),
         0, {}},
        {"main tree: 160 codes of 11 bits and 496 of 13: incomplete", 656, 12,
         [] {
             // 160 codes of 11 bits (2 entries each, 320) and 496 of 13 bits (half an entry, 248):
             // 568 of 4096 entries, incomplete.
             std::vector<uint8_t> l(656, 13);
             for (int s = 0; s < 160; ++s) l[static_cast<size_t>(s)] = 11;
             return l;
         }(),
         1, {}},
    };
}

TEST(BuildTable, AcceptsAndRefusesAndNeverWritesBeyondTheTable) {
    for (const BuildCase& c : build_cases()) {
        SCOPED_TRACE(c.name);
        Built built = build(c.symbol_count, c.table_bits, c.lengths);
        EXPECT_EQ(built.result, c.result);
        EXPECT_TRUE(built.guard_intact);
        // A refused build is held to its result and the guard; its table is not decoded here.
        if (built.result != 0) continue;

        // Every symbol with a code of 1..16 bits decodes from its canonical code and consumes
        // exactly its length, except the ones the case says the table ignores.
        std::vector<uint8_t> lengths(c.lengths);
        lengths.resize(static_cast<size_t>(c.symbol_count), 0);
        // The codes come from the encoder's own tree, so the table is checked against a second
        // construction and not against itself.
        const std::vector<uint16_t> codes = lzxenc_tree(lengths).codes;
        const LzxTree tree = {built.table.data(), lengths.data(), c.table_bits, c.symbol_count};
        for (int s = 0; s < c.symbol_count; ++s) {
            const int length = lengths[static_cast<size_t>(s)];
            bool ignored = false;
            for (int n : c.never_decoded) ignored |= n == s;
            // The length test matters for the 1,1,17 case: the build accepts it, yet symbol 2 has
            // no code to look up.
            if (length == 0 || length > 16 || ignored) continue;
            BitStream bits = reader_with(codes[static_cast<size_t>(s)], length);
            // 9999 lies outside the largest alphabet, 656, so a decode that reports success
            // without storing a symbol fails the comparison.
            uint32_t symbol = 9999;
            ASSERT_EQ(lzx_decode_symbol(tree, bits, symbol), LZX_OK) << "symbol " << s;
            EXPECT_EQ(symbol, static_cast<uint32_t>(s));
            EXPECT_EQ(bits.bits_left, 32 - length) << "symbol " << s;
        }
        for (int ignored : c.never_decoded) {
            // The node entries are searched along with the direct ones, so an ignored symbol
            // cannot hide behind a node.
            for (uint16_t entry : built.table) EXPECT_NE(entry, ignored);
        }
    }
}

TEST(BuildTable, PretreeExampleLayout) {
    Built built = build(20, 6, lengths_of({1, 2, 3, 4, 5, 6, 7, 7}));
    ASSERT_EQ(built.result, 0);
    std::vector<uint16_t>& t = built.table;
    // The first 6 bits index the direct part, so lengths 1 to 6 cover 32, 16, 8, 4, 2 and 1
    // entries in code order. That is 63 of 64; the last index, 111111, is the shared prefix of the
    // two 7-bit codes.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(t[i], 0) << i;
    for (int i = 32; i < 48; ++i) EXPECT_EQ(t[i], 1) << i;
    for (int i = 48; i < 56; ++i) EXPECT_EQ(t[i], 2) << i;
    for (int i = 56; i < 60; ++i) EXPECT_EQ(t[i], 3) << i;
    EXPECT_EQ(t[60], 4);
    EXPECT_EQ(t[61], 4);
    EXPECT_EQ(t[62], 5);
    EXPECT_EQ(t[63], 32);  // the first node, right behind the direct part
    // Node n has its two children at entries 2n and 2n + 1, picked by the next bit. Node 32
    // therefore leads to 64 and 65. A value of 32 can be told from a symbol because this tree has
    // just 20.
    EXPECT_EQ(t[64], 6);
    EXPECT_EQ(t[65], 7);

    const std::vector<uint8_t> lengths = lengths_of({1, 2, 3, 4, 5, 6, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const LzxTree tree = {t.data(), lengths.data(), 6, 20};
    struct Decode {
        uint32_t bits;
        int count;
        uint32_t symbol;
    };
    // 1111110 looks up index 63, finds node 32, and its seventh bit, 0, selects entry 64, which is
    // symbol 6. The short codes are followed by ones, so 10 looks up 101111 = 47 and 0 looks up
    // 011111 = 31, the last entry of their ranges.
    for (const Decode d : {Decode{0b1111110, 7, 6}, Decode{0b1111111, 7, 7}, Decode{0b10, 2, 1}, Decode{0b0, 1, 0}}) {
        BitStream bits = reader_with(d.bits, d.count);
        uint32_t symbol = 99;
        ASSERT_EQ(lzx_decode_symbol(tree, bits, symbol), LZX_OK);
        EXPECT_EQ(symbol, d.symbol);
        EXPECT_EQ(bits.bits_left, 32 - d.count);
    }
}

TEST(BuildTable, TwoLengthOneCodesSplitTheDirectPart) {
    Built built = build(20, 6, lengths_of({1, 1}));
    ASSERT_EQ(built.result, 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(built.table[i], i < 32 ? 0 : 1) << i;
}

TEST(BuildTable, OverFullShortCodeIsRefusedBeforeItIsWritten) {
    Built built = build(20, 6, lengths_of({1, 1, 1}));
    ASSERT_EQ(built.result, 1);
    // The first two codes already fill entries 0 to 63, so a 2 in here would mean that the third
    // had overwritten one of them.
    for (int i = 0; i < 64; ++i) EXPECT_NE(built.table[i], 2) << i;
}

TEST(BuildTable, EmptyTreeDecodesSymbolZeroWithoutBits) {
    Built built = build(656, 12, {});
    ASSERT_EQ(built.result, 0);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(built.table[i], 0) << i;
    const std::vector<uint8_t> lengths(656, 0);
    const LzxTree tree = {built.table.data(), lengths.data(), 12, 656};
    // Whatever the buffer holds, the index lands on a 0 entry, and symbol 0 has length 0, so
    // bits_left stays at 32.
    for (uint32_t pattern : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        BitStream bits = reader_with(0, 0);
        bits.bit_buffer = pattern;
        uint32_t symbol = 99;
        ASSERT_EQ(lzx_decode_symbol(tree, bits, symbol), LZX_OK);
        EXPECT_EQ(symbol, 0u);
        EXPECT_EQ(bits.bits_left, 32);
    }
}

// A table that no build could accept, with nodes that point back at themselves: the walk gives up
// after 32 - table_bits steps instead of looping, and never leaves the table.
TEST(DecodeSymbol, WalkInAnInconsistentTableEnds) {
    struct Case {
        int symbol_count;
        int table_bits;
    };
    for (const Case c : {Case{20, 6}, Case{8, 7}, Case{656, 12}, Case{250, 12}}) {
        const int direct = 1 << c.table_bits;
        // The children of node direct / 2 start at entry direct, and those hold the same node
        // again. With 6 table bits, node 32 leads to entries 64 and 65, both 32.
        const uint16_t node = static_cast<uint16_t>(direct / 2);
        std::vector<uint16_t> table(static_cast<size_t>(lzx_lookup_entries(c.symbol_count, c.table_bits)), node);
        // A length of 1 fits the 32 bits held, so the error has to come from the walk and not from
        // the length.
        const std::vector<uint8_t> lengths(static_cast<size_t>(c.symbol_count), 1);
        const LzxTree tree = {table.data(), lengths.data(), c.table_bits, c.symbol_count};
        for (uint32_t pattern : {0u, 0xFFFFFFFFu, 0xA5A5A5A5u}) {
            BitStream bits = reader_with(0, 0);
            bits.bit_buffer = pattern;
            uint32_t symbol = 0;
            EXPECT_EQ(lzx_decode_symbol(tree, bits, symbol), LZX_ERR_DATA);
        }
    }
}

// What a failed build leaves behind is still walked safely.
TEST(DecodeSymbol, TableLeftByAFailedBuildIsWalkedSafely) {
    const std::vector<uint8_t> lengths(20, 15);
    Built built = build(20, 6, lengths);
    ASSERT_EQ(built.result, 1);
    const LzxTree tree = {built.table.data(), lengths.data(), 6, 20};
    for (uint32_t pattern : {0u, 0xFFFFFFFFu, 0x00FF00FFu, 0x5A5A5A5Au}) {
        BitStream bits = reader_with(0, 0);
        bits.bit_buffer = pattern;
        uint32_t symbol = 0;
        const LzxResult result = lzx_decode_symbol(tree, bits, symbol);
        // Either result is acceptable for such a table. What counts is that a success gives a
        // symbol of this tree and does not drive bits_left below zero.
        if (result == LZX_OK) {
            EXPECT_LT(symbol, 20u);
            EXPECT_GE(bits.bits_left, 0);
        }
    }
}

// Lengths rewritten after their table was built cannot make the decoder consume bits it does not
// hold.
TEST(DecodeSymbol, LengthBeyondTheBitsHeldIsRefused) {
    Built built = build(20, 6, lengths_of({1, 1}));
    ASSERT_EQ(built.result, 0);
    // The table still maps a leading 0 bit to symbol 0, but that symbol now claims 200 bits while
    // the reader holds 32.
    const std::vector<uint8_t> lengths = lengths_of({200, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const LzxTree tree = {built.table.data(), lengths.data(), 6, 20};
    BitStream bits = reader_with(0, 1);
    uint32_t symbol = 0;
    EXPECT_EQ(lzx_decode_symbol(tree, bits, symbol), LZX_ERR_DATA);
}

}  // namespace
