// The extraction driver's pieces: the plan of the walk, the rules for the paths it writes, the
// writing of directories and files below the output directory (the current directory during
// the walk), on one thread or on several.
#pragma once

#include <cstdint>
#include <memory>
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
    uint64_t length;        // the length the first entry of the name gives: an empty object is
                            // never a loss
    uint32_t before;        // what the reader said while finding the object, printed before the
                            // entry: an index into the plan's lines, 0 for nothing
    uint32_t skipped;       // the line that names the entry as passed over, likewise
    ChmLoss loss;           // why a file's bytes could not be had
    ChmtreeKind kind;
    bool written = false;   // done: this run made the folder or wrote the file whole
};

inline std::string_view chmtree_rel(const ChmtreeTask& task) { return {task.name + 1, task.rel_length}; }

// An ASCII letter in lower case, any other byte as it is: names compared so are those a file
// system that ignores letter case, or the help viewer resolving a link, takes for one.
inline char chmtree_fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct ChmtreeReader;  // below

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

// Caps the bytes the plan's files take, in table order: a file whose object would take the sum of
// the objects written before it past `max_bytes` is not written (CHM_LOST_OVER_LIMIT); 0 is no
// cap. The same files are capped whatever the number of threads.
void chmtree_cap_plan(ChmtreePlan& plan, uint64_t max_bytes);

// Carries out the plan on this thread below `out` in table order, telling each entry's lines as it
// goes, up to the first fatal condition, which comes back (not told), with `*at` (when not null)
// the index of its task: what was written so far stays. A task done already (`written`: a folder
// made or a file written by the walk on several threads) is only told.
ChmtreeFailure chmtree_run_in_order(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out, ChmtreeReader& reader,
                                    size_t* at);
// The same with a reader of its own, from the start.
ChmtreeFailure chmtree_run_plan(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out);

// Carries out the plan in the order that costs least, with the outcome of chmtree_run_plan: the
// folders first, made in table order, then the files on up to `threads` threads (this one among
// them), each thread taking whole folders and writing each folder's compressed objects in the
// order they lie in their section, so that every reset interval is decoded about once. Then the
// plan is gone through in table order on this thread, as chmtree_run_in_order: what the threads
// did is told, and what they left (a task after a failure, a task that found no memory) is done
// there, so that a fatal condition is met and told where a walk in table order meets it. What the
// threads wrote that such a walk would not have written by then (files after it in table order,
// folders it would have made later) is removed again; `*left` (when not null) names the first
// thing that could not be (CHMTREE_STEP_REMOVE). A plan whose end depends on the order of writing
// (see chmtree_parallel.cpp) runs in table order from the start.
ChmtreeFailure chmtree_run_plan_parallel(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out, unsigned threads,
                                         ChmtreeFailure* left);

// Carries out the plan below `out` in section order on `threads` threads (chmtree_run_plan_parallel),
// or in table order from the start when `threads` is 0 (chmtree_run_plan): the tree, the lines and
// the fatal condition (which comes back, not printed) are those of one thread in table order.
ChmtreeFailure chmtree_write_tree(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out, unsigned threads,
                                  ChmtreeFailure* left = nullptr);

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

// Why the walk passes over the entry named `name` (`length` bytes, beginning with "/"), in the
// words of its "Skipped NAME: REASON" line; null for a name it writes. The library flags such an
// entry CHMTREE_ENTRY_UNSAFE.
const char* chmtree_skip_reason(const char* name, size_t length);

// What one thread reads objects with: a reader of reset intervals and a buffer for stored bytes
// (and for the first piece of an object in two intervals, held until the second is had).
struct ChmtreeReader {
    ChmIntervalReader intervals;
    std::vector<uint8_t> buffer;
};

// What a reader needs at hand to write any of the plan's files without asking for more memory on
// the way: the largest window of the compressed sections read one interval at a time (its bits, 0
// for none), the most stream bytes one of their intervals takes, and the buffer for stored bytes.
struct ChmtreeReaderNeeds {
    uint32_t window_bits = 0;
    uint32_t input = 0;
    size_t stored = 0;
};
ChmtreeReaderNeeds chmtree_reader_needs(const ChmtreePlan& plan);

// A reader with what it needs at hand; null where there is no memory for it.
std::unique_ptr<ChmtreeReader> chmtree_ready_reader(const ChmtreeReaderNeeds& needs);

// Writes the bytes of file task `task` into `file` (begun, still empty). A loss found on the way
// (a damaged interval, stored bytes the file no longer holds) empties the file again and becomes
// the task's loss; a task lost already writes nothing.
ChmtreeFailure chmtree_write_object(ChmFile* chm, ChmtreeTask& task, ChmtreeFile& file, ChmtreeReader& reader);

// Opens the file of task `task` to write it: its folder entered, or made as `missing` says, then
// chmtree_file_begin (with `refuse_existing`). `*created` tells whether it was opened.
ChmtreeFailure chmtree_open_task(const ChmtreeTask& task, const ChmtreeOutput& out, ChmtreeFolderCache& folder,
                                 ChmtreeMissing missing, bool refuse_existing, ChmtreeFile* file, bool* created);

// Writes the object of task `task` into its file, opened by chmtree_open_task and empty, and ends
// the file (chmtree_write_object, chmtree_file_end). With `hand_back`, an object that finds no
// memory for its bytes on the way is not lost: its file is removed, the task is left as it was,
// not done, and `*handed_back` is set, for a walk that has more memory at hand to do it later.
ChmtreeFailure chmtree_fill_task(ChmFile* chm, ChmtreeTask& task, ChmtreeFile& file, ChmtreeReader& reader,
                                 bool hand_back, bool* handed_back);

// Tells what the run says about a task (to out.tell): what the reader said before it, or the line
// that names it as lost or passed over after it.
void chmtree_tell_before(const ChmtreeOutput& out, const ChmtreePlan& plan, const ChmtreeTask& task);
void chmtree_tell_after(const ChmtreeOutput& out, const ChmtreePlan& plan, const ChmtreeTask& task);

