// The extraction driver's pieces: the plan of the walk, the rules for the paths it writes, the
// writing of directories and files below the output directory (the current directory during
// the walk), on one thread or on several.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chm/chm.h"

// Flags of open(2) that some systems lack: without them a link is followed, a descriptor is
// inherited, or a folder is opened without checking that it is one; nothing else changes.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif

// Mode of every directory made (the output directory and each one inside it); files get 0666.
inline constexpr unsigned CHMTREE_DIR_MODE = 0777;
inline constexpr unsigned CHMTREE_FILE_MODE = 0666;

// ---------------------------------------------------------------------------------------------
// The plan: every entry of the walk, in table order, with what the run prints for it
// ---------------------------------------------------------------------------------------------

enum ChmtreeKind : uint8_t { CHMTREE_DIRECTORY, CHMTREE_FILE, CHMTREE_SKIPPED };

// One entry of the walk. Kept small: a directory may list millions of entries.
struct ChmtreeTask {
    const char* name;       // the entry's name, by which its object is found
    ChmObjectPlace place;   // a file's bytes, when `loss` is CHM_DELIVERED
    uint32_t rel_length;    // the path below the output directory is name + 1, this long (without
                            // the trailing "/" of a directory)
    uint32_t length;        // the length the first entry of the name gives: an empty object is
                            // never a loss
    uint32_t before;        // what the reader said while finding the object, printed before the
                            // entry: an index into the plan's lines, 0 for nothing
    uint32_t skipped;       // the line that names the entry as passed over, likewise
    ChmLoss loss;           // why a file's bytes could not be had
    ChmtreeKind kind;
};

inline std::string_view chmtree_rel(const ChmtreeTask& task) { return {task.name + 1, task.rel_length}; }

struct ChmtreePlan {
    std::vector<ChmtreeTask> tasks;
    std::vector<std::string> lines{std::string()};  // lines[0] is no line
    uint32_t entries = 0;                            // files and folders listed for the tree
};

// Walks the directory in table order: which entries become directories and files, which are
// passed over (with their line), and where each file's bytes lie. Finding the objects decodes the
// compressed sections; what the reader says about them is kept with the entry that caused it.
ChmtreePlan chmtree_plan(ChmFile* chm);

// Carries out the plan on this thread, printing each entry's lines as it goes. A fatal condition
// prints its message and ends the process with status 255.
void chmtree_run_plan(ChmFile* chm, ChmtreePlan& plan);

// Carries out the plan on `threads` threads, each owning whole folders, and then prints every
// entry's lines in table order: the same tree and the same lines as chmtree_run_plan. When the
// plan would meet a fatal condition, or meets one on the way, nothing of the tree is left and
// false is returned: the caller runs the plan on one thread from the start, which ends exactly
// as such a run does.
bool chmtree_run_plan_parallel(ChmFile* chm, ChmtreePlan& plan, unsigned threads);

// Threads worth running: the processors this process may use, at most `limit`.
unsigned chmtree_threads(unsigned limit);

// The number of entries that were lost or passed over.
uint32_t chmtree_missing(const ChmtreePlan& plan);

// ---------------------------------------------------------------------------------------------
// Paths and files
// ---------------------------------------------------------------------------------------------

// A relative path that begins with "/" or has a ".." component would lie outside the output
// directory.
bool chmtree_leaves_outdir(std::string_view rel);

// The bytes a file task writes: a view into a decoded section, or a stored object read into
// `buffer`. A stored object that the file no longer holds whole changes the task's loss.
const uint8_t* chmtree_file_bytes(ChmFile* chm, ChmtreeTask& task, std::vector<uint8_t>& buffer);

// Prints what the run says about a task: what the reader said before it, or the line that names
// it as lost or passed over after it.
void chmtree_print_before(const ChmtreePlan& plan, const ChmtreeTask& task);
void chmtree_print_after(const ChmtreePlan& plan, const ChmtreeTask& task);

// The outcome of writing one file: 0, or the system error and the step that failed.
struct ChmtreeWrite {
    int error = 0;
    const char* step = nullptr;  // "fopen" (it could not be created), "fwrite" or "fclose"
    bool created = false;        // the file was created (whatever came after)
};

// Creates or empties file `name` in directory `dirfd` (AT_FDCWD: the current directory), never
// through a symbolic link at its own name, and writes `length` bytes of `bytes` to it. A file
// that could not be written whole is removed again.
ChmtreeWrite chmtree_put_file(int dirfd, const char* name, const uint8_t* bytes, uint32_t length);

// Creates directory `rel` (no trailing "/"), and its missing parents. A failure prints
// "mkdir failed on PATH" and the system error, and ends the process with status 255.
void chmtree_write_directory(const std::string& rel);

// Creates or empties file `rel` and writes `length` bytes of `bytes` to it, making missing
// parents. A file that cannot be created prints "Couldn't open PATH" and the system error; a
// write or close that fails prints "Couldn't write PATH" and the system error and removes the
// incomplete file. Both end the process with status 255.
void chmtree_write_file(const char* rel, const uint8_t* bytes, uint32_t length);

// Ends the process with status 255 after a fatal condition, printing `line` (when not null)
// and then the system error of `error` with `prefix`.
[[noreturn]] void chmtree_fatal(const std::string* line, const char* prefix, int error);
