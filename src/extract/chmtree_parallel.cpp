// The walk in the order that costs least: the directories first, made on this thread in table
// order, then the files on one thread or several, each thread taking whole folders, and writing
// the compressed objects of a folder in the order they lie in their section: writers place a
// folder's objects together, so a thread decodes each reset interval once, on its way through.
// Creating files is most of the time of an extraction, and the file system creates them in
// different folders at once.
//
// What the user sees stays that of one thread in table order. Once the threads have ended, this
// thread goes through the plan in table order (chmtree_run_in_order): it tells the lines of what
// the threads did, and does what they left: the tasks after the first that failed, and those that
// found no memory on the way (handed back rather than lost: this thread has the memory the others
// let go of). So a fatal condition is met, and told, where a walk in table order meets it, after
// the lines of everything before it; what the threads wrote beyond that point (files later in
// table order, folders such a walk would make later) is removed again, and nothing before it. A
// thread meets a failure ahead of the others: from then on the threads write only what comes
// before it in table order, which that walk needs anyway. A plan whose end depends on the order
// files are written in (a folder made twice, a file where a folder must go, two files whose names
// differ only in letter case, which one file system takes for two and another for one) is run in
// table order from the start.
#include "extract/chmtree_parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "extract/chmtree_path_table.h"
#include "extract/chmtree_thread.h"

namespace {

// Folders a plan starts its table of them with room for; the table grows as it needs.
constexpr size_t CHMTREE_FOLDERS_EXPECTED = 64;

// The folders one thread makes in table order, in the order it makes them, each with the index of
// the task that makes it (a listed folder, or the first entry below a folder the container does
// not list).
struct ChmtreeMade {
    std::vector<std::string> paths;
    std::vector<uint32_t> by;
};

// What one thread would make of the tree, entry by entry: the directories to make, in the order
// it makes them, or false where the end depends on the order of writing: a clash of names (a
// directory made twice, a file where a directory must go or the other way round), which only one
// thread in table order reports as it does, or two files whose paths differ only in letter case.
bool chmtree_directories(const ChmtreePlan& plan, ChmtreeMade& made) {
    ChmtreePathTable<bool, ChmtreeExactHash, ChmtreeExactEqual> tree(plan.tasks.size());  // path -> is a directory
    // Files' paths, whatever their case: the key is the path first added.
    ChmtreePathTable<bool, ChmtreeFoldedHash, ChmtreeFoldedEqual> folded(plan.tasks.size());
    // The folder whose parents were last found to be directories: a listing keeps a folder's
    // entries together, and they need not be looked at again for each of them.
    std::string_view checked;
    bool any_checked = false;
    uint32_t index = 0;
    auto add = [&](std::string_view path) {
        made.paths.emplace_back(path);
        made.by.push_back(index);
    };
    auto parents = [&](std::string_view rel) {
        const std::string_view folder = chmtree_folder(rel);
        if (any_checked && folder == checked) return true;
        for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
            if (slash == 0) continue;
            auto [slot, added] = tree.try_emplace(rel.substr(0, slash), true);
            if (added) add(slot->key);
            if (!slot->value) return false;
        }
        checked = folder;
        any_checked = true;
        return true;
    };
    for (; index < plan.tasks.size(); ++index) {
        const ChmtreePlanEntry& task = plan.tasks[index];
        if (task.kind == CHMTREE_SKIPPED) continue;
        const std::string_view rel = chmtree_rel(task);
        if (!parents(rel)) return false;
        auto [slot, added] = tree.try_emplace(rel, task.kind == CHMTREE_DIRECTORY);
        if (task.kind == CHMTREE_DIRECTORY) {
            if (!added) return false;
            add(slot->key);
        } else if (slot->value) {
            return false;
        } else {
            auto [other, first] = folded.try_emplace(rel, true);
            if (!first && other->key != rel) return false;
        }
    }
    return true;
}

