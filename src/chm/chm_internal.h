// Routines shared by the container reader's own files; not for its callers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_object_place.h"
#include "common/chm_fields.h"

// Reads the `size` bytes at `position` into `dest`. Bytes that cannot be read, those past the end
// of the file among them, are 0: a header cut short reads as a header of zeros from there on.
inline void chm_read_image(const ChmFile* chm, uint64_t position, uint8_t* dest, size_t size) {
    const size_t got = position < chm->source.size ? chm->source.read(chm->source.context, position, dest, size) : 0;
    std::memset(dest + got, 0, size - got);
}

// The steps of opening, in the order chm_openfile takes them.
void chm_read_file_header(ChmFile* chm);
void chm_read_header_sections(ChmFile* chm);
void chm_read_dir_header(ChmFile* chm);
void chm_read_directory(ChmFile* chm);

// The last entry of `table` (in table order) whose name is exactly `name`, or nothing.
const ChmDirEntry* chm_find_last_entry(const char* name, const ChmDirTable* table);

// An object's bytes: a block of exactly `length` bytes. The reader holds only its own small
// objects so (the NameList, ControlData, ResetTable, a section's Content, the system files), each
// at most 2^32 - 1 bytes: the section's Content, the longest, is read for a stream whose length
// its ResetTable gives in 32 bits.
struct ChmBytes {
    std::unique_ptr<uint8_t[]> data;
    uint32_t length = 0;
    bool cut = false;  // the end of the file took part of it (see chm_read_stored)
};

// chm_note() hands a line of the reader's, made as printf makes it, to the caller's sink
// (chm->message), if any. It prints nothing itself.
void chm_note(ChmFile* chm, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// a + b, or 2^64 - 1 where the sum does not fit: a position that lies beyond any file.
inline uint64_t chm_add_positions(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Where the stored bytes of `entry` lie in the file: content_offset + `section_offset` + the
// entry's offset, which the directory gives in 64 bits each; a sum that does not fit 64 bits is
// 2^64 - 1, beyond the file, never a position it wraps round to.
inline uint64_t chm_stored_position(const ChmFile* chm, const ChmDirEntry& entry, uint64_t section_offset) {
    return chm_add_positions(chm_add_positions(chm->content_offset, section_offset), entry.offset);
}

// Where `entry`'s bytes lie in decoded section `section`: delivered when they lie wholly inside
// one stretch of it that decoded soundly.
ChmLoss chm_place_in_section(const ChmContentSection& section, const ChmDirEntry& entry, ChmObjectPlace* place);

// Where `entry`'s stored bytes lie in the file (see chm_stored_position), when it holds them
// whole; CHM_LOST_PAST_FILE_END when it does not.
ChmLoss chm_locate_stored(const ChmFile* chm, const ChmDirEntry& entry, uint64_t section_offset, ChmObjectPlace* place);

// Reads the stored bytes of `entry` straight from the file, at content_offset + `section_offset`
// + the entry's offset. An object that does not lie wholly inside the file, or a read that comes
// up short, is CHM_LOST_PAST_FILE_END, unless `keep_short`: then what the file holds of it is
// delivered (possibly nothing), which is how a compressed section's Content is taken from a file
// cut short. No sum of offsets wraps: positions are 64-bit. Bytes to hold of 4 GiB or more
// (ChmBytes) are CHM_LOST_NO_MEMORY.
ChmLoss chm_read_stored(ChmFile* chm, const ChmDirEntry& entry, uint64_t section_offset, bool keep_short,
                        ChmBytes* out);

// Decodes compressed section `section` into its cache, once: CHM_DELIVERED when the section is
// decoded (whether or not its stream was damaged; `trusted` says what survived), else why it
// cannot be (CHM_LOST_UNDECODABLE, after the message that says why where there is one, or
// CHM_LOST_NO_MEMORY). A section that cannot be decoded is tried again for its next object,
// except for want of memory: that is remembered, and each later object is lost at once.
ChmLoss chm_decode_section(ChmFile* chm, ChmContentSection& section);
