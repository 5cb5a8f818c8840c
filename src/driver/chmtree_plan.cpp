// The walk over the directory, planned in table order and carried out on one thread.
#include <cerrno>
#include <string>
#include <vector>

#include "driver/chmtree_walk.h"

namespace {

uint32_t chmtree_add_line(ChmtreePlan& plan, std::string line) {
    if (line.empty()) return 0;
    plan.lines.push_back(std::move(line));
    return uint32_t(plan.lines.size() - 1);
}

std::string chmtree_skip_line(const char* name, const char* reason) {
    return "Skipped " + chm_printable(name) + ": " + reason + "\n";
}

// A file task's bytes were lost (an object of length 0 holds nothing that could be lost).
bool chmtree_lost(const ChmtreeTask& task) {
    return task.kind == CHMTREE_FILE && task.loss != CHM_DELIVERED && task.length != 0;
}

}  // namespace

bool chmtree_leaves_outdir(std::string_view rel) {
    if (!rel.empty() && rel.front() == '/') {
        return true;
    }
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        size_t end = slash == std::string_view::npos ? rel.size() : slash;
        if (rel.substr(start, end - start) == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return false;
}

ChmtreePlan chmtree_plan(ChmFile* chm, const std::vector<bool>* only) {
    ChmtreePlan plan;
    const DirTable& table = *chm->entries;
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
        const DirEntry& entry = table.entries[i];
        const char* name = entry.name;
        if (name[0] != '/' || name[1] == '\0') {
            continue;  // the container's own objects, and "/" itself
        }
        if (only != nullptr && !(*only)[size_t(i)]) continue;
        ++plan.entries;
        ChmtreeTask task{name, ChmObjectPlace(), 0, entry.length, 0, 0, CHM_DELIVERED, CHMTREE_SKIPPED};
        const std::string_view rel(name + 1);
        if (entry.name_length > CHM_NAME_MAX) {
            task.skipped = chmtree_add_line(plan, chmtree_skip_line(name, "name longer than 255 bytes"));
        } else if (chmtree_leaves_outdir(rel)) {
            task.skipped = chmtree_add_line(plan, chmtree_skip_line(name, "leads outside the output directory"));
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
                const DirEntry& found = table.entries[first[size_t(i)]];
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

void chmtree_tell_before(const ChmtreeOutput& out, const ChmtreePlan& plan, const ChmtreeTask& task) {
    if (out.tell != nullptr && task.before != 0) out.tell(out.tell_context, task, CHMTREE_LINE_MESSAGE, plan.lines[task.before]);
}

void chmtree_tell_after(const ChmtreeOutput& out, const ChmtreePlan& plan, const ChmtreeTask& task) {
    if (out.tell == nullptr) return;
    if (chmtree_lost(task)) {
        const std::string line = "Couldn't read " + chm_printable(chmtree_rel(task)) + ": " + chm_loss_text(task.loss) + "\n";
        out.tell(out.tell_context, task, CHMTREE_LINE_LOST, line);
    }
    if (task.skipped != 0) out.tell(out.tell_context, task, CHMTREE_LINE_SKIPPED, plan.lines[task.skipped]);
}

uint32_t chmtree_missing(const ChmtreePlan& plan) {
    uint32_t missing = 0;
    for (const ChmtreeTask& task : plan.tasks) missing += chmtree_lost(task) || task.skipped != 0;
    return missing;
}

size_t chmtree_files(const ChmtreePlan& plan) {
    size_t files = 0;
    for (const ChmtreeTask& task : plan.tasks) files += task.kind == CHMTREE_FILE;
    return files;
}

ChmtreeFailure chmtree_run_plan(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out) {
    ChmtreeReader reader;
    // Files of one folder mostly follow one another in table order: its descriptor is kept.
    ChmtreeFolderCache folder;
    for (ChmtreeTask& task : plan.tasks) {
        if (out.stopped()) return chmtree_stop_failure();
        chmtree_tell_before(out, plan, task);
        ChmtreeFailure failure;
        if (task.kind == CHMTREE_DIRECTORY) {
            failure = chmtree_make_directory(out, folder, chmtree_rel(task));
        } else if (task.kind == CHMTREE_FILE) {
            // An object that cannot be delivered still comes out, as an empty file.
            bool created = false;
            failure = chmtree_write_task(chm, task, out, folder, reader, CHMTREE_MAKE_MISSING, &created);
        }
        if (failure) return failure;
        chmtree_tell_after(out, plan, task);
    }
    return {};
}