// The files of one folder, in the order they are written: first those not in a compressed section
// read by intervals, in table order, then those that are, in the order of their section. Folders
// whose names differ only in letter case are one folder here, since a file system may take them
// for one.
struct ChmtreeFolder {
    std::vector<ChmtreePlanEntry*> files;
    uint64_t cost = 0;  // a measure of the time it takes: files and bytes
};

constexpr size_t CHMTREE_NO_FAILURE = SIZE_MAX;

struct ChmtreeWriters {
    ChmFile* chm;
    const ChmtreeOutput& out;
    const ChmtreePlanEntry* tasks;  // the plan's, for the index of a task
    std::vector<ChmtreeFolder>& folders;
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{CHMTREE_NO_FAILURE};  // the first task in table order that failed
    std::atomic<bool> stopped{false};                // the caller's stop came
};

// What one writer thread works with.
struct ChmtreeWorker {
    ChmtreeWriters* writers;
    std::unique_ptr<ChmtreeObjectReader> reader;
    ChmtreeThread thread;
};

void chmtree_lower(std::atomic<size_t>& failed, size_t index) {
    size_t seen = failed.load();
    while (index < seen && !failed.compare_exchange_weak(seen, index)) {
    }
}

// Writes the files of folders taken from `next` until there are none, the caller stops the walk,
// or, after a failure, only what comes before it in table order. The folders are all made
// already: one that is missing now is a failure, not something to make; so is a file that is
// there already (a link, another's file, this run's own under a name the file system takes for
// another), which the walk in table order sorts out. A file that finds no memory is left for it.
void chmtree_work(ChmtreeWorker& worker) {
    ChmtreeWriters& w = *worker.writers;
    ChmtreeFolderCache folder;
    for (size_t f = w.next++; f < w.folders.size() && !w.stopped; f = w.next++) {
        for (ChmtreePlanEntry* task : w.folders[f].files) {
            const size_t index = size_t(task - w.tasks);
            if (w.stopped) break;
            if (index > w.failed.load(std::memory_order_relaxed)) continue;
            ChmtreeFailure failure;
            bool handed_back = false;
            try {
                ChmtreeOutputFile file;
                bool created = false;
                failure = chmtree_open_task(*task, w.out, folder, CHMTREE_KEEP_MISSING, true, &file, &created);
                if (!failure) failure = chmtree_fill_task(w.chm, *task, file, *worker.reader, true, &handed_back);
            } catch (const std::bad_alloc&) {
                // Nothing was opened yet: the task is left as it was.
                handed_back = true;
            }
            if (failure.step == CHMTREE_STEP_STOPPED) {
                w.stopped = true;
            } else if (failure) {
                chmtree_lower(w.failed, index);
            } else if (!handed_back) {
                task->written = true;
            }
        }
    }
}

void* chmtree_worker_thread(void* worker) {
    chmtree_work(*static_cast<ChmtreeWorker*>(worker));
    return nullptr;
}

