// The bit reader: word order, bit order, refill rule, and the input end.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lzx/lzx_bits.h"

namespace {

BitStream reader_over(const std::vector<uint8_t>& input) {
    BitStream bits;
    bits.input = input.empty() ? nullptr : input.data();
    bits.input_length = input.size();
    bits.cursor = 0;
    bits_init(bits);
    return bits;
}

// Every bit below the valid ones is 0: the decoder relies on it when it ORs in a new word.
bool low_bits_clear(const BitStream& bits) {
    if (bits.bits_left >= 32) return true;
    return (bits.bit_buffer & (0xFFFFFFFFu >> bits.bits_left)) == 0;
}

TEST(BitReader, WordsAreLittleEndianAndBitsMostSignificantFirst) {
    const std::vector<uint8_t> input = {0x34, 0x12, 0x78, 0x56};
    BitStream bits = reader_over(input);
    EXPECT_EQ(bits_read(bits, 16), 0x1234u);
    EXPECT_EQ(bits_read(bits, 16), 0x5678u);

    bits = reader_over(input);
    EXPECT_EQ(bits_read(bits, 4), 0x1u);
    EXPECT_EQ(bits_read(bits, 12), 0x234u);
    EXPECT_EQ(bits_read(bits, 17), 0x5678u << 1);  // 17 bits: the second word and a zero past the end
}

TEST(BitReader, EnsureFetchesOnlyWhileShort) {
    const std::vector<uint8_t> input = {1, 2, 3, 4, 5, 6};
    BitStream bits = reader_over(input);
    bits_ensure(bits, 17);  // empty reader: two words
    EXPECT_EQ(bits.bits_left, 32);
    EXPECT_EQ(bits.cursor, 4u);
    EXPECT_EQ(bits.bit_buffer, 0x02010403u);

    bits = reader_over(input);
    bits_ensure(bits, 16);
    EXPECT_EQ(bits.bits_left, 16);
    bits_ensure(bits, 16);  // already 16 held: nothing fetched
    EXPECT_EQ(bits.bits_left, 16);
    EXPECT_EQ(bits.cursor, 2u);
}

TEST(BitReader, PeekConsumesNothingAndRemoveShiftsInZeros) {
    const std::vector<uint8_t> input = {0xFF, 0xFF, 0xFF, 0xFF};
    BitStream bits = reader_over(input);
    bits_ensure(bits, 17);
    EXPECT_EQ(bits_peek(bits, 3), 7u);
    EXPECT_EQ(bits_peek(bits, 3), 7u);
    bits_remove(bits, 5);
    EXPECT_EQ(bits.bits_left, 27);
    EXPECT_TRUE(low_bits_clear(bits));
    bits_remove(bits, 27);  // down to nothing held
    EXPECT_EQ(bits.bits_left, 0);
    EXPECT_EQ(bits.bit_buffer, 0u);

    bits = reader_over(input);
    bits_ensure(bits, 17);
    bits_remove(bits, 32);  // a whole full buffer at once
    EXPECT_EQ(bits.bit_buffer, 0u);
    EXPECT_EQ(bits.bits_left, 0);
}

// Any sequence of widths reads the same bits as taking the words one by one, most significant
// bit first, and the buffer keeps its zero-below invariant throughout.
TEST(BitReader, MixedWidthsFollowTheWordBitOrder) {
    std::vector<uint8_t> input(64);
    uint32_t seed = 12345;
    for (uint8_t& byte : input) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<int> stream_bits;
    for (size_t i = 0; i + 1 < input.size(); i += 2) {
        const uint32_t word = input[i] | input[i + 1] << 8;
        for (int b = 15; b >= 0; --b) stream_bits.push_back((word >> b) & 1);
    }
    const int widths[] = {1, 17, 3, 16, 5, 8, 4, 13, 2, 17, 7, 11, 1, 16, 9, 6, 12, 15, 10, 14, 17, 17, 3};
    BitStream bits = reader_over(input);
    size_t at = 0;
    for (int width : widths) {
        uint32_t expected = 0;
        for (int i = 0; i < width; ++i) expected = expected << 1 | static_cast<uint32_t>(stream_bits[at++]);
        EXPECT_EQ(bits_read(bits, width), expected) << "width " << width << " at bit " << at - width;
        EXPECT_TRUE(low_bits_clear(bits));
        EXPECT_LE(bits.bits_left, 32);
    }
}

// Words past the end read as zero bits, a word with only its first byte present reads as that
// byte, and the cursor keeps counting as if the words were there. The input sits in a buffer of
// exactly its size, so the sanitizer catches any read beyond it.
TEST(BitReader, PastTheEndReadsZerosAndStillAdvances) {
    struct Case {
        std::vector<uint8_t> input;
        uint32_t first_word;  // the 16 bits read first
    };
    const Case cases[] = {
        {{}, 0x0000},            // no input at all
        {{0xAB}, 0x00AB},        // low byte present, high byte past the end
        {{0x34, 0x12}, 0x1234},  // one whole word, then nothing
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> exact(c.input);
        BitStream bits = reader_over(exact);
        EXPECT_EQ(bits_read(bits, 16), c.first_word);
        for (int i = 0; i < 100; ++i) EXPECT_EQ(bits_read(bits, 16), 0u);
        EXPECT_EQ(bits.cursor, 2u * 101);
    }
}

TEST(BitReader, InputByteIsZeroOutsideTheInput) {
    const std::vector<uint8_t> input = {7, 8};
    const BitStream bits = reader_over(input);
    EXPECT_EQ(bits_input_byte(bits, 0), 7u);
    EXPECT_EQ(bits_input_byte(bits, 1), 8u);
    EXPECT_EQ(bits_input_byte(bits, 2), 0u);
    EXPECT_EQ(bits_input_byte(bits, 1000000), 0u);
}

}  // namespace
