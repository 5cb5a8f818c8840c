// The word-wise match copies against the one-byte-at-a-time rule, for every length and every
// distance up to past the widest step, and for sources in the window's tail that wrap to 0.

#include <gtest/gtest.h>

#include <algorithm>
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
// position 0 and trail the destination by the offset; nothing past the match changes.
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
                lzx_copy_from_tail(got.data() + pos, got.data() + from, got.data() + size, got.data(), length);
                ASSERT_EQ(got, expected) << "pos " << pos << " offset " << offset << " length " << length;
            }
        }
    }
}

// The same tail in a buffer of its own (a call that decodes straight into its output, at the
// start of a pass): the source runs from the window's tail into the output's start.
TEST(Copy, TailSourcesInAnotherBufferRunOnIntoTheOutput) {
    const uint32_t size = 1024;
    const std::vector<uint8_t> window = patterned(size);
    for (uint32_t pos : {0u, 3u, 100u}) {
        for (uint32_t offset : {pos + 1, pos + 9, size - 1, size}) {
            for (uint32_t length : {2u, 9u, 40u, 258u}) {
                std::vector<uint8_t> output(pos + length + 8, 0xEE);
                for (uint32_t i = 0; i < pos; ++i) output[i] = uint8_t(0x40 + i);
                // The expected bytes: the window's pass before this one, then the output, as one line.
                std::vector<uint8_t> line(window);
                line.insert(line.end(), output.begin(), output.begin() + pos);
                for (uint32_t i = 0; i < length; ++i) line.push_back(line[line.size() - offset]);
                std::vector<uint8_t> got = output;
                lzx_copy_from_tail(got.data() + pos, window.data() + size + pos - offset, window.data() + size,
                                   got.data(), length);
                const std::vector<uint8_t> expected_match(line.end() - long(length), line.end());
                ASSERT_EQ(std::vector<uint8_t>(got.begin() + pos, got.begin() + pos + length), expected_match)
                    << "pos " << pos << " offset " << offset << " length " << length;
                ASSERT_TRUE(std::equal(got.begin() + pos + length, got.end(), output.begin() + pos + length));
            }
        }
    }
}

// The copies that run on past the match: the match's bytes as the byte rule gives them, and no
// write at or beyond LZX_COPY_OVERRUN bytes past its end.
TEST(Copy, CopiesPastTheMatchKeepWithinTheirOverrun) {
    const uint32_t start = 400;
    const std::vector<uint8_t> before = patterned(start + 258 + LZX_COPY_OVERRUN + 32);
    for (uint32_t distance = 1; distance <= 300; ++distance) {
        if (distance > start) break;
        for (uint32_t length = 2; length <= 258; ++length) {
            std::vector<uint8_t> expected = before;
            std::vector<uint8_t> got = before;
            copy_bytewise(expected, start, start - distance, length);
            lzx_copy_back_over(got.data() + start, distance, length);
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + start + length, expected.begin()))
                << "distance " << distance << " length " << length;
            ASSERT_TRUE(std::equal(got.begin() + start + length + LZX_COPY_OVERRUN, got.end(),
                                   expected.begin() + start + length + LZX_COPY_OVERRUN))
                << "distance " << distance << " length " << length << ": a write past the overrun";
        }
    }
}
