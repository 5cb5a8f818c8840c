// The extraction engine's entry: how many writer threads a walk takes (processors, descriptors,
// files), and the plan carried out by them.
#pragma once

#include <cstddef>

#include "extract/chmtree_walk.h"

// Processors this process may run on, at most `limit`.
unsigned chmtree_usable_processors(unsigned limit);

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

// Carries out the plan below `out` in section order on `threads` threads (chmtree_run_plan_parallel),
// or in table order from the start when `threads` is 0 (chmtree_run_plan): the tree, the lines and
// the fatal condition (which comes back, not printed) are those of one thread in table order.
ChmtreeFailure chmtree_write_tree(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out,
                                  const ChmtreeTeller& tell, unsigned threads, ChmtreeFailure* left = nullptr);
