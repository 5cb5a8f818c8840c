// Faulting in a large new buffer on a second thread while the main thread fills it.
//
// A decoded section of 150 MB is tens of thousands of fresh pages, and taking each page's first
// fault inside the decoder's loop costs about a tenth of a whole extraction. A helper thread asks
// the kernel to map the pages ahead of the decoder instead; it never touches their bytes, so what
// the buffer holds is exactly what the main thread writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

// Buffers smaller than this are left to fault in as they are written: the thread costs more.
constexpr size_t CHM_PREFAULT_MIN_SIZE = size_t(8) << 20;

// The helper thread, or none. Destroying it, or assigning another (`prefault = {}`), asks the
// thread to stop and waits for it. A plain std::thread and a stop flag, since not every C++
// library has std::jthread; the flag lives on the heap so that it stays put when this moves.
struct ChmPrefault {
    std::thread thread;
    std::unique_ptr<std::atomic<bool>> stop;

    ChmPrefault() = default;
    ChmPrefault(ChmPrefault&&) = default;
    ChmPrefault& operator=(ChmPrefault&& other) {
        if (this != &other) {
            stop_and_join();
            thread = std::move(other.thread);
            stop = std::move(other.stop);
        }
        return *this;
    }
    ~ChmPrefault() { stop_and_join(); }

    void stop_and_join() {
        if (thread.joinable()) {
            stop->store(true, std::memory_order_relaxed);
            thread.join();
        }
    }
};

// Starts mapping the pages of `buffer` from its start on; returns a thread that stops, one step
// later, when it is asked to or destroyed. Returns no thread for a small buffer, where the system
// cannot map pages in advance, or when no thread can be started: the buffer then faults in as it
// is written, which is slower but the same.
ChmPrefault chm_prefault(uint8_t* buffer, size_t length);
