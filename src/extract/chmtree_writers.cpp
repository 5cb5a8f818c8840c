// How many threads write the tree: as many as the processors the process may use, as long as
// the descriptors they need are there; and the walk that carries the plan out on them, or on one.
#include "extract/chmtree_writers.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "extract/chmtree_parallel.h"

unsigned chmtree_usable_processors(unsigned limit) {
    long count = 0;
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
#endif
#if defined(_SC_NPROCESSORS_ONLN)
    if (count <= 0) count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    if (count <= 0) count = long(std::thread::hardware_concurrency());
    return unsigned(std::clamp<long>(count, 1, long(limit)));
}

unsigned chmtree_free_descriptors(unsigned want) {
    // The limit is on the lowest descriptor numbers: every number below the soft limit that is
    // not in use is one more descriptor the process can open.
    long end = -1;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        end = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(INT_MAX) ? INT_MAX : long(limit.rlim_cur);
    }
#if defined(_SC_OPEN_MAX)
    if (end < 0) end = sysconf(_SC_OPEN_MAX);
#endif
    unsigned free = 0;
    for (long fd = 0; fd < end && free < want; ++fd) {
        if (fcntl(int(fd), F_GETFD) == -1 && errno == EBADF) ++free;
    }
    return free;
}

unsigned chmtree_writer_threads(unsigned processors, size_t files, unsigned descriptors) {
    if (processors < 2 || files < CHMTREE_PARALLEL_MIN_FILES || descriptors < CHMTREE_DESCRIPTOR_RESERVE) return 1;
    // What the threads leave is done on this thread after the others have ended, with no more
    // descriptors than this thread's share.
    const unsigned fit = (descriptors - CHMTREE_DESCRIPTOR_RESERVE) / CHMTREE_DESCRIPTORS_PER_WRITER;
    const unsigned threads = std::min({processors, fit, CHMTREE_MAX_WRITERS});
    return threads < 2 ? 1 : threads;
}

ChmtreeFailure chmtree_write_tree(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out,
                                  const ChmtreeTeller& tell, unsigned threads, ChmtreeFailure* left) {
    if (left != nullptr) *left = ChmtreeFailure();
    if (threads > 0) return chmtree_run_plan_parallel(chm, plan, out, tell, threads, left);
    return chmtree_run_plan(chm, plan, out, tell);
}
