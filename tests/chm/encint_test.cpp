// The container's variable-length integers: 7 bits a byte, most significant group first, a set
// high bit when another byte follows; read whole up to 64 bits, a longer value as 2^64 - 1.
#include <gtest/gtest.h>

#include <vector>

#include "chm/chm.h"

namespace {

// Table-driven checks of chm_read_encint, which moves the caller's cursor past the value it reads
// and takes the end of the readable range. One table holds complete encodings with the value and
// byte count expected; the other holds ranges that stop before the value does, where the cursor
// must come back null. The last test covers the boundary between the two.
struct EncintCase {
    const char* what;
    std::vector<uint8_t> bytes;  // the buffer ends right after these bytes
    uint64_t value;
    // Counts every byte through the first with a clear high bit, so leading 0x80 bytes count, and
    // so do all the bytes of a value too large to hold.
    size_t consumed;
};

// {0x82, 0x7F} is 2 * 128 + 127 = 383. In ten bytes the last nine carry 63 bits, so a first group
// of 1 still fits (2^63) and a first group of 2 is already 2^64.
const EncintCase k_values[] = {
    {"one byte", {0x05}, 5, 1},
    {"largest one-byte value", {0x7F}, 127, 1},
    {"smallest two-byte value", {0x81, 0x00}, 128, 2},
    {"two bytes", {0x82, 0x7F}, 383, 2},
    {"201, a two-byte name length", {0x81, 0x49}, 201, 2},
    {"leading empty group", {0x80, 0x05}, 5, 2},
    {"stops at the first clear high bit", {0x05, 0x81, 0x00}, 5, 1},
    {"2^32 - 1 in five bytes", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu, 5},
    {"bits above 32 are kept", {0x9F, 0xFF, 0xFF, 0xFF, 0x7F}, 0x1FFFFFFFFull, 5},
    {"2^32 + 200", {0x90, 0x80, 0x80, 0x81, 0x48}, 0x1000000C8ull, 5},
    {"six bytes", {0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, 0x800000001ull, 6},
    {"2^64 - 1 in ten bytes", {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, UINT64_MAX, 10},
    {"2^63 in ten bytes", {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, uint64_t(1) << 63, 10},
    {"empty leading groups do not count", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05},
     5, 12},
    // Longer than 64 bits: no offset, length or section can be so large.
    {"2^64 reads as 2^64 - 1", {0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, UINT64_MAX, 10},
    {"2^70 + 5 reads as 2^64 - 1, all its bytes passed",
     {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05}, UINT64_MAX, 11},
    {"twenty groups of ones",
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0x7F},
     UINT64_MAX, 20},
};

TEST(Encint, DecodesAndStepsPast) {
    for (const EncintCase& c : k_values) {
        std::vector<uint8_t> bytes = c.bytes;  // exact-size heap block: an over-read leaves it
        const uint8_t* cursor = bytes.data();
        const uint64_t value = chm_read_encint(cursor, bytes.data() + bytes.size());
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(cursor, bytes.data() + c.consumed) << c.what;
    }
}

struct EndCase {
    const char* what;
    std::vector<uint8_t> bytes;
    // May be less than bytes.size(): {0x81, 0x00} with end 1 would read as 128 if the byte at the
    // end were used.
    size_t end;  // where the readable range ends
};

const EndCase k_runs_into_end[] = {
    {"empty range", {0x05}, 0},
    {"continuation byte at the end", {0x81}, 1},
    {"several continuation bytes", {0x81, 0x80, 0x80}, 3},
    {"the last byte lies at the end, not before it", {0x81, 0x00}, 1},
    {"five bytes of which four are readable", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 4},
};

TEST(Encint, RunningIntoTheEndClearsTheCursor) {
    for (const EndCase& c : k_runs_into_end) {
        std::vector<uint8_t> bytes = c.bytes;
        const uint8_t* cursor = bytes.data();
        // The result is ignored because no return value can signal failure: even UINT64_MAX is a
        // valid reading. Only the null cursor tells.
        chm_read_encint(cursor, bytes.data() + c.end);
        EXPECT_EQ(cursor, nullptr) << c.what;
    }
}

// The end is exclusive, so a cursor equal to it means success, not a value cut short.
TEST(Encint, ValueEndingRightAtTheEndIsWhole) {
    std::vector<uint8_t> bytes = {0x82, 0x7F};
    const uint8_t* cursor = bytes.data();
    EXPECT_EQ(chm_read_encint(cursor, bytes.data() + 2), 383u);
    EXPECT_EQ(cursor, bytes.data() + 2);
}

}  // namespace
