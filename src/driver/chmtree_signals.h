// An interrupted run leaves no file that looks complete and is not: on SIGINT, SIGTERM or SIGHUP
// the files being written at that moment are removed, and the process then ends by that signal
// (status 128 + its number, as shells show it). A standard error that is a closed pipe gives
// failed writes, not SIGPIPE, on one thread and on many alike.
//
// Each writer (the main thread, and each writer thread) owns one slot, which names the file it
// is writing while it writes it: the folder's descriptor and the file's name, in fixed storage
// that the signal handler reads without taking a lock or allocating. The handler runs on the main
// thread only: writer threads block the three signals.
#pragma once

#include <csignal>

// Slot 0 is the main thread's; slots 1 .. CHMTREE_SLOTS - 1 are those of the writer threads.
inline constexpr unsigned CHMTREE_SLOTS = 16;

// Installs the handler for SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE.
void chmtree_catch_signals();

// The three signals, for a writer thread to block (pthread_sigmask) before it starts.
sigset_t chmtree_caught_signals();

// A writer's steps for one file, in this order: arm (the name, before the file is created),
// opened (after creating it), then release (after its last write, before closing it). Arm and
// release return false when the handler has taken the slot: the run is ending, and the writer
// must make nothing more (chmtree_slot_wait_for_end).
bool chmtree_slot_arm(unsigned slot, int dirfd, const char* name);
void chmtree_slot_opened(unsigned slot);
bool chmtree_slot_release(unsigned slot);

// Waits for the signal that is ending the run; never returns.
[[noreturn]] void chmtree_slot_wait_for_end();
