// Container reader: opens a CHM container, reads its headers, its directory and its table of
// content sections, and delivers any object by name, read straight from the file or cut out of the
// decoded compressed section.
//
// The reader checks no signature, version or GUID. On a damaged file it still never reads or
// writes outside a buffer; what it cannot read whole it leaves out, and an object it cannot
// deliver comes out empty.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

inline constexpr int CHM_NAME_SIZE = 256;  // a name: at most 255 bytes and a NUL

// One object listed in the directory.
struct DirEntry {
    uint32_t section;          // content section that holds the object
    uint32_t offset;           // offset of its first byte within that section
    uint32_t length;           // its length in bytes
    char name[CHM_NAME_SIZE];  // as stored, NUL-terminated, zero after the NUL
};

struct ChmNameRange {
    int32_t first;
    int32_t last;
};

// The directory, in the order its entries were read.
struct DirTable {
    int32_t count = 0;
    std::unique_ptr<DirEntry[]> entries;
    // Name -> indices of the first and the last entry of that name in table order, built once
    // with the table, so that a lookup costs one hash probe instead of a scan.
    std::unordered_map<std::string_view, ChmNameRange> index;
};

// One content section.
struct ContentSection {
    char name[CHM_NAME_SIZE];         // one byte per character, NUL-terminated
    uint32_t section_offset;          // where its Content object lies within section 0
    uint16_t is_compressed;           // 1 when `name` is exactly "MSCompressed"
    std::unique_ptr<uint8_t[]> cache; // the whole decoded section, once decoded
    uint32_t cache_length;            // bytes of `cache`; 0 while there is none
    bool decoding;                    // set while this section is being decoded, to refuse recursion
    // A failed decode is tried again for every object of the section, with the same messages.
    // The container does not change, so the outcome is recorded once and replayed: `failed`, and
    // the messages the attempt printed.
    bool failed;
    std::string failure_messages;
};

// The content sections in NameList order; record n describes section n.
struct SectionTable {
    int32_t count = 0;
    std::unique_ptr<ContentSection[]> records;
};

struct ChmHeaderSection {
    uint64_t offset;
    uint64_t length;
};

// The open container.
struct ChmFile {
    FILE* file = nullptr;
    uint8_t file_header[56] = {};
    ChmHeaderSection header_sections[2] = {};
    std::unique_ptr<SectionTable> sections;  // absent until the NameList has been read
    uint8_t dir_header[84] = {};
    std::unique_ptr<DirTable> entries;
    uint32_t content_offset = 0;
    uint64_t file_size = 0;  // bytes in the file, so that no claim reads past it
};

// Opens the container at `path`; nothing when the file cannot be opened.
ChmFile* chm_openfile(const char* path);

// The same for a stream already open for binary reading, which the record then owns (it is
// closed by chm_closefile). Lets a caller open a container held in memory (fmemopen).
ChmFile* chm_openstream(FILE* file);

// Closes the file and releases the tables and the section caches.
void chm_closefile(ChmFile* chm);

// The first entry of `table` (in table order) whose name is exactly `name` (byte for byte,
// case-sensitive), or nothing.
const DirEntry* chm_find_entry(const char* name, const DirTable* table);

// Reads the encoded integer at `cursor` (7 bits a byte, most significant group first; a set high
// bit means another byte follows) and moves the cursor past it. Keeps the low 32 bits. Reads no
// byte at or beyond `end`; a value that runs into `end` sets `cursor` to nothing.
uint32_t chm_read_encint(const uint8_t*& cursor, const uint8_t* end);

// Builds chm->sections from "::DataSpace/NameList". The last step of opening.
void chm_read_sections(ChmFile* chm);

// Delivers the object named `name`: 0 with `length` bytes in a new `buffer`, or -1 with `length`
// 0 and no buffer. The outputs are cleared before anything else.
int chm_retrieve(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer);
