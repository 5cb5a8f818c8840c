// The command's own steps around the extraction (chmtree_command.h).
#include "cli/chmtree_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "chmtree.h"

// Flags of open(2) that some systems lack: without them the checks below by fstat stand alone.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif

namespace {

// A directory is opened only to name things in it, as the library opens its folders: where the
// system can, without the right to read its list of names.
#if defined(O_PATH)
constexpr int CHMTREE_OUTDIR_ACCESS = O_PATH;
#elif defined(O_SEARCH)
constexpr int CHMTREE_OUTDIR_ACCESS = O_SEARCH;
#else
constexpr int CHMTREE_OUTDIR_ACCESS = O_RDONLY;
#endif
constexpr int CHMTREE_OUTDIR_FLAGS = CHMTREE_OUTDIR_ACCESS | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

volatile sig_atomic_t chmtree_stop = 0;  // the signal that stops the run, 0 while none has come

// The first signal is kept. The flag is read by the writer threads as an atomic (see
// ChmtreeOutput::stopped), and written so here.
extern "C" void chmtree_on_signal(int sig) {
#if defined(__GNUC__) || defined(__clang__)
    sig_atomic_t none = 0;
    __atomic_compare_exchange_n(&chmtree_stop, &none, sig, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
#else
    if (chmtree_stop == 0) chmtree_stop = sig;
#endif
}

}  // namespace

std::string chmtree_shown(const char* text) {
    const size_t length = std::strlen(text);
    std::string out(chmtree_printable(text, length, nullptr, 0), '\0');
    chmtree_printable(text, length, out.data(), out.size() + 1);
    return out;
}

int chmtree_open_outdir(const char* outdir, bool* moved) {
    *moved = false;
    struct stat named;
    if (lstat(outdir, &named) != 0) return -1;
    if (!S_ISDIR(named.st_mode)) {
        errno = S_ISLNK(named.st_mode) ? ELOOP : ENOTDIR;
        return -1;
    }
    const int fd = open(outdir, CHMTREE_OUTDIR_FLAGS);
    if (fd < 0) return -1;
    int error = 0;
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        error = errno;
    } else if (!S_ISDIR(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        *moved = true;
        error = ELOOP;
    } else {
        // The library names everything relative to it: it must be searchable, as a directory
        // entered with chdir must be.
        const int here = openat(fd, ".", CHMTREE_OUTDIR_FLAGS);
        if (here < 0) error = errno;
        if (here >= 0) close(here);
    }
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

void chmtree_catch_signals() {
    struct sigaction action {};
    action.sa_handler = chmtree_on_signal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

const volatile sig_atomic_t* chmtree_stop_flag() { return &chmtree_stop; }

void chmtree_end_by_signal() {
    const int sig = chmtree_stop != 0 ? int(chmtree_stop) : SIGTERM;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, sig);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
    raise(sig);
    std::_Exit(128 + sig);  // not reached
}
