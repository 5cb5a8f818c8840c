// The walk carried out on several threads: the directories first, made on this thread in table
// order, then the files, each folder's files written by one thread in table order, so that files
// of one name meet in one place in the same order as on one thread. Creating files is most of the
// time of an extraction, and the file system creates them in different folders at once.
//
// What the user sees stays that of one thread: the lines are printed afterwards in table order,
// and a run that meets a fatal condition is undone and run again on one thread from the start.
// The output directory is this run's own, so everything in it can go.
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "driver/chmtree.h"


unsigned chmtree_threads(unsigned limit) {
    long count = 0;
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
#endif
#if defined(_SC_NPROCESSORS_ONLN)
    if (count <= 0) count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    if (count <= 0) count = long(std::thread::hardware_concurrency());
    return unsigned(std::clamp<long>(count, 1, long(limit)));
}

namespace {

// The folder of a path ("" for the output directory itself) and its last component.
std::string_view chmtree_folder(std::string_view rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}
std::string_view chmtree_base(std::string_view rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// What one thread would make of the tree, entry by entry: the directories to make, in the order
// it makes them, or false where it would meet a clash of names (a directory made twice, a file
// where a directory must go or the other way round), which only one thread can report as it does.
bool chmtree_directories(const ChmtreePlan& plan, std::vector<std::string>& made) {
    std::unordered_map<std::string, bool> tree;  // path -> is a directory
    auto parents = [&](std::string_view rel) {
        for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
            if (slash == 0) continue;
            auto [it, added] = tree.try_emplace(std::string(rel.substr(0, slash)), true);
            if (added) made.push_back(it->first);
            if (!it->second) return false;
        }
        return true;
    };
    for (const ChmtreeTask& task : plan.tasks) {
        if (task.kind == CHMTREE_SKIPPED) continue;
        if (!parents(chmtree_rel(task))) return false;
        auto [it, added] = tree.try_emplace(std::string(chmtree_rel(task)), task.kind == CHMTREE_DIRECTORY);
        if (task.kind == CHMTREE_DIRECTORY) {
            if (!added) return false;
            made.push_back(it->first);
        } else if (it->second) {
            return false;
        }
    }
    return true;
}

// Removes everything inside the current directory, never following a symbolic link.
int chmtree_remove_one(const char* path, const struct stat*, int, struct FTW* where) {
    if (where->level == 0) return 0;
    (void)remove(path);
    return 0;
}
void chmtree_undo() { (void)nftw(".", chmtree_remove_one, 64, FTW_DEPTH | FTW_PHYS); }

// The files of one folder, in table order. Folders whose names differ only in letter case are one
// folder here, since a file system may take them for one.
struct ChmtreeFolder {
    std::vector<ChmtreeTask*> files;
};

std::string chmtree_fold_case(std::string_view path) {
    std::string out(path);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Writes the files of folders taken from `next` until there are none or one has failed.
void chmtree_worker(ChmFile* chm, std::vector<ChmtreeFolder>& folders, std::atomic<size_t>& next,
                    std::atomic<bool>& failed) {
    std::vector<uint8_t> buffer;
    std::string dir_name;
    for (size_t f = next++; f < folders.size() && !failed; f = next++) {
        int dirfd = -1;
        for (ChmtreeTask* task : folders[f].files) {
            if (failed) break;
            // The folder was made a moment ago by this run: creating files relative to it saves
            // the lookup of its path for every file.
            const std::string_view folder = chmtree_folder(chmtree_rel(*task));
            if (dirfd < 0 || folder != dir_name) {
                if (dirfd >= 0) close(dirfd);
                dir_name = std::string(folder);
                dirfd = open(dir_name.empty() ? "." : dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (dirfd < 0) {
                    failed = true;
                    break;
                }
            }
            const uint8_t* bytes = chmtree_file_bytes(chm, *task, buffer);
            const std::string base(chmtree_base(chmtree_rel(*task)));
            if (chmtree_put_file(dirfd, base.c_str(), bytes, bytes != nullptr ? task->place.length : 0).step != nullptr) {
                failed = true;
                break;
            }
        }
        if (dirfd >= 0) close(dirfd);
    }
}

}  // namespace

bool chmtree_run_plan_parallel(ChmFile* chm, ChmtreePlan& plan, unsigned threads) {
    std::vector<std::string> made;
    if (!chmtree_directories(plan, made)) {
        return false;
    }
    for (const std::string& dir : made) {
        if (mkdir(dir.c_str(), CHMTREE_DIR_MODE) != 0) {
            chmtree_undo();
            return false;
        }
    }

    std::vector<ChmtreeFolder> folders;
    std::unordered_map<std::string, size_t> folder_of;
    for (ChmtreeTask& task : plan.tasks) {
        if (task.kind != CHMTREE_FILE) continue;
        auto [it, added] = folder_of.try_emplace(chmtree_fold_case(chmtree_folder(chmtree_rel(task))), folders.size());
        if (added) folders.emplace_back();
        folders[it->second].files.push_back(&task);
    }
    // The largest folders first, so that no thread is left with a large one at the end.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const ChmtreeFolder& a, const ChmtreeFolder& b) { return a.files.size() > b.files.size(); });

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    const unsigned count = unsigned(std::min<size_t>(threads, folders.size()));
    try {
        for (unsigned i = 1; i < count; ++i) {
            workers.emplace_back(chmtree_worker, chm, std::ref(folders), std::ref(next), std::ref(failed));
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are share the folders.
    }
    chmtree_worker(chm, folders, next, failed);
    for (std::thread& worker : workers) worker.join();
    if (failed) {
        chmtree_undo();
        return false;
    }
    for (const ChmtreeTask& task : plan.tasks) {
        chmtree_print_before(plan, task);
        chmtree_print_after(plan, task);
    }
    return true;
}
