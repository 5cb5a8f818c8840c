// The handler that removes the files being written when a signal ends the run.
//
// A slot goes FREE -> FILLING (its writer writes the name) -> ARMED (the file is being created)
// -> OPEN (created, being written) -> FREE. The handler takes every slot by setting it TAKEN, and
// removes the file of one that was ARMED or OPEN. A writer moves its slot on with a compare and
// exchange, so that once the handler has taken it, the writer learns so and makes nothing more.
// While another thread's slot is ARMED its file may be appearing this moment: the handler waits
// for it to be OPEN, else the file would be created after the handler removed its name. The
// handler's own thread cannot be inside that creation (the handler runs on it), so its slot is
// taken at once.
#include "driver/chmtree_signals.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "driver/chmtree_output.h"

namespace {

enum ChmtreeSlotState : int { CHMTREE_SLOT_FREE, CHMTREE_SLOT_FILLING, CHMTREE_SLOT_ARMED, CHMTREE_SLOT_OPEN, CHMTREE_SLOT_TAKEN };

struct ChmtreeSlot {
    std::atomic<int> state{CHMTREE_SLOT_FREE};
    int dirfd = AT_FDCWD;
    char name[256] = {};  // one component: a name is at most 255 bytes
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots without a lock");

ChmtreeSlot chmtree_slots[CHMTREE_SLOTS];

// The slot of the thread the handler runs on: the main thread's (writer threads block the signals).
constexpr unsigned CHMTREE_HANDLER_SLOT = 0;

// How long the handler waits for a writer thread to finish creating a file: far longer than a
// creation takes, short enough that an interrupted run still ends at once when a file system
// hangs.
constexpr long CHMTREE_WAIT_STEP_NS = 1000000;  // 1 ms
constexpr int CHMTREE_WAIT_STEPS = 2000;

extern "C" void chmtree_on_signal(int sig) {
    const int saved = errno;
    for (unsigned i = 0; i < CHMTREE_SLOTS; ++i) {
        ChmtreeSlot& slot = chmtree_slots[i];
        for (int step = 0; i != CHMTREE_HANDLER_SLOT && step < CHMTREE_WAIT_STEPS &&
                           slot.state.load() == CHMTREE_SLOT_ARMED;
             ++step) {
            const struct timespec pause = {0, CHMTREE_WAIT_STEP_NS};
            nanosleep(&pause, nullptr);
        }
        const int was = slot.state.exchange(CHMTREE_SLOT_TAKEN);
        if (was == CHMTREE_SLOT_ARMED || was == CHMTREE_SLOT_OPEN) (void)unlinkat(slot.dirfd, slot.name, 0);
    }
    // End by the same signal: its default action, no longer blocked.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, sig);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
    errno = saved;  // not reached
}

}  // namespace

sigset_t chmtree_caught_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void chmtree_catch_signals() {
    struct sigaction action {};
    action.sa_handler = chmtree_on_signal;
    // One signal at a time: a second one waits until the first has removed the files.
    action.sa_mask = chmtree_caught_signals();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller ignores (nohup, a background job's SIGINT) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

bool chmtree_slot_arm(unsigned slot, int dirfd, const char* name) {
    ChmtreeSlot& s = chmtree_slots[slot];
    int expected = CHMTREE_SLOT_FREE;
    if (!s.state.compare_exchange_strong(expected, CHMTREE_SLOT_FILLING)) return false;
    s.dirfd = dirfd;
    const size_t length = std::min(std::strlen(name), sizeof s.name - 1);
    std::memcpy(s.name, name, length);
    s.name[length] = '\0';
    expected = CHMTREE_SLOT_FILLING;
    return s.state.compare_exchange_strong(expected, CHMTREE_SLOT_ARMED);
}

void chmtree_slot_opened(unsigned slot) {
    // Only the writer moves its slot out of ARMED: the handler waits for it to.
    int expected = CHMTREE_SLOT_ARMED;
    chmtree_slots[slot].state.compare_exchange_strong(expected, CHMTREE_SLOT_OPEN);
}

bool chmtree_slot_release(unsigned slot) {
    int expected = CHMTREE_SLOT_OPEN;
    if (chmtree_slots[slot].state.compare_exchange_strong(expected, CHMTREE_SLOT_FREE)) return true;
    // Released before it was opened (the creation failed).
    expected = CHMTREE_SLOT_ARMED;
    return chmtree_slots[slot].state.compare_exchange_strong(expected, CHMTREE_SLOT_FREE);
}

void chmtree_slot_wait_for_end() {
    for (;;) pause();
}
