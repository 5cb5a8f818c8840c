// Pages of a new buffer mapped in advance, a step at a time, until the buffer ends or the owner
// has finished with it.
#include "lzxc/chm_prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <system_error>

namespace {

// Pages mapped per system call: the thread notices a stop request at most one step late.
constexpr size_t CHM_PREFAULT_STEP = size_t(2) << 20;

}  // namespace

ChmPrefault chm_prefault(uint8_t* buffer, size_t length) {
#ifdef MADV_POPULATE_WRITE
    if (length < CHM_PREFAULT_MIN_SIZE) {
        return {};
    }
    // Only whole pages inside the buffer: madvise takes page-aligned ranges.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(buffer) + page - 1) / page * page;
    const uintptr_t end = (uintptr_t(buffer) + length) / page * page;
    if (end <= first) {
        return {};
    }
    try {
        ChmPrefault prefault;
        prefault.stop = std::make_unique<std::atomic<bool>>(false);
        const std::atomic<bool>* stop = prefault.stop.get();
        prefault.thread = std::thread([first, end, stop] {
            for (uintptr_t at = first; at < end; at += CHM_PREFAULT_STEP) {
                if (stop->load(std::memory_order_relaxed)) {
                    return;
                }
                const size_t step = end - at < CHM_PREFAULT_STEP ? end - at : CHM_PREFAULT_STEP;
                // A kernel without this request refuses it at once; the pages then fault as written.
                if (madvise(reinterpret_cast<void*>(at), step, MADV_POPULATE_WRITE) != 0) {
                    return;
                }
            }
        });
        return prefault;
    } catch (const std::system_error&) {
        return {};
    }
#else
    (void)buffer;
    (void)length;
    return {};
#endif
}
