// What only the command does around the library's extraction: opening the output directory it
// made, names shown as the library shows them, and the signals that end a run.
#pragma once

#include <csignal>
#include <string>

// `text` as the command shows it in a message (chmtree_printable).
std::string chmtree_shown(const char* text);

// chmtree_open_outdir() returns a descriptor of the output directory this run made a moment ago,
// for chmtree_extract_into, or -1 with errno set:
// - ENOTDIR, or ELOOP for a symbolic link, where its name holds something else than a directory;
// - ELOOP where the name held another directory by the time it was opened (`*moved` is then set:
//   the name no longer leads to the directory this run made);
// - the system's reason where it cannot be opened or searched (EACCES for one that cannot be
//   entered, as chdir would give).
// The working directory never changes.
int chmtree_open_outdir(const char* outdir, bool* moved);

// SIGINT, SIGTERM and SIGHUP set the stop flag (chmtree_stop_flag), which the extraction looks at
// as it writes: it removes the files it is writing and returns, and the command then ends by that
// signal (chmtree_end_by_signal). A signal the caller ignores (nohup, a background job's SIGINT)
// stays ignored. SIGPIPE is ignored, so that a closed standard error gives failed writes, not the
// end of the run.
void chmtree_catch_signals();
const volatile sig_atomic_t* chmtree_stop_flag();
// Ends the process by the signal that set the flag, as shells expect (status 128 + its number).
[[noreturn]] void chmtree_end_by_signal();
