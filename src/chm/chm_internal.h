// Routines shared by the container reader's own files; not for its callers.
#pragma once

#include <cstdint>
#include <cstring>

#include "chm/chm.h"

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
