// What only the command does around the library's extraction: entering the output directory it
// made, names shown as the library shows them, and the signals that end a run.
#pragma once

#include <csignal>
#include <string>

// `text` as the command shows it in a message (chmtree_printable).
std::string chmtree_shown(const char* text);

// Enters the output directory this run made a moment ago, without following a symbolic link
// put in its place: the directory entered must be the one its name held when looked at, a real
// directory. Needs no descriptor. false with errno set when it cannot be entered; `moved` tells
// whether the current directory changed all the same (to something else than the output
// directory).
bool chmtree_enter_outdir(const char* outdir, bool* moved);

// SIGINT, SIGTERM and SIGHUP set the stop flag (chmtree_stop_flag), which the extraction looks at
// as it writes: it removes the files it is writing and returns, and the command then ends by that
// signal (chmtree_end_by_signal). A signal the caller ignores (nohup, a background job's SIGINT)
// stays ignored. SIGPIPE is ignored, so that a closed standard error gives failed writes, not the
// end of the run.
void chmtree_catch_signals();
const volatile sig_atomic_t* chmtree_stop_flag();
// Ends the process by the signal that set the flag, as shells expect (status 128 + its number).
[[noreturn]] void chmtree_end_by_signal();
