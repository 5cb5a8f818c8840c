// Writing the tree below the output directory: folders entered one level at a time without
// following a symbolic link, folders and files made relative to their parent's descriptor, and
// every failure handed back as a record that names the step, the system error and the path.
#include "driver/chmtree_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__linux__) && defined(__has_include)
#if __has_include(<linux/openat2.h>) && __has_include(<sys/syscall.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH) && defined(RESOLVE_NO_SYMLINKS)
#define CHMTREE_HAVE_OPENAT2 1
#endif
#endif
#endif

#include "chm/chm.h"

void (*chmtree_hook_folder_made)(const char* rel) = nullptr;
void (*chmtree_hook_file_written)(const char* rel) = nullptr;
int (*chmtree_hook_close)(int fd, const char* rel) = nullptr;
void (*chmtree_hook_file_name)(char* name) = nullptr;

namespace {

// A folder opened only to make, open and remove things in it: no read permission is needed for
// that, only search permission, as for a path resolved whole. Where the system has no such flag,
// a folder is opened for reading.
#if defined(O_PATH)
constexpr int CHMTREE_FOLDER_ACCESS = O_PATH;
#elif defined(O_SEARCH)
constexpr int CHMTREE_FOLDER_ACCESS = O_SEARCH;
#else
constexpr int CHMTREE_FOLDER_ACCESS = O_RDONLY;
#endif
// Without waiting: where the system has neither O_PATH nor O_DIRECTORY, a FIFO in a folder's
// place must not stall the open until someone writes to it.
constexpr int CHMTREE_FOLDER_FLAGS = CHMTREE_FOLDER_ACCESS | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The whole folder path in one call, where the kernel can resolve it and refuse a symbolic link
// at any level itself: -1 when it cannot, or when the path is not all there and real directories.
// Only a speed-up: what a failure means is found out level by level.
int chmtree_open_beneath(int root, std::string_view folder) {
#ifdef CHMTREE_HAVE_OPENAT2
    static std::atomic<bool> missing{false};  // the kernel or its filter has no openat2
    if (missing.load(std::memory_order_relaxed)) return -1;
    const std::string path(folder);
    struct open_how how {};
    how.flags = uint64_t(CHMTREE_FOLDER_ACCESS | O_DIRECTORY | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) missing.store(true, std::memory_order_relaxed);
    return int(fd);
#else
    (void)root;
    (void)folder;
    return -1;
#endif
}

ChmtreeFailure chmtree_failed(ChmtreeStep step, int error, std::string_view path) {
    return ChmtreeFailure{step, error, std::string(path)};
}

// Opens the level `name` of folder `prefix` (the path down to and with this level) in folder
// `at`, or makes it first where it is missing and `missing` says so. -1 with `failure` set as
// chmtree_enter describes.
int chmtree_open_level(int at, const char* name, std::string_view prefix, ChmtreeMissing missing, ChmtreeStep step,
                       std::string_view entry, ChmtreeFailure& failure) {
    int fd = openat(at, name, CHMTREE_FOLDER_FLAGS);
    if (fd >= 0) return fd;
    int error = errno;
    if (error == ENOENT && missing == CHMTREE_MAKE_MISSING) {
        if (mkdirat(at, name, CHMTREE_DIR_MODE) == 0) {
            if (chmtree_hook_folder_made != nullptr) chmtree_hook_folder_made(std::string(prefix).c_str());
        } else if (errno != EEXIST) {
            failure = chmtree_failed(CHMTREE_STEP_MKDIR, errno, prefix);
            return -1;
        }
        // Made now, or by someone else a moment ago: it must still be a real directory.
        fd = openat(at, name, CHMTREE_FOLDER_FLAGS);
        if (fd >= 0) return fd;
        error = errno;
    }
    struct stat info;
    if (fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
        failure = S_ISLNK(info.st_mode) ? chmtree_failed(step, ELOOP, entry)
                                         // Something else is in the way, as mkdir would say.
                                         : chmtree_failed(CHMTREE_STEP_MKDIR, EEXIST, prefix);
    } else {
        failure = chmtree_failed(step, error, entry);
    }
    return -1;
}

// Walks down from the output directory to `folder`, one level at a time, holding at most two
// descriptors at once.
int chmtree_walk_down(const ChmtreeOutput& out, std::string_view folder, ChmtreeMissing missing, ChmtreeStep step,
                      std::string_view entry, ChmtreeFailure& failure) {
    int at = out.root;
    bool owned = false;
    std::string name;
    for (size_t start = 0; start <= folder.size();) {
        size_t end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        if (end > start) {  // "a//b" is "a/b"
            name.assign(folder.substr(start, end - start));
            const int next = chmtree_open_level(at, name.c_str(), folder.substr(0, end), missing, step, entry, failure);
            if (owned) close(at);
            if (next < 0) return -1;
            at = next;
            owned = true;
        }
        start = end + 1;
    }
    if (!owned) {
        // Nothing but slashes: the output directory itself, as a descriptor of its own.
        at = openat(out.root, ".", CHMTREE_FOLDER_FLAGS);
        if (at < 0) failure = chmtree_failed(step, errno, entry);
    }
    return at;
}

}  // namespace

