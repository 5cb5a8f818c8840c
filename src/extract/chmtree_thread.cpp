// Writer threads with stacks of their own (chmtree_thread.h).
#include "extract/chmtree_thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace {

// A writer's deepest calls (the decoder's, the file system's) take some tens of KB: its reader,
// the largest thing it uses, is on the heap. A sanitizer's checks take several times that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t CHMTREE_THREAD_STACK = size_t(4) << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr size_t CHMTREE_THREAD_STACK = size_t(4) << 20;
#else
constexpr size_t CHMTREE_THREAD_STACK = size_t(256) << 10;
#endif
#else
constexpr size_t CHMTREE_THREAD_STACK = size_t(256) << 10;
#endif

size_t chmtree_stack_size() {
    size_t size = CHMTREE_THREAD_STACK;
#ifdef PTHREAD_STACK_MIN
    size = std::max(size, size_t(PTHREAD_STACK_MIN));
#endif
    return size;
}

size_t chmtree_page_size() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(page) : 4096;
}

}  // namespace

bool chmtree_thread_start(ChmtreeThread& thread, void* (*run)(void*), void* argument) {
    thread = ChmtreeThread();
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    const size_t page = chmtree_page_size();
    const size_t stack = (chmtree_stack_size() + page - 1) / page * page;
    bool ready = false;
#if defined(MAP_ANONYMOUS)
    // Mapped here rather than by the thread library, which may keep an ended thread's stack for
    // the next thread rather than give it back.
    void* mapped = mmap(nullptr, stack + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
        // A guard page at each end, whichever way the stack grows.
        char* base = static_cast<char*>(mapped);
        if (mprotect(base, page, PROT_NONE) == 0 && mprotect(base + page + stack, page, PROT_NONE) == 0 &&
            pthread_attr_setstack(&attributes, base + page, stack) == 0) {
            thread.mapped = mapped;
            thread.mapped_size = stack + 2 * page;
            ready = true;
        } else {
            (void)munmap(mapped, stack + 2 * page);
        }
    } else {
        (void)pthread_attr_destroy(&attributes);
        return false;  // no memory for a stack
    }
#endif
    // Else a stack of that size from the thread library, or its own default.
    if (!ready) (void)pthread_attr_setstacksize(&attributes, stack);
    thread.running = pthread_create(&thread.id, &attributes, run, argument) == 0;
    (void)pthread_attr_destroy(&attributes);
    if (!thread.running && thread.mapped != nullptr) {
        (void)munmap(thread.mapped, thread.mapped_size);
        thread.mapped = nullptr;
    }
    return thread.running;
}

void chmtree_thread_join(ChmtreeThread& thread) {
    if (thread.running) (void)pthread_join(thread.id, nullptr);
    thread.running = false;
    if (thread.mapped != nullptr) (void)munmap(thread.mapped, thread.mapped_size);
    thread.mapped = nullptr;
}
