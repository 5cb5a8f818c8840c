// Faulting in a large new buffer on a second thread while the main thread fills it.
//
// A decoded section of 150 MB is tens of thousands of fresh pages, and taking each page's first
// fault inside the decoder's loop costs about a tenth of a whole extraction. A helper thread asks
// the kernel to map the pages ahead of the decoder instead; it never touches their bytes, so what
// the buffer holds is exactly what the main thread writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

// Buffers smaller than this are left to fault in as they are written: the thread costs more.
constexpr size_t CHM_PREFAULT_MIN_SIZE = size_t(8) << 20;

// Starts mapping the pages of `buffer` from its start on; returns a thread that stops, one step
// later, when it is asked to or destroyed. Returns no thread for a small buffer, where the system
// cannot map pages in advance, or when no thread can be started: the buffer then faults in as it
// is written, which is slower but the same.
std::jthread chm_prefault(uint8_t* buffer, size_t length);
