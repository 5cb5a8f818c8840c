// The walk on several threads: the folders first, then whole folders per thread, each folder's
// compressed objects in section order, and the outcome of one thread in table order.
#pragma once

#include "extract/chmtree_walk.h"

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
ChmtreeFailure chmtree_run_plan_parallel(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out,
                                         const ChmtreeTeller& tell, unsigned threads, ChmtreeFailure* left);
