// Writing one file below the output directory: created where nothing stands, or a regular file of
// no other name taken over; written a piece at a time; removed again where it could not be
// written whole (chmtree_output_file.h).
#include "extract/chmtree_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// The test seams of ChmtreeHooks that files meet, each where it is set.
void chmtree_file_written(const ChmtreeOutputFile& file) {
    const ChmtreeHooks& hooks = file.out->hooks;
    if (file.written == 0 && hooks.file_written != nullptr) hooks.file_written(hooks.context, std::string(file.rel).c_str());
}

int chmtree_close_file(const ChmtreeOutputFile& file) {
    const ChmtreeHooks& hooks = file.out->hooks;
    return hooks.close != nullptr ? hooks.close(hooks.context, file.fd, std::string(file.rel).c_str()) : close(file.fd);
}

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
                                  ChmtreeOutputFile* file, bool* created, bool refuse_existing) {
    *created = false;
    // Names are kept in fixed storage: writer threads allocate nothing per file, which costs much
    // where the process may not map new memory for each thread's heap.
    if (!chmtree_file_name(out, base, file->name)) return chmtree_failed(CHMTREE_STEP_OPEN, ENAMETOOLONG, rel);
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

ChmtreeFailure chmtree_file_take(ChmtreeOutputFile& file) {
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

void chmtree_file_leave(ChmtreeOutputFile& file) {
    (void)close(file.fd);
    file.fd = -1;
}

// Bytes written in one call at most, so that a stop is seen soon even in a large file.
constexpr size_t CHMTREE_WRITE_PIECE = size_t(1) << 20;

ChmtreeFailure chmtree_file_append(ChmtreeOutputFile& file, const uint8_t* bytes, size_t length) {
    constexpr size_t piece = CHMTREE_WRITE_PIECE;
    for (size_t done = 0; done < length;) {
        if (file.out->stopped()) return chmtree_failed(CHMTREE_STEP_STOPPED, EINTR, file.rel);
        const ssize_t wrote = write(file.fd, bytes + done, std::min(piece, length - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return chmtree_failed(CHMTREE_STEP_WRITE, wrote < 0 ? errno : EIO, file.rel);
        chmtree_file_written(file);
        done += size_t(wrote);
        file.written += uint64_t(wrote);
    }
    return {};
}

ChmtreeFailure chmtree_file_append_two(ChmtreeOutputFile& file, const uint8_t* first, size_t first_length,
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
    chmtree_file_written(file);
    file.written += uint64_t(wrote);
    // What a short write left of each piece, written as any other bytes are.
    const size_t first_done = std::min(size_t(wrote), first_length);
    const size_t second_done = size_t(wrote) - first_done;
    if (ChmtreeFailure failure = chmtree_file_append(file, first + first_done, first_length - first_done)) return failure;
    return chmtree_file_append(file, second + second_done, second_length - second_done);
}

ChmtreeFailure chmtree_file_empty(ChmtreeOutputFile& file) {
    if (file.written == 0) return {};
    if (ftruncate(file.fd, 0) != 0 || lseek(file.fd, 0, SEEK_SET) != 0) {
        return chmtree_failed(CHMTREE_STEP_WRITE, errno, file.rel);
    }
    file.written = 0;
    return {};
}

ChmtreeFailure chmtree_file_end(ChmtreeOutputFile& file, ChmtreeFailure failure) {
    const int closed = chmtree_close_file(file);
    if (closed != 0 && !failure) failure = chmtree_failed(CHMTREE_STEP_CLOSE, errno, file.rel);
    file.fd = -1;
    // The file is this run's own and incomplete (or the run stops): leave no short file behind.
    if (failure || file.out->stopped()) {
        (void)unlinkat(file.dirfd, file.name, 0);
        if (!failure) failure = chmtree_failed(CHMTREE_STEP_STOPPED, EINTR, file.rel);
    }
    return failure;
}

void chmtree_file_drop(ChmtreeOutputFile& file) {
    const int closed = chmtree_close_file(file);
    (void)closed;  // the file goes whatever its close says
    file.fd = -1;
    (void)unlinkat(file.dirfd, file.name, 0);
}

ChmtreeFailure chmtree_put_file(const ChmtreeOutput& out, int dirfd, const char* name, std::string_view rel,
                                const uint8_t* bytes, uint32_t length, bool* created) {
    ChmtreeOutputFile file;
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
    const int dirfd = chmtree_open_folder(out, cache, chmtree_folder(rel), missing, CHMTREE_STEP_OPEN, rel, failure);
    if (dirfd == -1) return failure;
    const std::string base(chmtree_base(rel));
    return chmtree_put_file(out, dirfd, base.c_str(), rel, bytes, length, created);
}
