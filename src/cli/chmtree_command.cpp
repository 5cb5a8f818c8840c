// The command's own steps around the extraction (chmtree_command.h).
#include "cli/chmtree_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "chmtree.h"

namespace {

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
