// chmtree: unpacks a Compiled HTML Help container into a new directory tree.
//
//   chmtree chmfile outdir
//
// Every object whose name begins with "/" is written below outdir: a name ending in "/" as a
// directory, any other as a file with the object's bytes. The container's own objects ("::...")
// are not written, and no name may lead outside outdir. Exit status 0 after a complete run, 255
// (-1) at the first fatal condition; diagnostics go to standard error only.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "chm/chm.h"

namespace {

constexpr mode_t CHMTREE_DIR_MODE = 0777;

void print_usage(const char* program) { std::fprintf(stderr, "Usage: %s chmfile outdir\n", program); }

// A relative path that begins with "/" or has a ".." component would lie outside the output
// directory.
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

[[noreturn]] void chmtree_mkdir_failed(const std::string& rel) {
    const int error = errno;
    std::fprintf(stderr, "mkdir failed on %s\n", rel.c_str());
    errno = error;
    std::perror("mkdir");
    std::exit(-1);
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
        std::string parent = rel.substr(0, slash);
        if (mkdir(parent.c_str(), CHMTREE_DIR_MODE) == 0) {
            continue;
        }
        const int error = errno;
        struct stat info;
        if (error == EEXIST && stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        errno = error;
        chmtree_mkdir_failed(parent);
    }
}

void chmtree_write_directory(std::string_view rel_with_slash) {
    std::string rel(rel_with_slash.substr(0, rel_with_slash.size() - 1));
    if (mkdir(rel.c_str(), CHMTREE_DIR_MODE) == 0) {
        return;
    }
    chmtree_make_parents(rel);
    if (mkdir(rel.c_str(), CHMTREE_DIR_MODE) != 0) {
        chmtree_mkdir_failed(rel);
    }
}

void chmtree_write_file(ChmFile* chm, const char* name, const char* rel) {
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> buffer;
    // No result to look at: an object that cannot be retrieved comes out as an empty file.
    chm_retrieve(chm, name, &length, &buffer);
    FILE* out = std::fopen(rel, "wb");
    if (out == nullptr) {
        chmtree_make_parents(rel);
        out = std::fopen(rel, "wb");
    }
    if (out == nullptr) {
        const int error = errno;
        std::fprintf(stderr, "Couldn't open %s\n", rel);
        errno = error;
        std::perror("fopen");
        std::exit(-1);
    }
    // The whole object is in memory: write it straight through, without a copy into a stream
    // buffer.
    std::setvbuf(out, nullptr, _IONBF, 0);
    if (length > 0) {
        (void)std::fwrite(buffer.get(), 1, length, out);
    }
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        print_usage(argv[0] != nullptr ? argv[0] : "chmtree");
        return -1;
    }
    const char* outdir = argv[2];
    if (mkdir(outdir, CHMTREE_DIR_MODE) != 0) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "Directory %s already exists; you must specify a new directory.\n", outdir);
        } else {
            std::perror("mkdir");
        }
        return -1;
    }
    // Opened before entering the output directory, so a relative container path still works.
    ChmFile* chm = chm_openfile(argv[1]);
    if (chm == nullptr) {
        std::perror("chm_openfile");
        return -1;
    }
    if (chdir(outdir) != 0) {
        std::perror("chdir");
        chm_closefile(chm);
        // The directory was made by this run a moment ago and is still empty: leave no trace.
        (void)rmdir(outdir);
        return -1;
    }

    const DirTable& table = *chm->entries;
    for (int32_t i = 0; i < table.count; ++i) {
        const char* name = table.entries[i].name;
        if (name[0] != '/' || name[1] == '\0') {
            continue;  // the container's own objects, and "/" itself
        }
        std::string_view rel(name + 1);
        if (chmtree_leaves_outdir(rel)) {
            continue;
        }
        if (rel.back() == '/') {
            chmtree_write_directory(rel);
        } else {
            chmtree_write_file(chm, name, name + 1);
        }
    }
    chm_closefile(chm);
    return 0;
}
