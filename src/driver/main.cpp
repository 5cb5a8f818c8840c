// chmtree: unpacks a Compiled HTML Help container into a new directory tree.
//
//   chmtree chmfile outdir
//
// Every object whose name begins with "/" is written below outdir: a name ending in "/" as a
// directory, any other as a file with the object's bytes. The container's own objects ("::...")
// are not written, and no name may lead outside outdir. Every object that could not be
// extracted is named on standard error, and a summary line ends such a run.
//
// Exit status: 0 after a complete run; 1 when the run went through but something could not be
// extracted (or nothing in the file is a directory of a help file); 255 (-1) at the first fatal
// condition. Diagnostics go to standard error only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include "chm/chm.h"
#include "driver/chmtree.h"

namespace {

constexpr int CHMTREE_COMPLETE = 0;
constexpr int CHMTREE_INCOMPLETE = 1;
constexpr int CHMTREE_FATAL = -1;

void print_usage(const char* program) { std::fprintf(stderr, "Usage: %s chmfile outdir\n", program); }

// Threads for the files: beyond about ten the file system stops going faster. A walk with few
// files is not worth starting them for.
constexpr unsigned CHMTREE_MAX_THREADS = 10;
constexpr size_t CHMTREE_PARALLEL_MIN_FILES = 256;

// Carries out the plan on as many threads as pay, or on this one.
void chmtree_run(ChmFile* chm, ChmtreePlan& plan) {
    const unsigned threads = chmtree_threads(CHMTREE_MAX_THREADS);
    const size_t files = size_t(std::count_if(plan.tasks.begin(), plan.tasks.end(),
                                              [](const ChmtreeTask& t) { return t.kind == CHMTREE_FILE; }));
    if (threads > 1 && files >= CHMTREE_PARALLEL_MIN_FILES && chmtree_run_plan_parallel(chm, plan, threads)) {
        return;
    }
    chmtree_run_plan(chm, plan);
}

int chmtree_main(int argc, char** argv) {
    if (argc != 3) {
        print_usage(argv[0] != nullptr ? argv[0] : "chmtree");
        return CHMTREE_FATAL;
    }
    // A file-size limit must arrive as a write error, not as a signal that kills the run with a
    // file cut short.
    std::signal(SIGXFSZ, SIG_IGN);
    const char* outdir = argv[2];
    if (mkdir(outdir, CHMTREE_DIR_MODE) != 0) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "Directory %s already exists; you must specify a new directory.\n",
                         chm_printable(outdir).c_str());
        } else {
            std::perror("mkdir");
        }
        return CHMTREE_FATAL;
    }
    // Opened before entering the output directory, so a relative container path still works.
    ChmFile* chm = chm_openfile(argv[1]);
    if (chm == nullptr) {
        std::perror("chm_openfile");
        return CHMTREE_FATAL;
    }
    if (chdir(outdir) != 0) {
        std::perror("chdir");
        chm_closefile(chm);
        // The directory was made by this run a moment ago and is still empty: leave no trace.
        (void)rmdir(outdir);
        return CHMTREE_FATAL;
    }
    if (chm->entries->count == 0) {
        std::fprintf(stderr, "%s: no directory of a help file found in it (not a CHM file, or cut short)\n",
                     chm_printable(argv[1]).c_str());
        chm_closefile(chm);
        return CHMTREE_INCOMPLETE;
    }

    chm->threads = chmtree_threads(CHMTREE_MAX_THREADS);
    ChmtreePlan plan = chmtree_plan(chm);
    chmtree_run(chm, plan);
    chm_closefile(chm);
    const uint32_t missing = chmtree_missing(plan);
    if (missing != 0) {
        std::fprintf(stderr, "%u of %u files and folders could not be extracted\n", missing, plan.entries);
        return CHMTREE_INCOMPLETE;
    }
    return CHMTREE_COMPLETE;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing the walk allocates for itself is large; should even that fail, say so.
    try {
        return chmtree_main(argc, argv);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        std::perror("chmtree");
        return CHMTREE_FATAL;
    }
}
