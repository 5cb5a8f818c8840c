// Container reader: opens a CHM container, reads its headers, its directory and its table of
// content sections, and delivers any object by name, read straight from the file or cut out of the
// decoded compressed section.
//
// The reader checks no signature, version or GUID. On a damaged file it still never reads or
// writes outside a buffer; what it cannot read whole it leaves out, and says why an object could
// not be delivered. A damaged compressed section gives every object whose bytes decoded soundly.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/chm_loss.h"
#include "common/chm_source.h"
#include "common/chmtree_names.h"
#include "lzxc/chm_intervals.h"
#include "lzxc/chm_stream.h"

inline constexpr int CHM_NAME_SIZE = 256;     // a section name: at most 255 bytes and a NUL

// One object listed in the directory, its numbers read whole (chm_read_encint). Kept small: a
// directory may list millions of entries.
struct ChmDirEntry {
    // Content section that holds the object. A section number takes 16 bits in the NameList, so
    // any number above 2^32 - 1 names no section as surely as 2^32 - 1 does, which it is kept as.
    uint32_t section;
    uint32_t name_length;  // bytes of the name as the directory gives it; above CHM_NAME_MAX the
                           // entry is listed but no lookup finds it
    uint64_t offset;       // offset of its first byte within that section
    uint64_t length;       // its length in bytes
    const char* name;      // as stored, NUL-terminated, in the table's name store
};
static_assert(sizeof(ChmDirEntry) <= 32);

// The directory, in the order its entries were read. Names are kept at their own length, so the
// table costs a small multiple of the directory's own bytes, whatever it holds.
struct ChmDirTable {
    int32_t count = 0;
    std::unique_ptr<ChmDirEntry[]> entries;
    std::unique_ptr<char[]> names;  // every name followed by a NUL, in table order
    // The entries lookups can find (names of up to 255 bytes), ordered by name and, within one
    // name, by table order: a lookup is a binary search, and the first and the last entry of a
    // name stand at the ends of its run.
    std::unique_ptr<uint32_t[]> by_name;
    uint32_t by_name_count = 0;
};

// One content section.
struct ChmContentSection {
    char name[CHM_NAME_SIZE];         // one byte per character, NUL-terminated
    uint64_t section_offset;          // where its Content object lies within section 0
    uint16_t is_compressed;           // 1 when `name` is exactly "MSCompressed"
    std::unique_ptr<uint8_t[]> cache; // the whole decoded section, once decoded
    uint32_t cache_length;            // bytes of `cache` (the decoded length, 32-bit in the ResetTable);
                                      // 0 while there is none
    // Once decoded, also when the stream was damaged: the stretches of `cache` that hold the
    // section's true bytes, in order. An object is delivered when it lies wholly inside one.
    bool decoded;
    std::vector<ChmSpan> trusted;
    // Where the stream ran short, when its Content holds fewer bytes than the section's table
    // says (cache_length when it does not), and why: what is lost from there on is lost for that
    // reason, what is lost before it is damaged.
    uint32_t short_from;
    int short_loss;  // a ChmLoss: CHM_LOST_PAST_FILE_END or CHM_LOST_CUT_SHORT
    // The section could not be decoded for want of memory (or the section limit refused it): it
    // is not tried again, and each later object of it is lost at once, after the message about
    // the Content's length that the attempt printed (`no_memory_note`, empty when none).
    bool no_memory;
    std::string no_memory_note;
    // A section whose stream starts over at every listed window is read one reset interval at a
    // time (chm_interval.h) instead: no cache, no trusted stretches; each object's bytes are
    // decoded from its own intervals when they are read.
    std::unique_ptr<ChmIntervals> intervals;
};

// The content sections in NameList order; record n describes section n.
struct ChmSectionTable {
    int32_t count = 0;
    std::unique_ptr<ChmContentSection[]> records;
};

struct ChmHeaderSection {
    uint64_t offset;
    uint64_t length;
};

// The open container.
struct ChmFile {
    ChmSource source;
    uint8_t file_header[56] = {};
    ChmHeaderSection header_sections[2] = {};
    std::unique_ptr<ChmSectionTable> sections;  // absent until the NameList has been read
    uint8_t dir_header[84] = {};
    std::unique_ptr<ChmDirTable> entries;
    uint32_t content_offset = 0;
    uint64_t file_size = 0;  // bytes in the file (source.size), so that no claim reads past it
    // The most a decoded compressed section may take; a section that claims more is not decoded
    // and its objects are lost for want of memory. A caller may lower it to bound its memory.
    uint32_t section_limit = UINT32_MAX;
    // Whether a section decoded whole may have its pages mapped ahead by a helper thread while it
    // is decoded (chm_prefault.h): only while the caller lets the reader start threads, as an
    // extraction does; a read of the library's never starts one. `prefault_threads` counts the
    // helpers started (under sections_lock, as the decode is).
    bool prefault = false;
    uint32_t prefault_threads = 0;
    // Where what the reader has to say about the file goes (a compressed section it cannot decode,
    // ...): a line at a time, each with its line end, to `message` with `message_context`; null:
    // nowhere. The caller sets it; the reader calls it from the thread that reads.
    void (*message)(void* context, const char* line) = nullptr;
    void* message_context = nullptr;
    // Held while a compressed section is opened or decoded, which readers on several threads
    // may ask for at once: each section is opened once.
    std::mutex sections_lock;
};

// Opens the container at `path`. Nothing, with errno set, when the file cannot be opened, is a
// directory (EISDIR), cannot be read at random (ESPIPE: a pipe, a socket), or its directory does
// not fit in memory (ENOMEM).
ChmFile* chm_openfile(const char* path);

// The same for a file already open for reading; the record closes it with itself when `owned`
// (also here when nothing is returned).
ChmFile* chm_open_descriptor(int fd, bool owned);

// The same for a container held in memory, which the caller keeps unchanged until chm_closefile.
ChmFile* chm_open_memory(const uint8_t* data, size_t size);

// The same for any source, which the record then owns (its close is called by chm_closefile, or
// here when nothing is returned).
ChmFile* chm_open_source(const ChmSource& source);

// Closes the file and releases the tables and the section caches.
void chm_closefile(ChmFile* chm);

// The first entry of `table` (in table order) whose name is exactly `name` (byte for byte,
// case-sensitive), or nothing. Names longer than 255 bytes are never found.
const ChmDirEntry* chm_find_entry(const char* name, const ChmDirTable* table);

// For every entry of `table`, in table order, the index of the first entry of the same name, all
// its bytes alike (an entry whose name holds a NUL byte stands for itself), or UINT32_MAX where
// lookups find none: a whole walk's lookups at the cost of one pass over the index.
std::vector<uint32_t> chm_first_entries(const ChmDirTable& table);

// Reads the encoded integer at `cursor` (7 bits a byte, most significant group first; a set high
// bit means another byte follows) and moves the cursor past it. A value of more than 64 bits
// (empty leading groups do not count) cannot be a real offset, length or section number: it reads
// as 2^64 - 1, which lies beyond any file and any section, and the cursor still moves past all its
// bytes. Reads no byte at or beyond `end`; a value that runs into `end` sets `cursor` to nothing.
uint64_t chm_read_encint(const uint8_t*& cursor, const uint8_t* end);

// Builds chm->sections from "::DataSpace/NameList". The last step of opening.
void chm_read_sections(ChmFile* chm);

// Reads `length` bytes at file offset `position` into `buffer`: the number read, fewer where the
// file ends (or cannot be read) first. Safe on several threads at once.
size_t chm_read_file(const ChmFile* chm, uint64_t position, uint8_t* buffer, size_t length);
