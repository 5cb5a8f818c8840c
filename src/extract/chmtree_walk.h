// The walk in table order on this thread: each entry of the plan made or written, and its lines
// told, up to the first fatal condition.
#pragma once

#include <cstddef>

#include "extract/chmtree_object.h"
#include "extract/chmtree_output.h"
#include "extract/chmtree_plan.h"
#include "extract/chmtree_tell.h"

// Carries out the plan on this thread below `out` in table order, telling each entry's lines (to `tell`) as it
// goes, up to the first fatal condition, which comes back (not told), with `*at` (when not null)
// the index of its task: what was written so far stays. A task done already (`written`: a folder
// made or a file written by the walk on several threads) is only told.
ChmtreeFailure chmtree_run_in_order(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out,
                                    const ChmtreeTeller& tell, ChmtreeObjectReader& reader, size_t* at);
// The same with a reader of its own, from the start.
ChmtreeFailure chmtree_run_plan(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out, const ChmtreeTeller& tell);
