// chmtree: unpacks a Compiled HTML Help container into a new directory tree.
//
//   chmtree chmfile outdir
//
// Every object whose name begins with "/" is written below outdir: a name ending in "/" as a
// directory, any other as a file with the object's bytes. The container's own objects ("::...")
// are not written, and no name may lead outside outdir. Every object that could not be
// extracted is named on standard error, and a summary line ends such a run.
//
// Exit status: 0 after a complete run; 1 when the run went through but something could not be
// extracted (or nothing in the file is a directory of a help file); 255 (-1) at the first fatal
// condition. Diagnostics go to standard error only.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "chm/chm.h"
#include "driver/chmtree.h"

namespace {

constexpr int CHMTREE_COMPLETE = 0;
constexpr int CHMTREE_INCOMPLETE = 1;
constexpr int CHMTREE_FATAL = -1;

void print_usage(const char* program) { std::fprintf(stderr, "Usage: %s chmfile outdir\n", program); }

// What the walk did not give the user.
struct ChmtreeTally {
    uint32_t entries = 0;  // files and folders the container lists for the tree
    uint32_t missing = 0;  // of them, passed over or without their bytes
};

void chmtree_skipped(ChmtreeTally& tally, const char* name, const char* reason) {
    std::fprintf(stderr, "Skipped %s: %s\n", chm_printable(name).c_str(), reason);
    ++tally.missing;
}

void chmtree_extract_file(ChmFile* chm, const char* name, ChmtreeTally& tally) {
    const char* rel = name + 1;
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> buffer;
    const ChmLoss loss = chm_retrieve_object(chm, name, &length, &buffer);
    // An object that cannot be delivered still comes out, as an empty file.
    chmtree_write_file(rel, buffer.get(), length);
    // An object of length 0 holds nothing that could be lost.
    if (loss != CHM_DELIVERED && chm_find_entry(name, chm->entries.get())->length != 0) {
        std::fprintf(stderr, "Couldn't read %s: %s\n", chm_printable(rel).c_str(), chm_loss_text(loss));
        ++tally.missing;
    }
}

// The walk over the directory, in table order: every entry whose name begins with "/" becomes a
// directory or a file, or is named as passed over.
void chmtree_walk(ChmFile* chm, ChmtreeTally& tally) {
    const DirTable& table = *chm->entries;
    for (int32_t i = 0; i < table.count; ++i) {
        const DirEntry& entry = table.entries[i];
        const char* name = entry.name;
        if (name[0] != '/' || name[1] == '\0') {
            continue;  // the container's own objects, and "/" itself
        }
        ++tally.entries;
        if (entry.name_length > CHM_NAME_MAX) {
            chmtree_skipped(tally, name, "name longer than 255 bytes");
            continue;
        }
        std::string_view rel(name + 1);
        if (chmtree_leaves_outdir(rel)) {
            chmtree_skipped(tally, name, "leads outside the output directory");
            continue;
        }
        if (rel.back() == '/') {
            chmtree_write_directory(std::string(rel.substr(0, rel.size() - 1)));
        } else {
            chmtree_extract_file(chm, name, tally);
        }
    }
}

int chmtree_main(int argc, char** argv) {
    if (argc != 3) {
        print_usage(argv[0] != nullptr ? argv[0] : "chmtree");
        return CHMTREE_FATAL;
    }
    // A file-size limit must arrive as a write error, not as a signal that kills the run with a
    // file cut short.
    std::signal(SIGXFSZ, SIG_IGN);
    const char* outdir = argv[2];
    if (mkdir(outdir, CHMTREE_DIR_MODE) != 0) {
        if (errno == EEXIST) {
            std::fprintf(stderr, "Directory %s already exists; you must specify a new directory.\n",
                         chm_printable(outdir).c_str());
        } else {
            std::perror("mkdir");
        }
        return CHMTREE_FATAL;
    }
    // Opened before entering the output directory, so a relative container path still works.
    ChmFile* chm = chm_openfile(argv[1]);
    if (chm == nullptr) {
        std::perror("chm_openfile");
        return CHMTREE_FATAL;
    }
    if (chdir(outdir) != 0) {
        std::perror("chdir");
        chm_closefile(chm);
        // The directory was made by this run a moment ago and is still empty: leave no trace.
        (void)rmdir(outdir);
        return CHMTREE_FATAL;
    }
    if (chm->entries->count == 0) {
        std::fprintf(stderr, "%s: no directory of a help file found in it (not a CHM file, or cut short)\n",
                     chm_printable(argv[1]).c_str());
        chm_closefile(chm);
        return CHMTREE_INCOMPLETE;
    }

    ChmtreeTally tally;
    chmtree_walk(chm, tally);
    chm_closefile(chm);
    if (tally.missing != 0) {
        std::fprintf(stderr, "%u of %u files and folders could not be extracted\n", tally.missing, tally.entries);
        return CHMTREE_INCOMPLETE;
    }
    return CHMTREE_COMPLETE;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing the walk allocates for itself is large; should even that fail, say so.
    try {
        return chmtree_main(argc, argv);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        std::perror("chmtree");
        return CHMTREE_FATAL;
    }
}
