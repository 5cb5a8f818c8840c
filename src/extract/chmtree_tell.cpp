// What a walk tells about the entries of its plan (chmtree_tell.h).
#include "extract/chmtree_tell.h"

#include "common/chm_printable.h"

// Hands an entry's lines to the teller's callback, the stored ones by index into the plan, the
// loss line built on the spot.
void chmtree_tell_before(const ChmtreeTeller& tell, const ChmtreePlan& plan, const ChmtreePlanEntry& task) {
    // Index 0 means no line.
    if (tell.tell != nullptr && task.before != 0) tell.tell(tell.context, task, CHMTREE_LINE_MESSAGE, plan.lines[task.before]);
}

void chmtree_tell_after(const ChmtreeTeller& tell, const ChmtreePlan& plan, const ChmtreePlanEntry& task) {
    if (tell.tell == nullptr) return;
    if (chmtree_lost(task)) {
        const std::string line = "Couldn't read " + chm_printable(chmtree_rel(task)) + ": " + chm_loss_text(task.loss) + "\n";
        tell.tell(tell.context, task, CHMTREE_LINE_LOST, line);
    }
    // Not an else: an entry both lost and skipped gets two lines, the loss first.
    if (task.skipped != 0) tell.tell(tell.context, task, CHMTREE_LINE_SKIPPED, plan.lines[task.skipped]);
}
