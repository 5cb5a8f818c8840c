// Mapping a buffer's pages on a second thread must never change a byte of it, whether the owner
// wrote those bytes before the thread started or writes them while it runs; and it must map
// them, where the system can.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "lzxc/chm_prefault.h"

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

#ifdef MADV_POPULATE_WRITE
// The pages of `length` bytes at `at` that are in memory.
size_t resident_pages(void* at, size_t length, size_t page) {
    std::vector<unsigned char> in((length + page - 1) / page);
    if (mincore(at, length, in.data()) != 0) return SIZE_MAX;
    size_t count = 0;
    for (unsigned char flags : in) count += flags & 1;
    return count;
}

// Left to itself, the thread maps every page of a fresh buffer that nobody has touched.
TEST(Prefault, MapsEveryPageOfAFreshBuffer) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t length = 3 * CHM_PREFAULT_MIN_SIZE;
    void* fresh = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(fresh, MAP_FAILED);
    // Whether this system maps pages on request at all (an older kernel, or an emulator, may not).
    const bool maps = madvise(fresh, page, MADV_POPULATE_WRITE) == 0 && resident_pages(fresh, page, page) == 1;
    if (!maps) {
        munmap(fresh, length);
        GTEST_SKIP() << "pages are not mapped on request here";
    }
    uint8_t* const buffer = static_cast<uint8_t*>(fresh) + page;  // the rest has not been touched
    const size_t rest = length - page;
    EXPECT_EQ(resident_pages(buffer, rest, page), 0u);
    ChmPrefault prefault = chm_prefault(buffer, rest);
    ASSERT_TRUE(prefault.thread.joinable()) << "no thread for a buffer of " << rest << " bytes";
    prefault.thread.join();
    EXPECT_EQ(resident_pages(buffer, rest, page), rest / page);
    for (size_t i = 0; i < rest; i += page) ASSERT_EQ(buffer[i], 0) << "byte " << i;
    munmap(fresh, length);
}
#endif

}  // namespace
