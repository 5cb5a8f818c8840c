// The plan of an extraction: every entry of the directory in table order, with what the walk does
// for it (a folder, a file and where its bytes lie, or an entry passed over) and the lines the
// run says about it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_retrieve.h"

enum ChmtreeKind : uint8_t { CHMTREE_DIRECTORY, CHMTREE_FILE, CHMTREE_SKIPPED };

// One entry of the walk. Kept small: a directory may list millions of entries.
struct ChmtreePlanEntry {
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

inline std::string_view chmtree_rel(const ChmtreePlanEntry& task) { return {task.name + 1, task.rel_length}; }

struct ChmtreePlan {
    std::vector<ChmtreePlanEntry> tasks;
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

// The number of file tasks of a plan.
size_t chmtree_count_files(const ChmtreePlan& plan);

// The number of entries that were lost or passed over.
uint32_t chmtree_count_missing(const ChmtreePlan& plan);

// chmtree_pass_over() makes `task` an entry the walk passes over, with the line that says so and
// why (`reason`).
void chmtree_pass_over(ChmtreePlan& plan, ChmtreePlanEntry& task, const char* reason);

// chmtree_lost() returns true for a file task whose bytes were lost (an object of length 0 holds
// nothing that could be lost).
bool chmtree_lost(const ChmtreePlanEntry& task);
