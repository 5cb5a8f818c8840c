// The output layer: every folder and file of the tree is made relative to a descriptor of its
// parent folder that this run opened itself, one level at a time from the output directory, and
// never through a symbolic link at any level. A failure comes back as a record; the command alone
// prints it and ends the run. Both walks (on one thread and on several), and the removal of what
// several threads wrote beyond a fatal condition, write through it.
#pragma once

#include <fcntl.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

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
// Failures
// ---------------------------------------------------------------------------------------------

// The step that failed, which decides the two lines of the fatal message.
enum ChmtreeStep : uint8_t {
    CHMTREE_STEP_NONE,    // nothing failed
    CHMTREE_STEP_MKDIR,   // "mkdir failed on PATH", then "mkdir: REASON"
    CHMTREE_STEP_OPEN,    // "Couldn't open PATH", then "fopen: REASON"
    CHMTREE_STEP_WRITE,   // "Couldn't write PATH", then "fwrite: REASON"
    CHMTREE_STEP_CLOSE,   // "Couldn't write PATH", then "fclose: REASON"
    CHMTREE_STEP_REMOVE,  // "Couldn't remove PATH", then "remove: REASON": something that several
                          // threads wrote beyond a fatal condition could not be taken away
    CHMTREE_STEP_STOPPED, // the caller's stop flag was set: no message
};

struct ChmtreeFailure {
    ChmtreeStep step = CHMTREE_STEP_NONE;
    int error = 0;     // the system error
    std::string path;  // the path below the output directory that the message names
    const char* reason = nullptr;  // the second line's words in place of the system's for `error`
    explicit operator bool() const { return step != CHMTREE_STEP_NONE; }
};

// The reason given for something at a file's name that is not a regular file (a FIFO, a socket,
// a device): the run never opens such a thing to write to it.
inline constexpr const char* CHMTREE_NOT_REGULAR = "Not a regular file";

// The failure of a walk that the stop flag ended.
inline ChmtreeFailure chmtree_stop_failure() { return ChmtreeFailure{CHMTREE_STEP_STOPPED, 0, std::string()}; }

// The fatal message of a failure, both lines, every path through chm_printable; "" for none (and
// for a stop).
std::string chmtree_failure_text(const ChmtreeFailure& failure);

// ---------------------------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------------------------

struct ChmtreeTask;  // chmtree.h

// What a walk tells about an entry: a line of the reader's before it, or after it the line that
// names it as lost or passed over.
enum ChmtreeLine : uint8_t { CHMTREE_LINE_MESSAGE, CHMTREE_LINE_LOST, CHMTREE_LINE_SKIPPED };

