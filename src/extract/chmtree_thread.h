// The writer threads of the walk on several threads: each started with a small stack that this
// process maps for it and takes back when the thread is joined, so that a thread that starts has
// its stack, and the memory of the threads that have ended is there again for the rest of the run.
#pragma once

#include <pthread.h>

#include <cstddef>

struct ChmtreeThread {
    pthread_t id{};
    void* mapped = nullptr;  // the stack with a guard page at each end, when this process mapped it
    size_t mapped_size = 0;
    bool running = false;
};

// Starts `run(argument)` on a new thread: false (and nothing started) where the system has no
// memory or no thread for it.
bool chmtree_thread_start(ChmtreeThread& thread, void* (*run)(void*), void* argument);

// Waits for the thread to end and takes its stack back.
void chmtree_thread_join(ChmtreeThread& thread);
