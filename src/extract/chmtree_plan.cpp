// The plan of an extraction, made in table order (chmtree_plan.h).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/chm_printable.h"
#include "common/chmtree_names.h"
#include "extract/chmtree_plan.h"

namespace {

uint32_t chmtree_add_line(ChmtreePlan& plan, std::string line) {
    if (line.empty()) return 0;
    plan.lines.push_back(std::move(line));
    return uint32_t(plan.lines.size() - 1);
}

// The line that names an entry passed over: its whole name, a NUL byte in it too.
std::string chmtree_skip_line(std::string_view name, const char* reason) {
    return "Skipped " + chm_printable(name) + ": " + reason + "\n";
}

}  // namespace

ChmtreePlan chmtree_plan(ChmFile* chm, const std::vector<bool>* only) {
    ChmtreePlan plan;
    const ChmDirTable& table = *chm->entries;
    // What the reader says while it finds the objects is kept with the entry that made it speak.
    std::string said;
    struct ChmtreeHeld {
        ChmFile* chm;
        void (*message)(void*, const char*);
        void* context;
        ~ChmtreeHeld() {
            chm->message = message;
            chm->message_context = context;
        }
    } held{chm, chm->message, chm->message_context};
    chm->message = [](void* context, const char* line) { *static_cast<std::string*>(context) += line; };
    chm->message_context = &said;
    const std::vector<uint32_t> first = chm_first_entries(table);
    for (int32_t i = 0; i < table.count; ++i) {
        const ChmDirEntry& entry = table.entries[i];
        const char* name = entry.name;
        if (name[0] != '/' || name[1] == '\0') {
            continue;  // the container's own objects, and "/" itself
        }
        if (only != nullptr && !(*only)[size_t(i)]) continue;
        ++plan.entries;
        ChmtreePlanEntry task{name, ChmObjectPlace(), 0, entry.length, 0, 0, CHM_DELIVERED, CHMTREE_SKIPPED};
        const std::string_view rel(name + 1);
        if (const char* reason = chmtree_skip_reason(name, entry.name_length)) {
            task.skipped = chmtree_add_line(plan, chmtree_skip_line(std::string_view(name, entry.name_length), reason));
        } else if (rel.back() == '/') {
            task.kind = CHMTREE_DIRECTORY;
            task.rel_length = uint32_t(rel.size() - 1);
        } else {
            task.kind = CHMTREE_FILE;
            task.rel_length = uint32_t(rel.size());
            // The entry a name finds is the first of that name: its object and length decide.
            if (first[size_t(i)] == UINT32_MAX) {
                task.loss = CHM_LOST_NO_ENTRY;
            } else {
                const ChmDirEntry& found = table.entries[first[size_t(i)]];
                task.loss = chm_locate_part_of(chm, found, 0, found.length, &task.place);
            }
            task.length = task.place.length;
            task.before = chmtree_add_line(plan, std::move(said));
            said.clear();
        }
        plan.tasks.push_back(task);
    }
    return plan;
}

uint32_t chmtree_count_missing(const ChmtreePlan& plan) {
    uint32_t missing = 0;
    for (const ChmtreePlanEntry& task : plan.tasks) missing += chmtree_lost(task) || task.skipped != 0;
    return missing;
}

size_t chmtree_count_files(const ChmtreePlan& plan) {
    size_t files = 0;
    for (const ChmtreePlanEntry& task : plan.tasks) files += task.kind == CHMTREE_FILE;
    return files;
}

void chmtree_cap_plan(ChmtreePlan& plan, uint64_t max_bytes) {
    if (max_bytes == 0) return;
    uint64_t total = 0;
    for (ChmtreePlanEntry& task : plan.tasks) {
        if (task.kind != CHMTREE_FILE || task.loss != CHM_DELIVERED || task.length == 0) continue;
        if (task.length > max_bytes - total) {
            task.loss = CHM_LOST_OVER_LIMIT;
        } else {
            total += task.length;
        }
    }
}

void chmtree_pass_over(ChmtreePlan& plan, ChmtreePlanEntry& task, const char* reason) {
    task.kind = CHMTREE_SKIPPED;
    task.skipped = chmtree_add_line(plan, chmtree_skip_line(task.name, reason));
}

bool chmtree_lost(const ChmtreePlanEntry& task) {
    return task.kind == CHMTREE_FILE && task.loss != CHM_DELIVERED && task.length != 0;
}
