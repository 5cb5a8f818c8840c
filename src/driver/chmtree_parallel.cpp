// The walk in the order that costs least: the directories first, made on this thread in table
// order, then the files on one thread or several, each thread taking whole folders, and writing
// the compressed objects of a folder in the order they lie in their section: writers place a
// folder's objects together, so a thread decodes each reset interval once, on its way through.
// Creating files is most of the time of an extraction, and the file system creates them in
// different folders at once.
//
// What the user sees stays that of one thread in table order: the lines are printed afterwards in
// table order, and a run that meets a fatal condition is undone and run again in table order from
// the start. The undo removes what this walk made and nothing else, in the reverse order of making
// it. A plan whose end depends on the order files are written in (a folder made twice, a file
// where a folder must go, two files whose names differ only in letter case, which one file system
// takes for two and another for one) is run in table order from the start.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/chmtree_path_table.h"
#include "driver/chmtree_walk.h"

namespace {

// Folders a plan starts its table of them with room for; the table grows as it needs.
constexpr size_t CHMTREE_FOLDERS_EXPECTED = 64;

// What one thread would make of the tree, entry by entry: the directories to make, in the order
// it makes them, or false where the end depends on the order of writing: a clash of names (a
// directory made twice, a file where a directory must go or the other way round), which only one
// thread in table order reports as it does, or two files whose paths differ only in letter case.
bool chmtree_directories(const ChmtreePlan& plan, std::vector<std::string>& made) {
    ChmtreePathTable<bool, ChmtreeExactHash, ChmtreeExactEqual> tree(plan.tasks.size());  // path -> is a directory
    // Files' paths, whatever their case: the key is the path first added.
    ChmtreePathTable<bool, ChmtreeFoldedHash, ChmtreeFoldedEqual> folded(plan.tasks.size());
    // The folder whose parents were last found to be directories: a listing keeps a folder's
    // entries together, and they need not be looked at again for each of them.
    std::string_view checked;
    bool any_checked = false;
    auto parents = [&](std::string_view rel) {
        const std::string_view folder = chmtree_folder(rel);
        if (any_checked && folder == checked) return true;
        for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
            if (slash == 0) continue;
            auto [slot, added] = tree.try_emplace(rel.substr(0, slash), true);
            if (added) made.emplace_back(slot->key);
            if (!slot->value) return false;
        }
        checked = folder;
        any_checked = true;
        return true;
    };
    for (const ChmtreeTask& task : plan.tasks) {
        if (task.kind == CHMTREE_SKIPPED) continue;
        const std::string_view rel = chmtree_rel(task);
        if (!parents(rel)) return false;
        auto [slot, added] = tree.try_emplace(rel, task.kind == CHMTREE_DIRECTORY);
        if (task.kind == CHMTREE_DIRECTORY) {
            if (!added) return false;
            made.emplace_back(slot->key);
        } else if (slot->value) {
            return false;
        } else {
            auto [other, first] = folded.try_emplace(rel, true);
            if (!first && other->key != rel) return false;
        }
    }
    return true;
}

// Removes what the walk made: the files it created, then the first `made` directories, the last
// made first. Goes on past what it cannot remove, and names the first such thing.
ChmtreeFailure chmtree_undo(const ChmtreeOutput& out, ChmtreePlan& plan, const std::vector<std::string>& made,
                            size_t made_count) {
    ChmtreeFolderCache folder;
    ChmtreeFailure first;
    for (ChmtreeTask& task : plan.tasks) {
        if (!task.written) continue;
        task.written = false;
        ChmtreeFailure failure = chmtree_remove(out, folder, chmtree_rel(task), false);
        if (failure && !first) first = std::move(failure);
    }
    for (size_t i = made_count; i-- > 0;) {
        ChmtreeFailure failure = chmtree_remove(out, folder, made[i], true);
        if (failure && !first) first = std::move(failure);
    }
    return first;
}

// The files of one folder, in the order they are written: first those not in a compressed section
// read by intervals, in table order, then those that are, in the order of their section. Folders
// whose names differ only in letter case are one folder here, since a file system may take them
// for one.
struct ChmtreeFolder {
    std::vector<ChmtreeTask*> files;
    uint64_t cost = 0;  // a measure of the time it takes: files and bytes
};

struct ChmtreeWriters {
    ChmFile* chm;
    const ChmtreeOutput& out;
    std::vector<ChmtreeFolder>& folders;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopped{false};  // the failure was the caller's stop
};

