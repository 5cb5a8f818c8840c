// A decoder's window of its own, which a decoded interval is kept in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A decoder's window of its own, lzx_window_buffer_size bytes. A cache of decoded intervals keeps
// each interval in the window it was decoded in, so that it takes a new one for every interval
// until the cap is reached: where the system can, windows are mapped with their pages in one call
// for many at once, which costs far less than faulting each page in as the decoder first writes it.
struct ChmWindowRelease {
    size_t size = 0;          // the memory the window takes
    uint32_t bits = 0;        // the window it is for
    bool mapped = false;
    void operator()(uint8_t* window) const;
};
using ChmWindowBuffer = std::unique_ptr<uint8_t[], ChmWindowRelease>;
ChmWindowBuffer chm_window_buffer(uint32_t window_bits);
// `count` windows at once (fewer, or none, where there is no memory for them), into `out`.
void chm_window_buffers(uint32_t window_bits, size_t count, std::vector<ChmWindowBuffer>* out);
