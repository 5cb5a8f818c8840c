// The extraction driver's pieces: the plan of the walk, the rules for the paths it writes, the
// writing of directories and files below the output directory (the current directory during
// the walk), on one thread or on several.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_interval.h"
#include "driver/chmtree_output.h"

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
    bool written = false;   // a walk on several threads created the file (for its undo)
};

inline std::string_view chmtree_rel(const ChmtreeTask& task) { return {task.name + 1, task.rel_length}; }

// An ASCII letter in lower case, any other byte as it is: names compared so are those a file
// system that ignores letter case, or the help viewer resolving a link, takes for one.
inline char chmtree_fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct ChmtreePlan {
    std::vector<ChmtreeTask> tasks;
    std::vector<std::string> lines{std::string()};  // lines[0] is no line
    uint32_t entries = 0;                            // files and folders listed for the tree
};

// Walks the directory in table order: which entries become directories and files, which are
// passed over (with their line), and where each file's bytes lie. Finding the objects decodes the
// compressed sections; what the reader says about them is kept with the entry that caused it.
// With `only` (one flag per entry of the table), the entries not flagged are left out: neither
// found, told nor counted.
ChmtreePlan chmtree_plan(ChmFile* chm, const std::vector<bool>* only = nullptr);

// Carries out the plan on this thread below `out`, telling each entry's lines as it goes, up to
// the first fatal condition, which comes back (not told): what was written so far stays.
ChmtreeFailure chmtree_run_plan(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out);

// What a walk in section order came to.
enum ChmtreeParallelOutcome : uint8_t {
    CHMTREE_PARALLEL_WRITTEN,  // the whole tree is written and every entry's lines printed
    CHMTREE_PARALLEL_UNDONE,   // the plan meets a fatal condition, or met one on the way: nothing
                               // of the tree is left, and the plan is to run in table order from
                               // the start, which ends exactly as such a run does
    CHMTREE_PARALLEL_STUCK,    // met one, and what it made could not all be removed: the failure
                               // names what is left, and the run ends there
    CHMTREE_PARALLEL_STOPPED,  // the stop flag was set: the files being written are removed, what
                               // else was written stays, and nothing is told
};

// Carries out the plan in the order that costs least: the folders first, made in table order,
// then the files on `threads` threads (this one among them), each thread taking whole folders and
// writing each folder's compressed objects in the order they lie in their section, so that every
// reset interval is decoded about once; then every entry's lines are printed in table order: the
// same tree and the same lines as chmtree_run_plan.
ChmtreeParallelOutcome chmtree_run_plan_parallel(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out,
                                                 unsigned threads, ChmtreeFailure& failure);

// Carries out the plan below `out` in section order on `threads` threads, and in table order on
// this thread after such a walk was undone, or from the start when `threads` is 0: the tree, the
// lines and the fatal condition (which comes back, not printed) are those of one thread in table
// order.
ChmtreeFailure chmtree_write_tree(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out, unsigned threads);

// Processors this process may run on, at most `limit`.
unsigned chmtree_threads(unsigned limit);

// Descriptors this process can still open, counted up to `want` and no further, so that a large
// limit costs nothing to check; 0 when the limit cannot be told.
unsigned chmtree_free_descriptors(unsigned want);

// Descriptors a walk on several threads needs: two for each writer thread (a folder and a file;
// the undo needs no more than one writer), and a reserve for what else the process opens.
inline constexpr unsigned CHMTREE_DESCRIPTORS_PER_WRITER = 2;
inline constexpr unsigned CHMTREE_DESCRIPTOR_RESERVE = 4;
// Writer threads at most: beyond this the file system goes no faster.
inline constexpr unsigned CHMTREE_MAX_WRITERS = 16;
// Below this many files a walk is not worth starting threads for.
inline constexpr size_t CHMTREE_PARALLEL_MIN_FILES = 256;

// The writer threads for a walk of `files` files on `processors` processors with `descriptors`
// descriptors free: as many as there are processors, as long as their descriptors and the
// reserve fit; one (this thread alone) where fewer than two would.
unsigned chmtree_writer_threads(unsigned processors, size_t files, unsigned descriptors);

// The number of file tasks of a plan.
size_t chmtree_files(const ChmtreePlan& plan);

// The number of entries that were lost or passed over.
uint32_t chmtree_missing(const ChmtreePlan& plan);

// ---------------------------------------------------------------------------------------------
// Paths and files
// ---------------------------------------------------------------------------------------------

// A relative path that begins with "/" or has a ".." component would lie outside the output
// directory.
bool chmtree_leaves_outdir(std::string_view rel);

// What one thread reads objects with: a reader of reset intervals and a buffer for stored bytes
// (and for the first piece of an object in two intervals, held until the second is had).
struct ChmtreeReader {
    ChmIntervalReader intervals;
    std::vector<uint8_t> buffer;
};

// Writes the bytes of file task `task` into `file` (begun, still empty). A loss found on the way
// (a damaged interval, stored bytes the file no longer holds) empties the file again and becomes
// the task's loss; a task lost already writes nothing.
ChmtreeFailure chmtree_write_object(ChmFile* chm, ChmtreeTask& task, ChmtreeFile& file, ChmtreeReader& reader);

// Creates or empties the file of task `task` and writes its object: the folder entered or made
// as `missing` says, then chmtree_file_begin (with `existing`), chmtree_write_object and
// chmtree_file_end. `*created` tells whether the file was created.
ChmtreeFailure chmtree_write_task(ChmFile* chm, ChmtreeTask& task, const ChmtreeOutput& out, ChmtreeFolderCache& folder,
                                  ChmtreeReader& reader, ChmtreeMissing missing, bool* created,
                                  ChmtreeExisting existing = CHMTREE_EMPTY_EXISTING);

// Tells what the run says about a task (to out.tell): what the reader said before it, or the line
// that names it as lost or passed over after it.
void chmtree_tell_before(const ChmtreeOutput& out, const ChmtreePlan& plan, const ChmtreeTask& task);
void chmtree_tell_after(const ChmtreeOutput& out, const ChmtreePlan& plan, const ChmtreeTask& task);