// Writes the files of folders taken from `next` until there are none or one has failed. The
// folders are all made already: one that is missing now is a failure, not something to make. So
// is a file that is there already: only the walk in table order may empty it, since it stops
// where a run on one thread stops, and the undo removes only what this walk created.
void chmtree_worker(ChmtreeWriters& w) {
    ChmtreeReader reader;
    ChmtreeFolderCache folder;
    for (size_t f = w.next++; f < w.folders.size() && !w.failed; f = w.next++) {
        for (ChmtreeTask* task : w.folders[f].files) {
            if (w.failed) break;
            bool created = false;
            const ChmtreeFailure failure = chmtree_write_task(w.chm, *task, w.out, folder, reader, CHMTREE_KEEP_MISSING,
                                                              &created, CHMTREE_KEEP_EXISTING);
            task->written = task->written || created;
            if (failure) {
                if (failure.step == CHMTREE_STEP_STOPPED) w.stopped = true;
                w.failed = true;
                break;
            }
        }
    }
}

// The order of a folder's files (see ChmtreeFolder).
bool chmtree_write_before(const ChmtreeTask* a, const ChmtreeTask* b) {
    const ChmIntervals* x = a->place.intervals;
    const ChmIntervals* y = b->place.intervals;
    if ((x != nullptr) != (y != nullptr)) return x == nullptr;
    if (x == nullptr || x == y) return x != nullptr && a->place.offset < b->place.offset;
    return std::less<const ChmIntervals*>()(x, y);
}

// Undoes the walk: UNDONE when everything it made is gone, else STUCK with what is left.
ChmtreeParallelOutcome chmtree_undone(const ChmtreeOutput& out, ChmtreePlan& plan, const std::vector<std::string>& made,
                                      size_t made_count, ChmtreeFailure& failure) {
    failure = chmtree_undo(out, plan, made, made_count);
    return failure ? CHMTREE_PARALLEL_STUCK : CHMTREE_PARALLEL_UNDONE;
}

}  // namespace

ChmtreeParallelOutcome chmtree_run_plan_parallel(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out,
                                                 unsigned threads, ChmtreeFailure& failure) {
    failure = ChmtreeFailure();
    std::vector<std::string> made;
    if (!chmtree_directories(plan, made)) {
        return CHMTREE_PARALLEL_UNDONE;
    }
    {
        ChmtreeFolderCache folder;
        for (size_t i = 0; i < made.size(); ++i) {
            // Every parent comes before its folders in `made`: one that is missing now was taken
            // away, and is not made again behind the undo's back.
            if (out.stopped()) {
                failure = chmtree_stop_failure();
                return CHMTREE_PARALLEL_STOPPED;
            }
            if (chmtree_make_directory(out, folder, made[i], CHMTREE_KEEP_MISSING)) {
                folder.drop();
                return chmtree_undone(out, plan, made, i, failure);
            }
        }
    }

    // A file listed twice is written once: both entries find the same object, and the second
    // write would give the file the bytes it holds already. The later entries take the first
    // one's outcome.
    std::vector<ChmtreeFolder> folders;
    ChmtreePathTable<size_t, ChmtreeFoldedHash, ChmtreeFoldedEqual> folder_of(CHMTREE_FOLDERS_EXPECTED);
    ChmtreePathTable<ChmtreeTask*, ChmtreeExactHash, ChmtreeExactEqual> first_of(plan.tasks.size());
    std::vector<std::pair<ChmtreeTask*, const ChmtreeTask*>> repeated;
    for (ChmtreeTask& task : plan.tasks) {
        if (task.kind != CHMTREE_FILE) continue;
        auto [first, added_file] = first_of.try_emplace(chmtree_rel(task), &task);
        if (!added_file) {
            repeated.emplace_back(&task, first->value);
            continue;
        }
        auto [slot, added] = folder_of.try_emplace(chmtree_folder(chmtree_rel(task)), folders.size());
        if (added) folders.emplace_back();
        ChmtreeFolder& folder = folders[slot->value];
        folder.files.push_back(&task);
        // Creating a file costs about as much as writing 16 KB to it.
        folder.cost += 1 + task.length / 16384;
    }
    for (ChmtreeFolder& folder : folders) {
        std::stable_sort(folder.files.begin(), folder.files.end(), chmtree_write_before);
    }
    // The costliest folders first, so that no thread is left with a large one at the end.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const ChmtreeFolder& a, const ChmtreeFolder& b) { return a.cost > b.cost; });

    ChmtreeWriters writers{chm, out, folders};
    std::vector<std::thread> workers;
    const unsigned count = unsigned(std::min<size_t>(threads, folders.size()));
    try {
        for (unsigned i = 1; i < count; ++i) workers.emplace_back(chmtree_worker, std::ref(writers));
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are share the folders.
    }
    chmtree_worker(writers);
    for (std::thread& worker : workers) worker.join();
    if (writers.stopped || out.stopped()) {
        failure = chmtree_stop_failure();
        return CHMTREE_PARALLEL_STOPPED;
    }
    if (writers.failed) {
        return chmtree_undone(out, plan, made, made.size(), failure);
    }
    for (auto [task, first] : repeated) task->loss = first->loss;
    for (ChmtreeTask& task : plan.tasks) {
        task.written = false;
        chmtree_tell_before(out, plan, task);
        chmtree_tell_after(out, plan, task);
    }
    return CHMTREE_PARALLEL_WRITTEN;
}