// The plan's files by folder, each listed once: a later listing of a file goes to `repeated`
// with its first.
void chmtree_folders(ChmtreePlan& plan, std::vector<ChmtreeFolder>& folders,
                     std::vector<std::pair<ChmtreePlanEntry*, const ChmtreePlanEntry*>>& repeated) {
    ChmtreePathTable<size_t, ChmtreeFoldedHash, ChmtreeFoldedEqual> folder_of(CHMTREE_FOLDERS_EXPECTED);
    ChmtreePathTable<ChmtreePlanEntry*, ChmtreeExactHash, ChmtreeExactEqual> first_of(plan.tasks.size());
    for (ChmtreePlanEntry& task : plan.tasks) {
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
}

// The order of a folder's files (see ChmtreeFolder).
bool chmtree_write_before(const ChmtreePlanEntry* a, const ChmtreePlanEntry* b) {
    const ChmIntervals* x = a->place.intervals;
    const ChmIntervals* y = b->place.intervals;
    if ((x != nullptr) != (y != nullptr)) return x == nullptr;
    if (x == nullptr || x == y) return x != nullptr && a->place.offset < b->place.offset;
    return std::less<const ChmIntervals*>()(x, y);
}

// Runs `workers` writer threads and this one as another: each further thread only where its
// reader's windows and its stack could be had, so that no thread starts to find no memory for its
// first interval.
void chmtree_run_workers(ChmtreeWriters& writers, ChmtreeObjectReader& own, unsigned threads,
                         const ChmtreeObjectReaderNeeds& needs) {
    std::vector<ChmtreeWorker> workers;
    try {
        workers.reserve(threads);
    } catch (const std::bad_alloc&) {
        threads = 1;
    }
    for (unsigned i = 1; i < threads; ++i) {
        std::unique_ptr<ChmtreeObjectReader> reader = chmtree_ready_reader(needs);
        if (reader == nullptr) break;
        workers.push_back(ChmtreeWorker{&writers, std::move(reader), ChmtreeThread()});
        if (!chmtree_thread_start(workers.back().thread, chmtree_worker_thread, &workers.back())) {
            workers.pop_back();
            break;
        }
    }
    ChmtreeWorker self{&writers, std::unique_ptr<ChmtreeObjectReader>(), ChmtreeThread()};
    self.reader.reset(&own);
    chmtree_work(self);
    (void)self.reader.release();
    for (ChmtreeWorker& worker : workers) chmtree_thread_join(worker.thread);
}

// Whether `folder` is a folder on the way to `path` (both below the output directory).
bool chmtree_on_the_way(std::string_view folder, std::string_view path) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

// Removes the files written for tasks after `after` in table order; the first that cannot be is
// named in `*left`, where it is still empty.
void chmtree_remove_files(const ChmtreeOutput& out, ChmtreePlan& plan, size_t after, ChmtreeFailure* left) {
    ChmtreeFolderCache folder;
    for (size_t i = after + 1; i < plan.tasks.size(); ++i) {
        ChmtreePlanEntry& task = plan.tasks[i];
        if (task.kind != CHMTREE_FILE || !task.written) continue;
        ChmtreeFailure failure = chmtree_remove(out, folder, chmtree_rel(task), false);
        if (!failure) {
            task.written = false;
        } else if (left != nullptr && !*left) {
            *left = std::move(failure);
        }
    }
}

// chmtree_make_folders_ahead() makes the walk's folders in table order, and returns how many
// were made. Every parent comes before its folders: one that is missing now was taken away, and
// is not made again behind the walk's back. Where one cannot be made, the making ends there (no
// file is then written by the threads, and the walk in table order meets the failure); where the
// stop flag is set, `*stopped` says so.
size_t chmtree_make_folders_ahead(ChmtreePlan& plan, const ChmtreeMade& made, const ChmtreeOutput& out,
                                  bool* stopped) {
    ChmtreeFolderCache folder;
    size_t made_count = 0;
    for (; made_count < made.paths.size(); ++made_count) {
        if (out.stopped()) {
            *stopped = true;
            return made_count;
        }
        if (chmtree_make_directory(out, folder, made.paths[made_count], CHMTREE_KEEP_MISSING)) break;
        ChmtreePlanEntry& by = plan.tasks[made.by[made_count]];
        if (by.kind == CHMTREE_DIRECTORY && chmtree_rel(by) == made.paths[made_count]) by.written = true;
    }
    return made_count;
}

// chmtree_take_back() removes what the threads wrote that the walk in table order, failing at
// task `at` with `failure`, would not have written by then: the files of later tasks, and the
// first `made_count` folders made ahead where they belong to later tasks, or to the failed task
// below where it failed. Returns the first thing that could not be removed, if any.
ChmtreeFailure chmtree_take_back(ChmtreePlan& plan, const ChmtreeMade& made, size_t made_count,
                                 const ChmtreeOutput& out, size_t at, const ChmtreeFailure& failure) {
    ChmtreeFailure removed;
    chmtree_remove_files(out, plan, at, &removed);
    ChmtreeFolderCache folder;
    for (size_t j = made_count; j-- > 0;) {
        const size_t by = made.by[j];
        if (by < at || (by == at && chmtree_on_the_way(made.paths[j], failure.path))) continue;
        ChmtreeFailure not_removed = chmtree_remove(out, folder, made.paths[j], true);
        if (not_removed && !removed) removed = std::move(not_removed);
    }
    return removed;
}

}  // namespace

