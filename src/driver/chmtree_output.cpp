// Writing the tree: directories made one level at a time, files created without following a
// symbolic link at their name, and every failure to create or write reported and fatal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "chm/chm.h"
#include "driver/chmtree.h"

void chmtree_fatal(const std::string* line, const char* prefix, int error) {
    if (line != nullptr) std::fputs(line->c_str(), stderr);
    errno = error;
    std::perror(prefix);
    std::exit(-1);
}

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

namespace {

[[noreturn]] void chmtree_mkdir_failed(const std::string& rel, int error) {
    const std::string line = "mkdir failed on " + chm_printable(rel) + "\n";
    chmtree_fatal(&line, "mkdir", error);
}

// Creates every missing parent directory of `rel`, one level at a time. Writers leave out the
// entries of some directories (those that hold only subdirectories, for one), so a sound file
// would otherwise stop half way. A parent that is already a directory is fine.
//
// Called only after creating `rel` itself has failed once: when that succeeds, every parent is
// already a directory and there is nothing to make, and a failed creation changes nothing, so
// trying first and making the parents only then ends exactly as making them first would, without
// two system calls per level for every file of the usual, complete tree.
void chmtree_make_parents(const std::string& rel) {
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        if (slash == 0) {
            continue;
        }
        const std::string parent = rel.substr(0, slash);
        if (mkdir(parent.c_str(), CHMTREE_DIR_MODE) == 0) {
            continue;
        }
        const int error = errno;
        struct stat info;
        if (error == EEXIST && stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        chmtree_mkdir_failed(parent, error);
    }
}

}  // namespace

void chmtree_write_directory(const std::string& rel) {
    if (mkdir(rel.c_str(), CHMTREE_DIR_MODE) == 0) {
        return;
    }
    chmtree_make_parents(rel);
    if (mkdir(rel.c_str(), CHMTREE_DIR_MODE) != 0) {
        chmtree_mkdir_failed(rel, errno);
    }
}

ChmtreeWrite chmtree_put_file(int dirfd, const char* name, const uint8_t* bytes, uint32_t length) {
    ChmtreeWrite result;
    const int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, CHMTREE_FILE_MODE);
    if (fd < 0) {
        result.error = errno;
        result.step = "fopen";
        return result;
    }
    result.created = true;
    // The whole object is in memory: write it straight through.
    for (uint32_t done = 0; done < length;) {
        const ssize_t wrote = write(fd, bytes + done, length - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            result.error = wrote < 0 ? errno : EIO;
            result.step = "fwrite";
            break;
        }
        done += uint32_t(wrote);
    }
    if (close(fd) != 0 && result.step == nullptr) {
        result.error = errno;
        result.step = "fclose";
    }
    // The file is this run's own and incomplete: leave no short file behind.
    if (result.step != nullptr) (void)unlinkat(dirfd, name, 0);
    return result;
}

void chmtree_write_file(const char* rel, const uint8_t* bytes, uint32_t length) {
    ChmtreeWrite result = chmtree_put_file(AT_FDCWD, rel, bytes, length);
    if (result.step != nullptr && !result.created) {
        chmtree_make_parents(rel);
        result = chmtree_put_file(AT_FDCWD, rel, bytes, length);
    }
    if (result.step != nullptr) {
        const std::string line = (result.created ? "Couldn't write " : "Couldn't open ") + chm_printable(rel) + "\n";
        chmtree_fatal(&line, result.step, result.error);
    }
}