std::string chmtree_failure_text(const ChmtreeFailure& failure) {
    const char* head = "";
    const char* prefix = "";
    switch (failure.step) {
        case CHMTREE_STEP_NONE:
        case CHMTREE_STEP_STOPPED: return std::string();
        case CHMTREE_STEP_MKDIR: head = "mkdir failed on "; prefix = "mkdir"; break;
        case CHMTREE_STEP_OPEN: head = "Couldn't open "; prefix = "fopen"; break;
        case CHMTREE_STEP_WRITE: head = "Couldn't write "; prefix = "fwrite"; break;
        case CHMTREE_STEP_CLOSE: head = "Couldn't write "; prefix = "fclose"; break;
        case CHMTREE_STEP_REMOVE: head = "Couldn't remove "; prefix = "remove"; break;
    }
    const char* reason = failure.reason != nullptr ? failure.reason : std::strerror(failure.error);
    return head + chm_printable(failure.path) + "\n" + prefix + ": " + reason + "\n";
}

bool chmtree_file_name(std::string_view base, char (&out)[256]) {
    if (base.size() >= sizeof out) return false;
    base.copy(out, base.size());
    out[base.size()] = '\0';
    if (chmtree_hook_file_name != nullptr) chmtree_hook_file_name(out);
    return true;
}

ChmtreeFolderCache::~ChmtreeFolderCache() { drop(); }

void ChmtreeFolderCache::drop() {
    if (fd >= 0) close(fd);
    fd = -1;
    path.clear();
}