ChmtreeFailure chmtree_run_plan_parallel(ChmFile* chm, ChmtreePlan& plan, const ChmtreeOutput& out,
                                         const ChmtreeTeller& tell, unsigned threads, ChmtreeFailure* left) {
    if (left != nullptr) *left = ChmtreeFailure();
    // Everything the walk needs is had before anything is written: a walk that cannot have it
    // goes in table order, as one with no room for its threads' tables would.
    ChmtreeMade made;
    std::vector<ChmtreeFolder> folders;
    // A file listed twice is written once: both entries find the same object, and the second
    // write would give the file the bytes it holds already. The later entries take the first
    // one's outcome.
    std::vector<std::pair<ChmtreePlanEntry*, const ChmtreePlanEntry*>> repeated;
    bool in_any_order = false;
    try {
        in_any_order = chmtree_directories(plan, made);
        if (in_any_order) chmtree_folders(plan, folders, repeated);
    } catch (const std::bad_alloc&) {
        in_any_order = false;
    }
    if (!in_any_order) {
        made = ChmtreeMade();
        folders.clear();
        folders.shrink_to_fit();
        repeated.clear();
        repeated.shrink_to_fit();
        return chmtree_run_plan(chm, plan, out, tell);
    }
    for (ChmtreeFolder& folder : folders) {
        std::stable_sort(folder.files.begin(), folder.files.end(), chmtree_write_before);
    }
    // On several threads the costliest folders first, so that no thread is left with a large one
    // at the end; on one, in table order, so that what it writes comes as near as it can to what
    // a walk in table order writes at any moment.
    if (threads > 1) {
        std::stable_sort(folders.begin(), folders.end(),
                         [](const ChmtreeFolder& a, const ChmtreeFolder& b) { return a.cost > b.cost; });
    }

    bool stopped = false;
    const size_t made_count = chmtree_make_folders_ahead(plan, made, out, &stopped);
    if (stopped) return chmtree_stop_failure();
    const ChmtreeObjectReaderNeeds needs = chmtree_reader_needs(plan);
    std::unique_ptr<ChmtreeObjectReader> reader = chmtree_ready_reader(needs);
    if (reader == nullptr) reader.reset(new ChmtreeObjectReader);  // to find out on the way
    ChmtreeWriters writers{chm, out, plan.tasks.data(), folders};
    if (made_count == made.paths.size()) {
        chmtree_run_workers(writers, *reader, unsigned(std::min<size_t>(threads, folders.size())), needs);
    } else {
        writers.failed = 0;
    }
    if (writers.stopped || out.stopped()) return chmtree_stop_failure();
    // What was written after the first failure is taken away before the walk in table order
    // comes to it: it may be in the way of what comes before (a full disk, a name the file
    // system takes for an earlier one).
    const size_t failed = writers.failed;
    if (failed != CHMTREE_NO_FAILURE) chmtree_remove_files(out, plan, failed, nullptr);
    // A later listing of a file is done where its first is, with the first one's outcome.
    for (auto [task, first] : repeated) {
        task->loss = first->loss;
        task->written = first->written;
    }

    // The intervals this thread's reader holds are judged again: one that found no memory while
    // the others held theirs is to be tried now.
    chm_interval_pair_forget(reader->windows);
    size_t at = CHMTREE_NO_FAILURE;
    const ChmtreeFailure failure = chmtree_run_in_order(chm, plan, out, tell, *reader, &at);
    if (!failure || failure.step == CHMTREE_STEP_STOPPED) return failure;
    // A later listing has no file of its own: the first one's stays where the first comes before.
    for (auto [task, first] : repeated) task->written = false;
    ChmtreeFailure removed = chmtree_take_back(plan, made, made_count, out, at, failure);
    if (left != nullptr) *left = std::move(removed);
    return failure;
}
