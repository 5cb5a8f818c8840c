// The container's variable-length integers: 7 bits a byte, most significant group first, a set
// high bit when another byte follows; the low 32 bits are kept.
#include <gtest/gtest.h>

#include <vector>

#include "chm/chm.h"

namespace {

struct EncintCase {
    const char* what;
    std::vector<uint8_t> bytes;  // the buffer ends right after these bytes
    uint32_t value;
    size_t consumed;
};

const EncintCase k_values[] = {
    {"one byte", {0x05}, 5, 1},
    {"largest one-byte value", {0x7F}, 127, 1},
    {"smallest two-byte value", {0x81, 0x00}, 128, 2},
    {"two bytes", {0x82, 0x7F}, 383, 2},
    {"201, a two-byte name length", {0x81, 0x49}, 201, 2},
    {"leading empty group", {0x80, 0x05}, 5, 2},
    {"stops at the first clear high bit", {0x05, 0x81, 0x00}, 5, 1},
    {"2^32 - 1 in five bytes", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu, 5},
    {"bits above 32 are lost", {0x9F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu, 5},
    {"six bytes keep the low 32 bits", {0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, 6},
};

TEST(Encint, DecodesAndStepsPast) {
    for (const EncintCase& c : k_values) {
        std::vector<uint8_t> bytes = c.bytes;  // exact-size heap block: an over-read leaves it
        const uint8_t* cursor = bytes.data();
        uint32_t value = chm_read_encint(cursor, bytes.data() + bytes.size());
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(cursor, bytes.data() + c.consumed) << c.what;
    }
}

struct EndCase {
    const char* what;
    std::vector<uint8_t> bytes;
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
        chm_read_encint(cursor, bytes.data() + c.end);
        EXPECT_EQ(cursor, nullptr) << c.what;
    }
}

TEST(Encint, ValueEndingRightAtTheEndIsWhole) {
    std::vector<uint8_t> bytes = {0x82, 0x7F};
    const uint8_t* cursor = bytes.data();
    EXPECT_EQ(chm_read_encint(cursor, bytes.data() + 2), 383u);
    EXPECT_EQ(cursor, bytes.data() + 2);
}

}  // namespace
