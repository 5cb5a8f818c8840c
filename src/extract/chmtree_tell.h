// What a walk tells about the entries of its plan, in table order: the lines the command prints
// and the library hands its caller as events.
#pragma once

#include <cstdint>
#include <string>

#include "extract/chmtree_plan.h"

// What a walk tells about an entry: a line of the reader's before it, or after it the line that
// names it as lost or passed over.
enum ChmtreeLine : uint8_t { CHMTREE_LINE_MESSAGE, CHMTREE_LINE_LOST, CHMTREE_LINE_SKIPPED };

// Where the lines a walk tells go, each with the entry it is about; a null `tell`: nowhere.
struct ChmtreeTeller {
    void (*tell)(void* context, const ChmtreePlanEntry& task, ChmtreeLine kind, const std::string& text) = nullptr;
    void* context = nullptr;
};

// chmtree_tell_before() tells what the reader said while finding the task's object;
// chmtree_tell_after() tells the line that names the task as lost or passed over.
void chmtree_tell_before(const ChmtreeTeller& tell, const ChmtreePlan& plan, const ChmtreePlanEntry& task);
void chmtree_tell_after(const ChmtreeTeller& tell, const ChmtreePlan& plan, const ChmtreePlanEntry& task);
