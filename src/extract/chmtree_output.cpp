// The output layer's folders (chmtree_output.h): entered one level at a time without following a
// symbolic link, made relative to their parent's descriptor, and removed again the same way.
#include "extract/chmtree_output.h"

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

namespace {

// The test seam of ChmtreeHooks that folders meet, where it is set.
void chmtree_folder_made(const ChmtreeOutput& out, std::string_view rel) {
    if (out.hooks.folder_made != nullptr) out.hooks.folder_made(out.hooks.context, std::string(rel).c_str());
}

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

// Opens the level `name` of folder `prefix` (the path down to and with this level) in folder
// `at`, or makes it first where it is missing and `missing` says so. -1 with `failure` set as
// chmtree_open_folder describes.
int chmtree_open_level(const ChmtreeOutput& out, int at, const char* name, std::string_view prefix,
                       ChmtreeMissing missing, ChmtreeStep step, std::string_view entry, ChmtreeFailure& failure) {
    int fd = openat(at, name, CHMTREE_FOLDER_FLAGS);
    if (fd >= 0) return fd;
    int error = errno;
    if (error == ENOENT && missing == CHMTREE_MAKE_MISSING) {
        if (mkdirat(at, name, CHMTREE_DIR_MODE) == 0) {
            chmtree_folder_made(out, prefix);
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
            const int next = chmtree_open_level(out, at, name.c_str(), folder.substr(0, end), missing, step, entry,
                                                failure);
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

bool chmtree_file_name(const ChmtreeOutput& out, std::string_view base, char (&name)[256]) {
    if (base.size() >= sizeof name) return false;
    base.copy(name, base.size());
    name[base.size()] = '\0';
    if (out.hooks.file_name != nullptr) out.hooks.file_name(out.hooks.context, name);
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

int chmtree_open_folder(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view folder,
                        ChmtreeMissing missing,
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
    const int dirfd = chmtree_open_folder(out, cache, chmtree_folder(rel), missing, CHMTREE_STEP_MKDIR, rel, failure);
    if (dirfd == -1) return failure;
    const std::string base(chmtree_base(rel));
    // mkdir never follows a link at the name it makes: whatever is there already is in the way.
    if (mkdirat(dirfd, base.c_str(), CHMTREE_DIR_MODE) != 0) return chmtree_failed(CHMTREE_STEP_MKDIR, errno, rel);
    chmtree_folder_made(out, rel);
    return failure;
}

ChmtreeFailure chmtree_remove(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel, bool folder) {
    ChmtreeFailure failure;
    const int dirfd = chmtree_open_folder(out, cache, chmtree_folder(rel), CHMTREE_KEEP_MISSING, CHMTREE_STEP_REMOVE,
                                          rel, failure);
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
    } else if (!chmtree_file_name(out, chmtree_base(rel), base)) {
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
