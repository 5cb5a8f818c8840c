// The output layer's files: each created in a folder the run opened itself (chmtree_output.h),
// written a piece at a time with a look at the stop flag before each, and removed again where
// it could not be written whole.
#pragma once

#include <cstdint>
#include <string_view>

#include "extract/chmtree_output.h"


// A file being written, piece by piece.
struct ChmtreeOutputFile {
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
                                  ChmtreeOutputFile* file, bool* created, bool refuse_existing = false);
// Empties the file that was there already, to write it anew. A failure closes it, and leaves it
// as it was.
ChmtreeFailure chmtree_file_take(ChmtreeOutputFile& file);
// Closes the file that was there already, unchanged.
void chmtree_file_leave(ChmtreeOutputFile& file);
// Writes `length` more bytes of the file, a piece at a time, each after a look at the stop flag.
ChmtreeFailure chmtree_file_append(ChmtreeOutputFile& file, const uint8_t* bytes, size_t length);
// Writes `first_length` bytes at `first` and then `second_length` at `second`, in one call where
// they fit one: as chmtree_file_append of each in turn.
ChmtreeFailure chmtree_file_append_two(ChmtreeOutputFile& file, const uint8_t* first, size_t first_length,
                                       const uint8_t* second, size_t second_length);
// Makes the file empty again: what was written is not the object after all.
ChmtreeFailure chmtree_file_empty(ChmtreeOutputFile& file);
// Closes the file: `failure` is the failure that came on the way (or none), and comes back, or the
// failure to close. A file that could not be written whole is removed again: no short file
// that looks complete is left.
ChmtreeFailure chmtree_file_end(ChmtreeOutputFile& file, ChmtreeFailure failure);

// Closes and removes the file being written: what it holds is not to be kept.
void chmtree_file_drop(ChmtreeOutputFile& file);

// The three steps for a file whose `length` bytes are all at `bytes`.
ChmtreeFailure chmtree_put_file(const ChmtreeOutput& out, int dirfd, const char* name, std::string_view rel,
                                const uint8_t* bytes, uint32_t length, bool* created);

// Creates or empties the file `rel` and writes it, making its missing parents where `missing`
// says so: chmtree_open_folder, then chmtree_put_file.
ChmtreeFailure chmtree_write_file(const ChmtreeOutput& out, ChmtreeFolderCache& cache, std::string_view rel,
                                  const uint8_t* bytes, uint32_t length, bool* created = nullptr,
                                  ChmtreeMissing missing = CHMTREE_MAKE_MISSING);
