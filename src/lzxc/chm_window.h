// A decoder's window of its own, which a decoded interval is kept in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// ChmWindowBuffer is a decoder's window of its own, lzx_window_buffer_size bytes; its deleter,
// ChmWindowRelease, gives back the memory as it was had.
//
// Why windows are made in bulk: a cache of decoded intervals keeps each interval in the window it
// was decoded in, so it takes a new window for every interval until the cap is reached. Where the
// system can, windows are mapped with their pages prefaulted in one call for many at once, which
// costs far less than faulting each page in as the decoder first writes it.
struct ChmWindowRelease {
    size_t size = 0;          // the memory the window takes
    uint32_t bits = 0;        // the window it is for
    bool mapped = false;
    void operator()(uint8_t* window) const;
};
using ChmWindowBuffer = std::unique_ptr<uint8_t[], ChmWindowRelease>;
// chm_window_buffer() returns a window for 2^window_bits; null where there is no memory for one.
ChmWindowBuffer chm_window_buffer(uint32_t window_bits);
// chm_window_buffers() adds `count` windows made at once to `out`: fewer, or none, where there is
// no memory for them.
void chm_window_buffers(uint32_t window_bits, size_t count, std::vector<ChmWindowBuffer>* out);