// Where and how a walk writes: the output directory, a descriptor of it or AT_FDCWD when it is
// the current directory; the caller's stop flag, when it has one: once it is set (from a signal
// handler, say), each file being written is removed and the walk ends with CHMTREE_STEP_STOPPED;
// and where the lines it tells go, in table order, each with the task it is about (null: nowhere).
struct ChmtreeOutput {
    int root = AT_FDCWD;
    const volatile sig_atomic_t* stop = nullptr;
    void (*tell)(void* context, const ChmtreeTask& task, ChmtreeLine kind, const std::string& text) = nullptr;
    void* tell_context = nullptr;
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
int chmtree_enter(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view folder, ChmtreeMissing missing,
                  ChmtreeStep step, std::string_view entry, ChmtreeFailure& failure);

// The folder of a path ("" for the output directory itself) and its last component.
std::string_view chmtree_folder(std::string_view rel);
std::string_view chmtree_base(std::string_view rel);

// Makes the folder `rel` (no trailing "/") in its parent, and the missing parents where `missing`
// says so. A folder of that name that exists already, whatever it is, fails with EEXIST.
ChmtreeFailure chmtree_make_directory(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel,
                                      ChmtreeMissing missing = CHMTREE_MAKE_MISSING);

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

// A file being written, piece by piece.
struct ChmtreeFile {
    int dirfd = -1;
    char name[256] = {};    // one component, in the folder `dirfd`: at most 255 bytes
    std::string_view rel;   // its path below the output directory, which a failure names; the
                            // caller keeps the bytes
    const ChmtreeOutput* out = nullptr;  // whose stop flag ends the writing
    int fd = -1;
    uint64_t written = 0;   // bytes written so far
    // A regular file of that name was there already, opened as it is (see chmtree_file_begin):
    // its device, inode number and size.
    bool existed = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
};

// Creates the file `name` (one component) in the folder `dirfd`. Where something of that name is
// there already: with `refuse_existing`, that fails with EEXIST; else it is opened without
// waiting for anyone (a FIFO with no reader) and never through a link, and looked at before
// anything in it changes. A symbolic link fails with ELOOP; a hard link (a file of another name
// elsewhere, which emptying would change) with EMLINK; a folder with EISDIR; anything else that
// is not a regular file (a FIFO, a socket, a device) with CHMTREE_NOT_REGULAR. A regular file
// is left open as it is, with `existed` set: the caller empties it with chmtree_file_take, or
// leaves it with chmtree_file_leave. `*created` tells whether it was opened. Then `file` is being
// written, until chmtree_file_end.
ChmtreeFailure chmtree_file_begin(const ChmtreeOutput& out, int dirfd, std::string_view name, std::string_view rel,
                                  ChmtreeFile* file, bool* created, bool refuse_existing = false);
// Empties the file that was there already, to write it anew. A failure closes it, and leaves it
// as it was.
ChmtreeFailure chmtree_file_take(ChmtreeFile& file);
// Closes the file that was there already, unchanged.
void chmtree_file_leave(ChmtreeFile& file);
// Writes `length` more bytes of the file, a piece at a time, each after a look at the stop flag.
ChmtreeFailure chmtree_file_append(ChmtreeFile& file, const uint8_t* bytes, size_t length);
// Writes `first_length` bytes at `first` and then `second_length` at `second`, in one call where
// they fit one: as chmtree_file_append of each in turn.
ChmtreeFailure chmtree_file_append_two(ChmtreeFile& file, const uint8_t* first, size_t first_length,
                                       const uint8_t* second, size_t second_length);
// Makes the file empty again: what was written is not the object after all.
ChmtreeFailure chmtree_file_empty(ChmtreeFile& file);
// Closes the file: `failure` is the failure that came on the way (or none), and comes back, or the
// failure to close. A file that could not be written whole is removed again: no short file
// that looks complete is left.
ChmtreeFailure chmtree_file_end(ChmtreeFile& file, ChmtreeFailure failure);

// Closes and removes the file being written: what it holds is not to be kept.
void chmtree_file_drop(ChmtreeFile& file);

// The three steps for a file whose `length` bytes are all at `bytes`.
ChmtreeFailure chmtree_put_file(const ChmtreeOutput& out, int dirfd, const char* name, std::string_view rel,
                                const uint8_t* bytes, uint32_t length, bool* created);

// Creates or empties the file `rel` and writes it, making its missing parents where `missing`
// says so: chmtree_enter, then chmtree_put_file.
ChmtreeFailure chmtree_write_file(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel,
                                  const uint8_t* bytes, uint32_t length, bool* created = nullptr,
                                  ChmtreeMissing missing = CHMTREE_MAKE_MISSING);

// Removes the file (or, with `folder`, the empty folder) `rel` that this run made, never through
// a symbolic link at any level. Something that is gone, or is no longer what this run made (a
// link or another kind of file in its place, or in the place of a folder on its way), is left
// as it is: it is not this run's. What cannot be removed for another reason (a folder that holds
// something else besides, no descriptor left) fails with CHMTREE_STEP_REMOVE.
ChmtreeFailure chmtree_remove(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel, bool folder);

// ---------------------------------------------------------------------------------------------
// Test seams: called at fixed points when set. Only tests set them.
// ---------------------------------------------------------------------------------------------

// After a folder was made (a listed one, or a missing parent), with its path.
extern void (*chmtree_hook_folder_made)(const char* rel);
// After the first write to a file, with its path.
extern void (*chmtree_hook_file_written)(const char* rel);
// In place of close(2) for a file just written, with its descriptor and path, when set.
extern int (*chmtree_hook_close)(int fd, const char* rel);
// The name a file system that folds names takes a file's last component for, rewritten in place
// (at most 255 bytes): applied to every call that names a file (not a folder), so that a test can
// make one file system name two of the container's names, as one that ignores letter case does.
extern void (*chmtree_hook_file_name)(char* name);
// The component `base` of a file as the calls name it (chmtree_hook_file_name), into `out`;
// false for a name too long for a component.
bool chmtree_file_name(std::string_view base, char (&out)[256]);
