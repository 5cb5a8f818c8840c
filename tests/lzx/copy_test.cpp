// The word-wise match copies against the one-byte-at-a-time rule, for every length and every
// distance up to past the widest step, and for sources in the window's tail that wrap to 0.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lzx/lzx_copy.h"

namespace {

std::vector<uint8_t> patterned(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
    return bytes;
}

// Copies forward one byte at a time, each byte from `distance` back in the window (mod size).
void copy_bytewise(std::vector<uint8_t>& window, uint32_t pos, uint32_t from, uint32_t length) {
    const uint32_t size = static_cast<uint32_t>(window.size());
    for (uint32_t i = 0; i < length; ++i) window[pos + i] = window[(from + i) % size];
}

}  // namespace

// Every length 1..258 at every distance 1..300: the bytes written equal the byte-by-byte result,
// and nothing past the match changes (those bytes are history a later match may read).
TEST(Copy, BackCopiesMatchTheByteRuleAndWriteNothingPastTheMatch) {
    const uint32_t start = 400;
    const std::vector<uint8_t> before = patterned(start + 300);
    for (uint32_t distance = 1; distance <= 300; ++distance) {
        for (uint32_t length = 1; length <= 258; ++length) {
            std::vector<uint8_t> expected = before;
            std::vector<uint8_t> got = before;
            copy_bytewise(expected, start, start - distance, length);
            lzx_copy_back(got.data() + start, distance, length);
            ASSERT_EQ(got, expected) << "distance " << distance << " length " << length;
        }
    }
}

// Sources at or past the destination read the previous pass's bytes in the tail, then wrap to
// position 0 and trail the destination by the offset.
TEST(Copy, TailSourcesWrapToTheWindowStart) {
    const uint32_t size = 1024;
    const std::vector<uint8_t> before = patterned(size);
    for (uint32_t pos : {0u, 1u, 5u, 40u, 700u}) {
        for (uint32_t offset : {size - 1, size - 3, size - 40, size - 300, pos + 1, pos + 16, pos + 33}) {
            if (offset <= pos || offset > size) continue;  // not a tail source
            const uint32_t from = pos + size - offset;
            for (uint32_t length : {1u, 2u, 7u, 16u, 31u, 33u, 100u, 258u}) {
                if (pos + length > size) continue;
                std::vector<uint8_t> expected = before;
                std::vector<uint8_t> got = before;
                copy_bytewise(expected, pos, from, length);
                lzx_copy_match(got.data(), size, pos, from, length);
                ASSERT_EQ(got, expected) << "pos " << pos << " offset " << offset << " length " << length;
            }
        }
    }
}
