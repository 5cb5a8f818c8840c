// Mapping a buffer's pages on a second thread must never change a byte of it, whether the owner
// wrote those bytes before the thread started or writes them while it runs.
#include <gtest/gtest.h>

#include <memory>

#include "chm/chm_prefault.h"

namespace {

uint8_t pattern(size_t i) { return uint8_t(i * 131 + (i >> 12)); }

TEST(Prefault, BufferHoldsExactlyWhatItsOwnerWrites) {
    const size_t length = 3 * CHM_PREFAULT_MIN_SIZE + 12345;  // not a whole number of pages
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
    const size_t before = length / 3;
    for (size_t i = 0; i < before; ++i) {
        buffer[i] = pattern(i);
    }
    ChmPrefault prefault = chm_prefault(buffer.get(), length);
    for (size_t i = before; i < length; ++i) {
        buffer[i] = pattern(i);
    }
    prefault = {};
    for (size_t i = 0; i < length; ++i) {
        ASSERT_EQ(buffer[i], pattern(i)) << "byte " << i;
    }
}

}  // namespace
