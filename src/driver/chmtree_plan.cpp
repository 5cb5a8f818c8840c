// The walk over the directory, planned in table order and carried out on one thread.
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

#include "driver/chmtree_walk.h"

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

const char* chmtree_skip_reason(const char* name, size_t length) {
    if (length > CHM_NAME_MAX) return "name longer than 255 bytes";
    // What follows a NUL byte is no part of a file name: written, the entry would take the file
    // of the name before it.
    if (std::memchr(name, '\0', length) != nullptr) return "name holds a NUL byte";
    const std::string_view rel(name + 1, length - 1);
    if (chmtree_leaves_outdir(rel)) return "leads outside the output directory";
    // A "." component leads nowhere: "/./" would be the output directory made again, "/a/." the
    // folder a written as a file.
    for (size_t start = 0; start <= rel.size();) {
        const size_t slash = std::min(rel.find('/', start), rel.size());
        if (rel.substr(start, slash - start) == ".") return "name holds a \".\" component";
        start = slash + 1;
    }
    return nullptr;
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

void chmtree_cap_plan(ChmtreePlan& plan, uint64_t max_bytes) {
    if (max_bytes == 0) return;
    uint64_t total = 0;
    for (ChmtreeTask& task : plan.tasks) {
        if (task.kind != CHMTREE_FILE || task.loss != CHM_DELIVERED || task.length == 0) continue;
        if (task.length > max_bytes - total) {
            task.loss = CHM_LOST_OVER_LIMIT;
        } else {
            total += task.length;
        }
    }
}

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
    if (!chmtree_file_name(chmtree_base(rel), base)) return;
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
                                 const ChmtreeFile& file) {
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
                                      ChmtreeFolderCache& folder, ChmtreeReader& reader, ChmtreeOwnFiles& own) {
    ChmtreeTask& task = plan.tasks[i];
    ChmtreeFile file;
    bool created = false;
    ChmtreeFailure failure = chmtree_open_task(task, out, folder, CHMTREE_MAKE_MISSING, false, &file, &created);
    if (failure) return failure;
    if (file.existed || own.kept) {
        const uint32_t* owner = file.existed ? chmtree_own_file(own, plan, out, i, file) : nullptr;
        if (owner != nullptr && chmtree_rel(plan.tasks[*owner]) != chmtree_rel(task)) {
            chmtree_file_leave(file);
            const std::string reason = "the file system takes it for " + chm_printable(plan.tasks[*owner].name);
            task.kind = CHMTREE_SKIPPED;
            task.skipped = chmtree_add_line(plan, chmtree_skip_line(task.name, reason.c_str()));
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

ChmtreeFailure chmtree_run_in_order(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out, ChmtreeReader& reader,
                                    size_t* at) {
    // Files of one folder mostly follow one another in table order: its descriptor is kept.
    ChmtreeFolderCache folder;
    ChmtreeOwnFiles own;
    for (size_t i = 0; i < plan.tasks.size(); ++i) {
        ChmtreeTask& task = plan.tasks[i];
        if (out.stopped()) return chmtree_stop_failure();
        chmtree_tell_before(out, plan, task);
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
        chmtree_tell_after(out, plan, task);
    }
    return {};
}

ChmtreeFailure chmtree_run_plan(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out) {
    // On the heap, with what it needs at hand where there is room for it: its decoders are far
    // larger than the stack should grow by, which a limit on the address space may not allow.
    std::unique_ptr<ChmtreeReader> reader = chmtree_ready_reader(chmtree_reader_needs(plan));
    if (reader == nullptr) reader.reset(new ChmtreeReader);  // to find out on the way
    return chmtree_run_in_order(chm, plan, out, *reader, nullptr);
}
