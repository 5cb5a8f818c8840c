// The output layer's folders: every folder of the tree is made relative to a descriptor of its
// parent that this run opened itself, one level at a time from the output directory, and never
// through a symbolic link at any level; files are written in them (chmtree_output_file.h). A
// failure comes back as a record (chmtree_failure.h); the command alone prints it and ends the
// run. Both walks (on one thread and on several), and the removal of what several threads wrote
// beyond a fatal condition, write through it.
#pragma once

#include <fcntl.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/chmtree_failure.h"

// Flags of open(2) that some systems lack: without them a link is followed, a descriptor is
// inherited, or a folder is opened without checking that it is one; nothing else changes.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

// Mode of every directory made (the output directory and each one inside it); files get 0666.
inline constexpr unsigned CHMTREE_DIR_MODE = 0777;
inline constexpr unsigned CHMTREE_FILE_MODE = 0666;

// ---------------------------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------------------------

// Test seams of the output layer: each called at its fixed point when set, with `context`
// first; only tests set them.
struct ChmtreeHooks {
    void* context = nullptr;
    // After a folder was made (a listed one, or a missing parent), with its path.
    void (*folder_made)(void* context, const char* rel) = nullptr;
    // After the first write to a file, with its path.
    void (*file_written)(void* context, const char* rel) = nullptr;
    // In place of close(2) for a file just written, with its descriptor and path.
    int (*close)(void* context, int fd, const char* rel) = nullptr;
    // The name a file system that folds names takes a file's last component for, rewritten in
    // place (at most 255 bytes): applied to every call that names a file (not a folder), so that
    // a test can make one file system name two of the container's names, as one that ignores
    // letter case does.
    void (*file_name)(void* context, char* name) = nullptr;
};

// Where and how a walk writes: the output directory, a descriptor of it or AT_FDCWD when it is
// the current directory; the caller's stop flag, when it has one: once it is set (from a signal
// handler, say), each file being written is removed and the walk ends with CHMTREE_STEP_STOPPED;
// and the test seams.
struct ChmtreeOutput {
    int root = AT_FDCWD;
    const volatile sig_atomic_t* stop = nullptr;
    ChmtreeHooks hooks;
    // The flag is set by a signal handler on one thread and read by every writer: an atomic load,
    // as a plain read of it from another thread is not (where the compiler offers one).
    bool stopped() const {
        if (stop == nullptr) return false;
#if defined(__GNUC__) || defined(__clang__)
        return __atomic_load_n(stop, __ATOMIC_RELAXED) != 0;
#else
        return *stop != 0;
#endif
    }
};

// The folder a writer made or wrote in last, kept open for its next entry in the same folder.
// Holds at most one descriptor (none for the output directory itself); opening another folder
// closes the one it holds first, so that a writer never holds more than two at once.
struct ChmtreeFolderCache {
    std::string path;  // the folder's path below the output directory ("" for the output directory)
    int fd = -1;       // -1: nothing held
    ChmtreeFolderCache() = default;
    ChmtreeFolderCache(const ChmtreeFolderCache&) = delete;
    ChmtreeFolderCache& operator=(const ChmtreeFolderCache&) = delete;
    ~ChmtreeFolderCache();
    void drop();  // closes what it holds
};

// What a folder that is not there yet becomes on the way down to another one.
enum ChmtreeMissing : uint8_t {
    CHMTREE_MAKE_MISSING,  // made (a folder the container does not list)
    CHMTREE_KEEP_MISSING,  // not made: opening the folder fails with ENOENT (the undo)
};

// A descriptor of folder `folder` (a path below the output directory, no trailing "/"; "" for the
// output directory itself), from `cache` or opened one level at a time from the output directory
// without following a symbolic link at any level. An existing level must be a real directory; a
// missing one is made or not, as `missing` says. -1 when that fails, with `failure` set:
// - a level that is a symbolic link, or cannot be entered for another reason (no permission, no
//   descriptor left, ...): `step` on `entry` (the path of the entry that needs the folder), with
//   ELOOP for a link;
// - a level that is something else than a directory, or cannot be made: "mkdir failed on" that
//   level, with the reason mkdir gives (EEXIST for something in the way).
// The descriptor stays the cache's.
int chmtree_open_folder(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view folder,
                        ChmtreeMissing missing,
                  ChmtreeStep step, std::string_view entry, ChmtreeFailure& failure);

// The folder of a path ("" for the output directory itself) and its last component.
std::string_view chmtree_folder(std::string_view rel);
std::string_view chmtree_base(std::string_view rel);

// Makes the folder `rel` (no trailing "/") in its parent, and the missing parents where `missing`
// says so. A folder of that name that exists already, whatever it is, fails with EEXIST.
ChmtreeFailure chmtree_make_directory(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel,
                                      ChmtreeMissing missing = CHMTREE_MAKE_MISSING);

// chmtree_file_name() puts the component `base` of a file as the calls name it (see
// ChmtreeHooks::file_name) into `name`, and returns false for a name too long for a component.
bool chmtree_file_name(const ChmtreeOutput& out, std::string_view base, char (&name)[256]);

// Removes the file (or, with `folder`, the empty folder) `rel` that this run made, never through
// a symbolic link at any level. Something that is gone, or is no longer what this run made (a
// link or another kind of file in its place, or in the place of a folder on its way), is left
// as it is: it is not this run's. What cannot be removed for another reason (a folder that holds
// something else besides, no descriptor left) fails with CHMTREE_STEP_REMOVE.
ChmtreeFailure chmtree_remove(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel, bool folder);
