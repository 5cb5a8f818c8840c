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
// condition; ended by SIGINT, SIGTERM or SIGHUP, the files being written at that moment are
// removed and the run ends by that signal. Diagnostics go to standard error only.
//
// The command is the library's extraction (chmtree.h) with what only a command does around it:
// the arguments, the output directory, the messages and the exit status, and the signals.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "chmtree.h"
#include "cli/chmtree_command.h"

namespace {

constexpr int CHMTREE_COMPLETE = 0;
constexpr int CHMTREE_INCOMPLETE = 1;
constexpr int CHMTREE_FATAL = -1;

// Mode of the output directory; the library makes the folders inside it alike.
constexpr mode_t CHMTREE_OUTDIR_MODE = 0777;

void print_usage(const char* program) { std::fprintf(stderr, "Usage: %s chmfile outdir\n", program); }

void print_event(void*, const chmtree_event* event) { std::fputs(event->text, stderr); }

// chmtree_outcome() returns the exit status of an extraction that ended with `extracted` and
// `result`, after its last message:
// - a signal that stopped it ends the process by that signal (chmtree_end_by_signal);
// - no memory: "chmtree: " and the reason, then CHMTREE_FATAL;
// - another fatal condition, whose lines are printed already: CHMTREE_FATAL;
// - entries that could not be extracted: how many of how many, then CHMTREE_INCOMPLETE;
// - else CHMTREE_COMPLETE.
int chmtree_outcome(chmtree_status extracted, const chmtree_extract_result& result) {
    switch (extracted) {
        case CHMTREE_OK: break;
        case CHMTREE_EXTRACT_INTERRUPTED: chmtree_end_by_signal();
        case CHMTREE_NO_MEMORY:
            errno = ENOMEM;
            std::perror("chmtree");
            return CHMTREE_FATAL;
        default: return CHMTREE_FATAL;  // the fatal condition's lines are printed
    }
    if (result.missing != 0) {
        std::fprintf(stderr, "%llu of %llu files and folders could not be extracted\n",
                     static_cast<unsigned long long>(result.missing), static_cast<unsigned long long>(result.entries));
        return CHMTREE_INCOMPLETE;
    }
    return CHMTREE_COMPLETE;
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
    if (mkdir(outdir, CHMTREE_OUTDIR_MODE) != 0) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "Directory %s already exists; you must specify a new directory.\n",
                         chmtree_shown(outdir).c_str());
        } else {
            std::perror("mkdir");
        }
        return CHMTREE_FATAL;
    }
    chmtree_file* file = nullptr;
    const chmtree_status opened = chmtree_open_path(argv[1], nullptr, &file);
    if (opened != CHMTREE_OK && opened != CHMTREE_NOT_A_HELP_FILE) {
        if (opened == CHMTREE_NO_MEMORY) errno = ENOMEM;
        if (errno == ESPIPE) {
            // "Illegal seek" alone says little to someone who gave `<(cat help.chm)`.
            std::fprintf(stderr, "chm_openfile: %s (the file cannot be read at random)\n", std::strerror(ESPIPE));
        } else {
            std::perror("chm_openfile");
        }
        return CHMTREE_FATAL;
    }
    // The output directory travels to the library as a descriptor: the working directory stays.
    bool moved = false;
    const int outdir_fd = chmtree_open_outdir(outdir, &moved);
    if (outdir_fd < 0) {
        // The message names the step as it always has, when the command entered the directory.
        std::perror("chdir");
        chmtree_close(file);
        // The directory was made by this run a moment ago and is still empty: leave no trace,
        // unless the name no longer leads to it from here.
        if (!moved) (void)rmdir(outdir);
        return CHMTREE_FATAL;
    }
    if (opened == CHMTREE_NOT_A_HELP_FILE) {
        close(outdir_fd);
        std::fprintf(stderr, "%s: no directory of a help file found in it (not a CHM file, or cut short)\n",
                     chmtree_shown(argv[1]).c_str());
        return CHMTREE_INCOMPLETE;
    }

    chmtree_extract_options options{};
    options.size = sizeof options;
    options.event = print_event;
    options.stop = chmtree_stop_flag();
    chmtree_extract_result result{};
    result.size = sizeof result;
    const chmtree_status extracted = chmtree_extract_into(file, outdir_fd, &options, &result);
    chmtree_close(file);
    close(outdir_fd);
    return chmtree_outcome(extracted, result);
}

}  // namespace

int main(int argc, char** argv) { return chmtree_main(argc, argv); }
