// Decoder windows of their own, for intervals decoded and kept.
#include "lzxc/chm_window.h"

#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "lzx/lzx.h"

void ChmWindowRelease::operator()(uint8_t* window) const {
#if defined(MAP_ANONYMOUS) && defined(MAP_POPULATE)
    if (mapped) {
        munmap(window, size);
        return;
    }
#endif
    delete[] window;
}

namespace {

#if defined(MAP_ANONYMOUS) && defined(MAP_POPULATE)
// The memory a mapped window takes: whole pages, so that each of many mapped at once is unmapped
// on its own.
size_t chm_window_span(uint32_t window_bits) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t unit = page > 0 ? size_t(page) : 4096;
    return (size_t(lzx_window_buffer_size(window_bits)) + unit - 1) / unit * unit;
}
#endif

}  // namespace

// Windows are not cleared: a match that reads what the window held before sets unwritten_read, and
// its interval is decoded again with the bytes it reads, or lost.
ChmWindowBuffer chm_window_buffer(uint32_t window_bits) {
    std::vector<ChmWindowBuffer> one;
    chm_window_buffers(window_bits, 1, &one);
    if (!one.empty()) return std::move(one.front());
    const size_t size = size_t(lzx_window_buffer_size(window_bits));
    return ChmWindowBuffer(new (std::nothrow) uint8_t[size], ChmWindowRelease{size, window_bits, false});
}

void chm_window_buffers(uint32_t window_bits, size_t count, std::vector<ChmWindowBuffer>* out) {
#if defined(MAP_ANONYMOUS) && defined(MAP_POPULATE)
    const size_t span = chm_window_span(window_bits);
    if (count == 0 || span > SIZE_MAX / count) return;
    void* mapped = mmap(nullptr, span * count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped == MAP_FAILED) return;
    try {
        out->reserve(out->size() + count);
    } catch (const std::bad_alloc&) {
        munmap(mapped, span * count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        out->emplace_back(static_cast<uint8_t*>(mapped) + i * span, ChmWindowRelease{span, window_bits, true});
    }
#else
    for (size_t i = 0; i < count; ++i) {
        const size_t size = size_t(lzx_window_buffer_size(window_bits));
        ChmWindowBuffer window(new (std::nothrow) uint8_t[size], ChmWindowRelease{size, window_bits, false});
        if (window == nullptr) return;
        out->push_back(std::move(window));
    }
#endif
}
