// The walk in table order on this thread (chmtree_walk.h).
#include "extract/chmtree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/chm_printable.h"

namespace {

// A file by its device and inode number.
struct ChmtreeFileId {
    uint64_t device;
    uint64_t inode;
    bool operator==(const ChmtreeFileId&) const = default;
};
struct ChmtreeFileIdHash {
    size_t operator()(const ChmtreeFileId& id) const {
        return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15u ^ id.device);
    }
};

// The files this walk wrote, by their device and inode number, so that a file of a name not
// written before that is there already can be told for this run's own: a file system that takes
// two of the container's names for one (letter case on FAT or on a volume that ignores it, "a//b"
// for "a/b") shows the first one's file at the second name. Kept from the first time a file is
// there already (the files written before are looked up then), so a run that never meets one
// pays nothing for it.
struct ChmtreeOwnFiles {
    bool kept = false;
    std::unordered_map<ChmtreeFileId, uint32_t, ChmtreeFileIdHash> first;  // the first task of each file
};

// Adds what stands at task `i`'s path, looked up without following a link at its name.
void chmtree_own_look_up(ChmtreeOwnFiles& own, const ChmtreePlan& plan, const ChmtreeOutput& out, uint32_t i) {
    const std::string_view rel = chmtree_rel(plan.tasks[i]);
    char base[256];
    if (!chmtree_file_name(out, chmtree_base(rel), base)) return;
    const std::string_view folder = chmtree_folder(rel);
    const std::string path = folder.empty() ? std::string(base) : std::string(folder) + "/" + base;
    struct stat info;
    if (fstatat(out.root, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
        own.first.try_emplace(ChmtreeFileId{uint64_t(info.st_dev), uint64_t(info.st_ino)}, i);
    }
}

// The task that wrote the file `file` stands for, which was there already when task `i` opened
// it; null when it is no file of this run's.
const uint32_t* chmtree_own_file(ChmtreeOwnFiles& own, const ChmtreePlan& plan, const ChmtreeOutput& out, uint32_t i,
                                 const ChmtreeOutputFile& file) {
    if (!own.kept) {
        own.kept = true;
        for (uint32_t t = 0; t < i; ++t) {
            if (plan.tasks[t].kind == CHMTREE_FILE && plan.tasks[t].written) chmtree_own_look_up(own, plan, out, t);
        }
    }
    const auto found = own.first.find(ChmtreeFileId{file.device, file.inode});
    return found != own.first.end() ? &found->second : nullptr;
}

// Writes file task `i` in table order. A file there already that this run wrote under another
// name is left as it is: the entry is passed over, with a line that names both.
ChmtreeFailure chmtree_write_in_order(ChmFile* chm, ChmtreePlan& plan, uint32_t i, const ChmtreeOutput& out,
                                      ChmtreeFolderCache& folder, ChmtreeObjectReader& reader, ChmtreeOwnFiles& own) {
    ChmtreePlanEntry& task = plan.tasks[i];
    ChmtreeOutputFile file;
    bool created = false;
    ChmtreeFailure failure = chmtree_open_task(task, out, folder, CHMTREE_MAKE_MISSING, false, &file, &created);
    if (failure) return failure;
    if (file.existed || own.kept) {
        const uint32_t* owner = file.existed ? chmtree_own_file(own, plan, out, i, file) : nullptr;
        if (owner != nullptr && chmtree_rel(plan.tasks[*owner]) != chmtree_rel(task)) {
            chmtree_file_leave(file);
            const std::string reason = "the file system takes it for " + chm_printable(plan.tasks[*owner].name);
            chmtree_pass_over(plan, task, reason.c_str());
            return {};
        }
        if (file.existed && (failure = chmtree_file_take(file))) return failure;
        struct stat info;
        if (owner == nullptr && fstat(file.fd, &info) == 0) {
            own.first.try_emplace(ChmtreeFileId{uint64_t(info.st_dev), uint64_t(info.st_ino)}, i);
        }
    }
    bool handed_back = false;
    failure = chmtree_fill_task(chm, task, file, reader, false, &handed_back);
    if (!failure) task.written = true;
    return failure;
}

}  // namespace

ChmtreeFailure chmtree_run_in_order(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out,
                                    const ChmtreeTeller& tell, ChmtreeObjectReader& reader, size_t* at) {
    // Files of one folder mostly follow one another in table order: its descriptor is kept.
    ChmtreeFolderCache folder;
    ChmtreeOwnFiles own;
    for (size_t i = 0; i < plan.tasks.size(); ++i) {
        ChmtreePlanEntry& task = plan.tasks[i];
        if (out.stopped()) return chmtree_stop_failure();
        chmtree_tell_before(tell, plan, task);
        ChmtreeFailure failure;
        if (task.written) {
            // Done on the way: only told.
        } else if (task.kind == CHMTREE_DIRECTORY) {
            failure = chmtree_make_directory(out, folder, chmtree_rel(task));
            task.written = !failure;
        } else if (task.kind == CHMTREE_FILE) {
            // An object that cannot be delivered still comes out, as an empty file.
            failure = chmtree_write_in_order(chm, plan, uint32_t(i), out, folder, reader, own);
        }
        if (failure) {
            if (at != nullptr) *at = i;
            return failure;
        }
        chmtree_tell_after(tell, plan, task);
    }
    return {};
}

ChmtreeFailure chmtree_run_plan(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out, const ChmtreeTeller& tell) {
    // On the heap, with what it needs at hand where there is room for it: its decoders are far
    // larger than the stack should grow by, which a limit on the address space may not allow.
    std::unique_ptr<ChmtreeObjectReader> reader = chmtree_ready_reader(chmtree_reader_needs(plan));
    if (reader == nullptr) reader.reset(new ChmtreeObjectReader);  // to find out on the way
    return chmtree_run_in_order(chm, plan, out, tell, *reader, nullptr);
}
