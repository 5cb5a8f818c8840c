// The default path's decode tables against the reference lookup tables: the same lengths accepted
// and refused, every accepted code decoded to the same symbol with the same length whatever bits
// follow it, nothing written beyond the table, and nothing at all written by a refused build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lzx/lzx_huffman.h"
#include "lzx/lzx_table.h"
#include "support/lzx_test_data.h"
#include "support/lzx_encoder.h"

namespace {

constexpr uint32_t GUARD = 0xA5A5A5A5u;

struct TreeShape {
    const char* name;
    int symbols;
    int check_bits;     // the reference table's direct bits
    int min_root_bits;  // the decode table's root at least
    int root_bits;      // and at most
    int capacity;
};

const TreeShape main_shape = {"main", LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS, LZX_MAIN_ROOT_BITS, LZX_MAIN_ROOT_BITS,
                              LZX_MAIN_TABLE_ENTRIES};
const TreeShape length_shape = {"length", LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS, 1, LZX_LENGTH_ROOT_BITS,
                                LZX_LENGTH_TABLE_ENTRIES};
// The pretree's: a root wider than the reference's direct bits.
const TreeShape pretree_shape = {"pretree", LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS, LZX_PRETREE_ROOT_BITS,
                                 LZX_PRETREE_ROOT_BITS, LZX_PRETREE_DECODE_ENTRIES};
// A small root, so that short sets of lengths reach subtables of every depth.
const TreeShape small_root = {"small root", 20, 6, 1, 3, lzx_table_entries(20, 3)};

// Builds both tables from `lengths` and expects the same verdict and, where accepted, the same
// symbol and code length for every 16 bits that can follow.
void expect_same_decoding(const TreeShape& shape, std::vector<uint8_t> lengths, const std::string& what) {
    lengths.resize(size_t(shape.symbols), 0);
    std::vector<uint16_t> reference(size_t(lzx_lookup_entries(shape.symbols, shape.check_bits)));
    const int expected = lzx_build_reference_table(shape.symbols, shape.check_bits, lengths.data(), reference.data());

    std::vector<uint32_t> table(size_t(shape.capacity) + 64, GUARD);
    int32_t table_bits = -1;
    const int got = lzx_build_decode_table(shape.symbols, shape.check_bits, shape.min_root_bits, shape.root_bits,
                                           lengths.data(), table.data(), shape.capacity, table_bits);
    ASSERT_EQ(got, expected) << shape.name << ", " << what;
    for (size_t i = size_t(shape.capacity); i < table.size(); ++i) ASSERT_EQ(table[i], GUARD) << what << ": past the end";
    if (got != 0) {
        for (uint32_t entry : table) ASSERT_EQ(entry, GUARD) << what << ": a refused build wrote";
        return;
    }
    ASSERT_GE(table_bits, shape.min_root_bits);
    ASSERT_LE(table_bits, shape.root_bits);

    const LzxTree tree = {reference.data(), lengths.data(), shape.check_bits, shape.symbols};
    for (uint32_t next = 0; next < 0x10000; ++next) {
        BitStream bits;
        bits.input = nullptr;
        bits.input_length = 0;
        bits.cursor = 0;
        bits.bits_left = 32;
        bits.bit_buffer = next << 16 | 0x5A5A;
        uint32_t symbol = 0;
        ASSERT_EQ(lzx_decode_symbol(tree, bits, symbol), LZX_OK) << what;
        const int length = 32 - bits.bits_left;
        const uint32_t entry = lzx_table_entry(table.data(), table_bits, uint64_t(next) << 48 | 0x5A5A5A5A5A5Aull);
        ASSERT_EQ(entry & LZX_ENTRY_LINK, 0u) << what;
        ASSERT_EQ(lzx_entry_symbol(entry), symbol) << what << ": bits " << next;
        ASSERT_EQ(lzx_entry_length(entry), length) << what << ": bits " << next;
    }
}

// Lengths of a Huffman code over random frequencies, limited to 16 bits: complete codes with long
// and short codes of every kind, as an encoder makes them.
std::vector<uint8_t> huffman_lengths(int symbols, int used, LzxtRandom& rng, int skew) {
    std::vector<uint32_t> freq(size_t(symbols), 0);
    for (int i = 0; i < used; ++i) {
        uint32_t f = 1 + rng.below(1000);
        for (int k = 0; k < skew; ++k) f = f * (1 + rng.below(8));
        freq[rng.below(uint32_t(symbols))] += f;
    }
    std::vector<uint8_t> lengths(size_t(symbols), 0);
    lzxenc_code_lengths(freq.data(), symbols, LZX_MAX_CODE_LENGTH, lengths.data());
    return lengths;
}

TEST(DecodeTable, HuffmanCodesDecodeAsTheReferenceDoes) {
    LzxtRandom rng{31};
    for (const TreeShape* shape : {&main_shape, &length_shape, &pretree_shape, &small_root}) {
        for (int round = 0; round < 60; ++round) {
            const int used = 2 + int(rng.below(uint32_t(shape->symbols * 3)));
            expect_same_decoding(*shape, huffman_lengths(shape->symbols, used, rng, round % 6),
                                 "round " + std::to_string(round));
        }
    }
}

// Codes that are complete, over-full and incomplete by one step, lengths of 17 and more, the
// codes of up to the reference's direct bits filling the space exactly beside longer ones, and a
// code of every length.
TEST(DecodeTable, EdgesOfTheCodeSpaceAsTheReferenceJudgesThem) {
    LzxtRandom rng{77};
    for (const TreeShape* shape : {&main_shape, &length_shape, &pretree_shape, &small_root}) {
        SCOPED_TRACE(shape->name);
        expect_same_decoding(*shape, {}, "all zero");
        expect_same_decoding(*shape, {1}, "single length 1");
        expect_same_decoding(*shape, {1, 1}, "1, 1");
        expect_same_decoding(*shape, {1, 1, 1}, "1, 1, 1");
        expect_same_decoding(*shape, {1, 1, 17}, "1, 1, 17");
        expect_same_decoding(*shape, {0, 0, 17}, "single 17");
        expect_same_decoding(*shape, {0, 200}, "single 200");
        std::vector<uint8_t> every;
        for (int l = 1; l <= 16; ++l) every.push_back(uint8_t(l));
        every.push_back(16);
        expect_same_decoding(*shape, every, "every length 1..16");
        // The direct part of the reference exactly full, then codes that would overflow it.
        std::vector<uint8_t> full(size_t(shape->symbols), 0);
        full[0] = 1;
        for (int l = 2; l <= shape->check_bits; ++l) full[size_t(l - 1)] = uint8_t(l);
        full[size_t(shape->check_bits)] = uint8_t(shape->check_bits);
        expect_same_decoding(*shape, full, "short codes full");
        for (int extra : {shape->check_bits + 1, 16, 17}) {
            std::vector<uint8_t> more = full;
            more[size_t(shape->check_bits + 1)] = uint8_t(extra);
            expect_same_decoding(*shape, more, "short codes full, then " + std::to_string(extra));
        }
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> lengths = huffman_lengths(shape->symbols, 2 + int(rng.below(300)), rng, round % 4);
            std::vector<size_t> coded;
            for (size_t s = 0; s < lengths.size(); ++s) if (lengths[s] != 0) coded.push_back(s);
            const size_t a = coded[rng.below(uint32_t(coded.size()))];
            std::vector<uint8_t> changed = lengths;
            changed[a] = uint8_t(changed[a] - 1);  // over-full (or, from 1, a length 0: incomplete)
            expect_same_decoding(*shape, changed, "round " + std::to_string(round) + " one code shorter");
            changed = lengths;
            changed[a] = uint8_t(changed[a] + 1);  // incomplete (or 17)
            expect_same_decoding(*shape, changed, "round " + std::to_string(round) + " one code longer");
            changed = lengths;
            changed[rng.below(uint32_t(changed.size()))] = uint8_t(17 + rng.below(200));
            expect_same_decoding(*shape, changed, "round " + std::to_string(round) + " one length of 17 and more");
        }
    }
}

// The deepest subtables a main tree can have: codes of 16 bits wherever the root leaves room.
TEST(DecodeTable, DeepestSubtablesFitTheirRoom) {
    for (int long_codes : {2, 6, 64, 300, 640}) {
        // One code of each length 1..k, so that the rest of the space is 2^-k, filled with codes of 16.
        std::vector<uint8_t> lengths(LZX_MAIN_SYMBOLS, 0);
        int used = 0;
        uint32_t space = 0;  // in 2^-16 units
        for (int l = 1; space + (1u << (16 - l)) + uint32_t(long_codes) <= 0x10000u && l < 16; ++l) {
            lengths[size_t(used++)] = uint8_t(l);
            space += 1u << (16 - l);
        }
        while (space < 0x10000u && used < LZX_MAIN_SYMBOLS) {
            lengths[size_t(used++)] = 16;
            space += 1;
        }
        expect_same_decoding(main_shape, lengths, std::to_string(long_codes) + " long codes");
    }
}

}  // namespace