std::string_view chmtree_folder(std::string_view rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

std::string_view chmtree_base(std::string_view rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

int chmtree_enter(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view folder, ChmtreeMissing missing,
                  ChmtreeStep step, std::string_view entry, ChmtreeFailure& failure) {
    if (folder.empty()) return out.root;
    if (cache.fd >= 0 && cache.path == folder) return cache.fd;
    cache.drop();
    int fd = chmtree_open_beneath(out.root, folder);
    if (fd < 0) fd = chmtree_walk_down(out, folder, missing, step, entry, failure);
    if (fd < 0) return -1;
    cache.fd = fd;
    cache.path.assign(folder);
    return fd;
}

ChmtreeFailure chmtree_make_directory(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel,
                                      ChmtreeMissing missing) {
    ChmtreeFailure failure;
    const int dirfd = chmtree_enter(out, cache, chmtree_folder(rel), missing, CHMTREE_STEP_MKDIR, rel, failure);
    if (dirfd == -1) return failure;
    const std::string base(chmtree_base(rel));
    // mkdir never follows a link at the name it makes: whatever is there already is in the way.
    if (mkdirat(dirfd, base.c_str(), CHMTREE_DIR_MODE) != 0) return chmtree_failed(CHMTREE_STEP_MKDIR, errno, rel);
    if (chmtree_hook_folder_made != nullptr) chmtree_hook_folder_made(std::string(rel).c_str());
    return failure;
}

namespace {

// Why what stands at `name` in `dirfd` cannot be opened to be emptied, by what it is: a link, a
// folder, or anything else that is not a regular file; `error`, what open gave, for a regular file.
ChmtreeFailure chmtree_in_the_way(int dirfd, const char* name, std::string_view rel, int error) {
    struct stat info;
    if (fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return chmtree_failed(CHMTREE_STEP_OPEN, ELOOP, rel);
        if (S_ISDIR(info.st_mode)) return chmtree_failed(CHMTREE_STEP_OPEN, EISDIR, rel);
        if (!S_ISREG(info.st_mode)) {
            return ChmtreeFailure{CHMTREE_STEP_OPEN, EEXIST, std::string(rel), CHMTREE_NOT_REGULAR};
        }
    }
    return chmtree_failed(CHMTREE_STEP_OPEN, error, rel);
}

}  // namespace

ChmtreeFailure chmtree_file_begin(const ChmtreeOutput& out, int dirfd, std::string_view base, std::string_view rel,
                                  ChmtreeFile* file, bool* created, bool refuse_existing) {
    *created = false;
    // Names are kept in fixed storage: writer threads allocate nothing per file, which costs much
    // where the process may not map new memory for each thread's heap.
    if (!chmtree_file_name(base, file->name)) return chmtree_failed(CHMTREE_STEP_OPEN, ENAMETOOLONG, rel);
    const char* name = file->name;
    file->dirfd = dirfd;
    file->rel = rel;
    file->out = &out;
    file->written = 0;
    file->existed = false;
    if (out.stopped()) return chmtree_failed(CHMTREE_STEP_STOPPED, EINTR, rel);
    // A new file, as nearly every one is: nothing was there to look at.
    file->fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, CHMTREE_FILE_MODE);
    if (file->fd >= 0) {
        *created = true;
        return {};
    }
    const int error = errno;
    if (error != EEXIST || refuse_existing) return chmtree_failed(CHMTREE_STEP_OPEN, error, rel);
    // Something stands there. Opened without blocking (a FIFO with no reader fails at once rather
    // than waiting for one, one with a reader opens), as no one's terminal, never through a link,
    // and looked at before anything in it changes: only a regular file of no other name is used.
    const int fd = openat(dirfd, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return chmtree_in_the_way(dirfd, name, rel, errno);
    struct stat info;
    ChmtreeFailure refused;
    if (fstat(fd, &info) != 0) {
        refused = chmtree_failed(CHMTREE_STEP_OPEN, errno, rel);
    } else if (S_ISDIR(info.st_mode)) {
        refused = chmtree_failed(CHMTREE_STEP_OPEN, EISDIR, rel);
    } else if (!S_ISREG(info.st_mode)) {
        refused = ChmtreeFailure{CHMTREE_STEP_OPEN, EEXIST, std::string(rel), CHMTREE_NOT_REGULAR};
    } else if (info.st_nlink > 1) {
        refused = chmtree_failed(CHMTREE_STEP_OPEN, EMLINK, rel);
    }
    if (refused) {
        (void)close(fd);
        return refused;
    }
    file->fd = fd;
    file->existed = true;
    file->device = uint64_t(info.st_dev);
    file->inode = uint64_t(info.st_ino);
    file->size = uint64_t(info.st_size);
    *created = true;
    return {};
}

ChmtreeFailure chmtree_file_take(ChmtreeFile& file) {
    // Written as any file this run makes: the writes wait where they must.
    const int flags = fcntl(file.fd, F_GETFL);
    int error = 0;
    if (flags == -1 || ((flags & O_NONBLOCK) != 0 && fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) == -1)) {
        error = errno;
    } else if (file.size != 0 && ftruncate(file.fd, 0) != 0) {
        error = errno;
    }
    if (error == 0) return {};
    chmtree_file_leave(file);
    return chmtree_failed(CHMTREE_STEP_OPEN, error, file.rel);
}

void chmtree_file_leave(ChmtreeFile& file) {
    (void)close(file.fd);
    file.fd = -1;
}

// Bytes written in one call at most, so that a stop is seen soon even in a large file.
constexpr size_t CHMTREE_WRITE_PIECE = size_t(1) << 20;

ChmtreeFailure chmtree_file_append(ChmtreeFile& file, const uint8_t* bytes, size_t length) {
    constexpr size_t piece = CHMTREE_WRITE_PIECE;
    for (size_t done = 0; done < length;) {
        if (file.out->stopped()) return chmtree_failed(CHMTREE_STEP_STOPPED, EINTR, file.rel);
        const ssize_t wrote = write(file.fd, bytes + done, std::min(piece, length - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return chmtree_failed(CHMTREE_STEP_WRITE, wrote < 0 ? errno : EIO, file.rel);
        if (file.written == 0 && chmtree_hook_file_written != nullptr) {
            chmtree_hook_file_written(std::string(file.rel).c_str());
        }
        done += size_t(wrote);
        file.written += uint64_t(wrote);
    }
    return {};
}

ChmtreeFailure chmtree_file_append_two(ChmtreeFile& file, const uint8_t* first, size_t first_length,
                                       const uint8_t* second, size_t second_length) {
    if (first_length == 0 || second_length == 0 || first_length + second_length > CHMTREE_WRITE_PIECE) {
        if (ChmtreeFailure failure = chmtree_file_append(file, first, first_length)) return failure;
        return chmtree_file_append(file, second, second_length);
    }
    if (file.out->stopped()) return chmtree_failed(CHMTREE_STEP_STOPPED, EINTR, file.rel);
    struct iovec pieces[2] = {{const_cast<uint8_t*>(first), first_length}, {const_cast<uint8_t*>(second), second_length}};
    ssize_t wrote;
    do {
        wrote = writev(file.fd, pieces, 2);
    } while (wrote < 0 && errno == EINTR);
    if (wrote <= 0) return chmtree_failed(CHMTREE_STEP_WRITE, wrote < 0 ? errno : EIO, file.rel);
    if (file.written == 0 && chmtree_hook_file_written != nullptr) chmtree_hook_file_written(std::string(file.rel).c_str());
    file.written += uint64_t(wrote);
    // What a short write left of each piece, written as any other bytes are.
    const size_t first_done = std::min(size_t(wrote), first_length);
    const size_t second_done = size_t(wrote) - first_done;
    if (ChmtreeFailure failure = chmtree_file_append(file, first + first_done, first_length - first_done)) return failure;
    return chmtree_file_append(file, second + second_done, second_length - second_done);
}

ChmtreeFailure chmtree_file_empty(ChmtreeFile& file) {
    if (file.written == 0) return {};
    if (ftruncate(file.fd, 0) != 0 || lseek(file.fd, 0, SEEK_SET) != 0) {
        return chmtree_failed(CHMTREE_STEP_WRITE, errno, file.rel);
    }
    file.written = 0;
    return {};
}

ChmtreeFailure chmtree_file_end(ChmtreeFile& file, ChmtreeFailure failure) {
    const int closed =
        chmtree_hook_close != nullptr ? chmtree_hook_close(file.fd, std::string(file.rel).c_str()) : close(file.fd);
    if (closed != 0 && !failure) failure = chmtree_failed(CHMTREE_STEP_CLOSE, errno, file.rel);
    file.fd = -1;
    // The file is this run's own and incomplete (or the run stops): leave no short file behind.
    if (failure || file.out->stopped()) {
        (void)unlinkat(file.dirfd, file.name, 0);
        if (!failure) failure = chmtree_failed(CHMTREE_STEP_STOPPED, EINTR, file.rel);
    }
    return failure;
}

void chmtree_file_drop(ChmtreeFile& file) {
    const int closed =
        chmtree_hook_close != nullptr ? chmtree_hook_close(file.fd, std::string(file.rel).c_str()) : close(file.fd);
    (void)closed;  // the file goes whatever its close says
    file.fd = -1;
    (void)unlinkat(file.dirfd, file.name, 0);
}

ChmtreeFailure chmtree_put_file(const ChmtreeOutput& out, int dirfd, const char* name, std::string_view rel,
                                const uint8_t* bytes, uint32_t length, bool* created) {
    ChmtreeFile file;
    ChmtreeFailure failure = chmtree_file_begin(out, dirfd, name, rel, &file, created);
    if (!failure && file.existed) failure = chmtree_file_take(file);
    if (failure) {
        *created = false;
        return failure;
    }
    return chmtree_file_end(file, chmtree_file_append(file, bytes, length));
}

ChmtreeFailure chmtree_write_file(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel,
                                  const uint8_t* bytes, uint32_t length, bool* created,
                                  ChmtreeMissing missing) {
    bool made = false;
    if (created == nullptr) created = &made;
    *created = false;
    ChmtreeFailure failure;
    const int dirfd = chmtree_enter(out, cache, chmtree_folder(rel), missing, CHMTREE_STEP_OPEN, rel, failure);
    if (dirfd == -1) return failure;
    const std::string base(chmtree_base(rel));
    return chmtree_put_file(out, dirfd, base.c_str(), rel, bytes, length, created);
}

ChmtreeFailure chmtree_remove(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel, bool folder) {
    ChmtreeFailure failure;
    const int dirfd = chmtree_enter(out, cache, chmtree_folder(rel), CHMTREE_KEEP_MISSING, CHMTREE_STEP_REMOVE, rel, failure);
    if (dirfd == -1) {
        // Gone, or something that is not this run's folder stands on the way: nothing of ours
        // can be reached there.
        if (failure.step == CHMTREE_STEP_MKDIR || failure.error == ENOENT || failure.error == ELOOP) return {};
        return failure;
    }
    char base[256];
    if (folder) {
        const std::string_view name = chmtree_base(rel);
        if (name.size() >= sizeof base) return failure;  // never made
        name.copy(base, name.size());
        base[name.size()] = '\0';
    } else if (!chmtree_file_name(chmtree_base(rel), base)) {
        return failure;
    }
    if (unlinkat(dirfd, base, folder ? AT_REMOVEDIR : 0) == 0) return failure;
    const int error = errno;
    if (error == ENOENT) return failure;
    struct stat info;
    if (fstatat(dirfd, base, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) != folder) {
        return failure;  // another kind of file than the one this run made
    }
    return chmtree_failed(CHMTREE_STEP_REMOVE, error, rel);
}
