// One object's bytes into its file, read by one thread's reader: the reader, what it needs at
// hand, and the steps of opening, writing and ending a task's file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "extract/chmtree_output_file.h"
#include "extract/chmtree_plan.h"
#include "lzxc/chm_interval_decoder.h"
#include "lzxc/chm_interval_pair.h"

// What one thread reads objects with: an interval decoder with a pair of windows for the
// intervals it decodes, and a buffer for stored bytes (and for the first piece of an object in
// two intervals, held until the second is had).
struct ChmtreeObjectReader {
    ChmIntervalDecoder decoder;
    ChmIntervalPair windows;
    std::vector<uint8_t> buffer;
};

// What a reader needs at hand to write any of the plan's files without asking for more memory on
// the way: the largest window of the compressed sections read one interval at a time (its bits, 0
// for none), the most stream bytes one of their intervals takes, and the buffer for stored bytes
// and for the first piece of an object in two intervals.
struct ChmtreeObjectReaderNeeds {
    uint32_t window_bits = 0;
    uint32_t input = 0;
    size_t stored = 0;
};
ChmtreeObjectReaderNeeds chmtree_reader_needs(const ChmtreePlan& plan);

// A reader with what it needs at hand; null where there is no memory for it.
std::unique_ptr<ChmtreeObjectReader> chmtree_ready_reader(const ChmtreeObjectReaderNeeds& needs);

// Writes the bytes of file task `task` into `file` (begun, still empty). A loss found on the way
// (a damaged interval, stored bytes the file no longer holds) empties the file again and becomes
// the task's loss; a task lost already writes nothing.
ChmtreeFailure chmtree_write_object(ChmFile* chm, ChmtreePlanEntry& task, ChmtreeOutputFile& file,
                                    ChmtreeObjectReader& reader);

// Opens the file of task `task` to write it: its folder entered, or made as `missing` says, then
// chmtree_file_begin (with `refuse_existing`). `*created` tells whether it was opened.
ChmtreeFailure chmtree_open_task(const ChmtreePlanEntry& task, const ChmtreeOutput& out, ChmtreeFolderCache& folder,
                                 ChmtreeMissing missing, bool refuse_existing, ChmtreeOutputFile* file, bool* created);

// Writes the object of task `task` into its file, opened by chmtree_open_task and empty, and ends
// the file (chmtree_write_object, chmtree_file_end). With `hand_back`, an object that finds no
// memory for its bytes on the way is not lost: its file is removed, the task is left as it was,
// not done, and `*handed_back` is set, for a walk that has more memory at hand to do it later.
ChmtreeFailure chmtree_fill_task(ChmFile* chm, ChmtreePlanEntry& task, ChmtreeOutputFile& file,
                                 ChmtreeObjectReader& reader,
                                 bool hand_back, bool* handed_back);
