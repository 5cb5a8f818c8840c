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

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include "chm/chm.h"
#include "driver/chmtree.h"
#include "driver/chmtree_signals.h"

namespace {

constexpr int CHMTREE_COMPLETE = 0;
constexpr int CHMTREE_INCOMPLETE = 1;
constexpr int CHMTREE_FATAL = -1;

void print_usage(const char* program) { std::fprintf(stderr, "Usage: %s chmfile outdir\n", program); }

// Threads for the files: beyond about ten the file system stops going faster.
constexpr unsigned CHMTREE_MAX_THREADS = 10;

// Enters the output directory this run made a moment ago, without following a symbolic link
// put in its place: the directory entered must be the one its name held when looked at, a real
// directory. Needs no descriptor. false with errno set when it cannot be entered; `moved` tells
// whether the current directory changed all the same (to something else than the output
// directory).
bool chmtree_enter_outdir(const char* outdir, bool* moved) {
    *moved = false;
    struct stat named;
    if (lstat(outdir, &named) != 0) return false;
    if (!S_ISDIR(named.st_mode)) {
        errno = S_ISLNK(named.st_mode) ? ELOOP : ENOTDIR;
        return false;
    }
    if (chdir(outdir) != 0) return false;
    struct stat entered;
    if (stat(".", &entered) != 0 || entered.st_dev != named.st_dev || entered.st_ino != named.st_ino) {
        *moved = true;
        errno = ELOOP;
        return false;
    }
    return true;
}

int chmtree_main(int argc, char** argv) {
    if (argc != 3) {
        print_usage(argv[0] != nullptr ? argv[0] : "chmtree");
        return CHMTREE_FATAL;
    }
    // A file-size limit must arrive as a write error, not as a signal that kills the run with a
    // file cut short; a signal that ends the run first removes the files being written.
    std::signal(SIGXFSZ, SIG_IGN);
    chmtree_catch_signals();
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
    bool moved = false;
    if (!chmtree_enter_outdir(outdir, &moved)) {
        std::perror("chdir");
        chm_closefile(chm);
        // The directory was made by this run a moment ago and is still empty: leave no trace,
        // unless the name no longer leads to it from here.
        if (!moved) (void)rmdir(outdir);
        return CHMTREE_FATAL;
    }
    if (chm->entries->count == 0) {
        std::fprintf(stderr, "%s: no directory of a help file found in it (not a CHM file, or cut short)\n",
                     chm_printable(argv[1]).c_str());
        chm_closefile(chm);
        return CHMTREE_INCOMPLETE;
    }

    const unsigned processors = chmtree_threads(CHMTREE_MAX_THREADS);
    ChmtreePlan plan = chmtree_plan(chm);
    const unsigned descriptors =
        chmtree_free_descriptors(CHMTREE_MAX_THREADS * CHMTREE_DESCRIPTORS_PER_WRITER + CHMTREE_DESCRIPTOR_RESERVE);
    // With too few descriptors for even one writer and its undo, the walk goes in table order
    // from the start, where a failure is the end of the run and needs nothing undone.
    const unsigned writers = descriptors < CHMTREE_DESCRIPTORS_PER_WRITER + CHMTREE_DESCRIPTOR_RESERVE
                                 ? 0
                                 : chmtree_writer_threads(processors, chmtree_files(plan), descriptors);
    const ChmtreeFailure failure = chmtree_write_tree(chm, plan, ChmtreeOutput(), writers);
    chm_closefile(chm);
    if (failure) {
        std::fputs(chmtree_failure_text(failure).c_str(), stderr);
        return CHMTREE_FATAL;
    }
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
