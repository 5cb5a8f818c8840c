// Routines shared by the container reader's own files; not for its callers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "chm/chm.h"

// File positions: fseeko and ftello with a 64-bit off_t (the build defines _FILE_OFFSET_BITS=64),
// so that a container over 2 GiB opens on a 32-bit host as well.

// Sets the position of `file` to byte `position` from its start. false when the seek fails or
// the position does not fit the host's off_t; the position is then not to be read from.
inline bool chm_seek(FILE* file, uint64_t position) {
    const off_t offset = off_t(position);  // wraps where it does not fit
    if (offset < 0 || uint64_t(offset) != position) {
        return false;
    }
    return fseeko(file, offset, SEEK_SET) == 0;
}

// The number of bytes in `file`, or 0 when it cannot be told (a stream that cannot seek).
inline uint64_t chm_stream_size(FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const off_t size = ftello(file);
    return size > 0 ? uint64_t(size) : 0;
}

// Reads the `size` bytes at `position` into `dest`. Bytes that cannot be read, those past the end
// of the file among them, are 0: a header cut short reads as a header of zeros from there on.
inline void chm_read_image(FILE* file, uint64_t position, uint8_t* dest, size_t size) {
    const size_t got = chm_seek(file, position) ? std::fread(dest, 1, size, file) : 0;
    std::memset(dest + got, 0, size - got);
}

// Little-endian fields of the container.
inline uint16_t chm_get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t chm_get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The steps of opening, in the order chm_openfile takes them.
void chm_read_file_header(ChmFile* chm);
void chm_read_header_sections(ChmFile* chm);
void chm_read_dir_header(ChmFile* chm);
void chm_read_directory(ChmFile* chm);

// Reads `length` bytes at file offset `position` into a new buffer. Refuses (false, no buffer) an
// object that does not lie wholly inside the file, and a short read: no partial object.
bool chm_read_at(ChmFile* chm, uint64_t position, uint32_t length, std::unique_ptr<uint8_t[]>* buffer);

// Copies `entry`'s bytes out of a decoded section; false when they do not lie inside it.
bool chm_copy_from_cache(const ContentSection& section, const DirEntry& entry, uint32_t* length,
                         std::unique_ptr<uint8_t[]>* buffer);

// The first retrieval of an object of compressed section `section`: decodes the whole section into
// its cache, then copies the object out of it. 0, or -1 with the outputs left empty.
int chm_retrieve_compressed(ChmFile* chm, const DirEntry& entry, ContentSection& section, uint32_t* length,
                            std::unique_ptr<uint8_t[]>* buffer);
