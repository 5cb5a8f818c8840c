// The directory: the chain of listing chunks, the entries packed in them, encoded integers and
// lookup by name.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "chm/chm_internal.h"

namespace {

constexpr size_t CHM_DIR_HEADER_SIZE = 84;
constexpr size_t CHM_CHUNK_HEADER_SIZE = 20;
constexpr int32_t CHM_NO_NEXT_CHUNK = -1;

// One entry as the listing holds it: the name's bytes and the three numbers after it.
struct ChmParsedEntry {
    const uint8_t* name;
    uint32_t name_length;
    uint64_t numbers[3];  // section, offset, length
};

// Parses the entry at `cursor` and moves the cursor past it; false when the entry runs past
// `end`, which ends the directory: only entries read whole are kept. Both passes of the
// directory build call this, so they always agree.
bool chm_parse_entry(const uint8_t*& cursor, const uint8_t* end, ChmParsedEntry* entry) {
    // Writers store the name length as an encoded integer like the numbers after the name; for
    // names under 128 bytes that is a single byte. A name must lie in the listing, and is kept
    // with a 32-bit length (ChmDirEntry): one of 4 GiB, in a listing larger still, is taken as one
    // that runs past the listing's end.
    const uint64_t name_length = chm_read_encint(cursor, end);
    if (cursor == nullptr || name_length > uint64_t(end - cursor) || name_length > UINT32_MAX) {
        return false;
    }
    entry->name = cursor;
    entry->name_length = uint32_t(name_length);
    cursor += name_length;
    for (uint64_t& n : entry->numbers) {
        n = chm_read_encint(cursor, end);
        if (cursor == nullptr) {
            return false;
        }
    }
    return true;
}

// Orders the entries that lookups can find by name, then by table order.
void chm_build_index(ChmDirTable& table) {
    uint32_t findable = 0;
    for (int32_t i = 0; i < table.count; ++i) findable += table.entries[i].name_length <= CHM_NAME_MAX;
    table.by_name = std::make_unique<uint32_t[]>(findable);
    uint32_t* index = table.by_name.get();
    for (int32_t i = 0; i < table.count; ++i) {
        if (table.entries[i].name_length <= CHM_NAME_MAX) *index++ = uint32_t(i);
    }
    const ChmDirEntry* entries = table.entries.get();
    auto before = [entries](uint32_t a, uint32_t b) {
        const int order = std::strcmp(entries[a].name, entries[b].name);
        return order < 0 || (order == 0 && a < b);
    };
    // Writers list names in order already, often in this very order: one look saves the sort.
    if (!std::is_sorted(table.by_name.get(), table.by_name.get() + findable, before)) {
        std::sort(table.by_name.get(), table.by_name.get() + findable, before);
    }
    table.by_name_count = findable;
}

// The run of index positions [first, last) whose entries bear `name`.
std::pair<const uint32_t*, const uint32_t*> chm_name_run(const char* name, const ChmDirTable& table) {
    const ChmDirEntry* entries = table.entries.get();
    const uint32_t* begin = table.by_name.get();
    const uint32_t* end = begin + table.by_name_count;
    const uint32_t* first = std::lower_bound(
        begin, end, name, [entries](uint32_t i, const char* n) { return std::strcmp(entries[i].name, n) < 0; });
    const uint32_t* last = std::upper_bound(
        first, end, name, [entries](const char* n, uint32_t i) { return std::strcmp(n, entries[i].name) < 0; });
    return {first, last};
}

}  // namespace

uint64_t chm_read_encint(const uint8_t*& cursor, const uint8_t* end) {
    uint64_t value = 0;
    bool too_long = false;
    while (cursor != end) {
        const uint8_t byte = *cursor++;
        // Another group would push bits out of the top: the value has more than 64.
        too_long |= (value >> (64 - 7)) != 0;
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            return too_long ? UINT64_MAX : value;
        }
    }
    cursor = nullptr;
    return 0;
}

// Where the directory header lies: the low 32 bits of header section 1's offset. The field has 64
// bits, but this reader has always taken the low half alone, so that a container whose high half
// is not zero opens at the same place, with the same entries, whatever this build's word size.
static uint64_t chm_dir_header_offset(const ChmFile* chm) { return uint32_t(chm->header_sections[1].offset); }

void chm_read_dir_header(ChmFile* chm) {
    // Past the end of the file the header reads as zeros.
    chm_read_image(chm, chm_dir_header_offset(chm), chm->dir_header, sizeof chm->dir_header);
}

namespace {

// chm_read_chunk_chain() returns the directory's listing: the entry areas of its chunks, from
// chunk 0 along each chunk's next link, end to end.
std::vector<uint8_t> chm_read_chunk_chain(ChmFile* chm) {
    const uint64_t dir_base = chm_dir_header_offset(chm) + CHM_DIR_HEADER_SIZE;
    const uint32_t chunk_size = chm_get_u32(chm->dir_header + 16);
    const uint32_t chunk_count = chm_get_u32(chm->dir_header + 44);

    // A chain can revisit chunks until the chunk count is reached, but never more chunks are read
    // than the file holds behind the directory base: a huge count costs what the file really is.
    uint64_t chunks_in_file = 0;
    if (chunk_size >= CHM_CHUNK_HEADER_SIZE && chm->file_size > dir_base) {
        chunks_in_file = (chm->file_size - dir_base) / chunk_size + 1;
    }
    const uint64_t max_chunks = std::min<uint64_t>(chunk_count, chunks_in_file);

    std::vector<uint8_t> work;
    if (max_chunks > 0) {
        work.reserve(size_t(std::min<uint64_t>(max_chunks * (chunk_size - CHM_CHUNK_HEADER_SIZE), chm->file_size)));
    }
    uint32_t chunk = 0;
    for (uint64_t read = 0; read < max_chunks; ++read) {
        const uint64_t position = dir_base + uint64_t(chunk) * chunk_size;
        if (position > chm->file_size || chm->file_size - position < CHM_CHUNK_HEADER_SIZE) {
            break;  // no whole chunk header: the chain ends here
        }
        uint8_t header[CHM_CHUNK_HEADER_SIZE];
        if (chm_read_file(chm, position, header, sizeof header) != sizeof header) {
            break;
        }
        const uint32_t free_space = chm_get_u32(header + 4);
        const int32_t next = int32_t(chm_get_u32(header + 16));
        if (free_space > chunk_size - CHM_CHUNK_HEADER_SIZE) {
            break;  // the entry area would be negative: nothing of this chunk can be trusted
        }
        // The entry area as the header claims it, but no more than the file holds after the
        // header: a huge chunk size must not become a huge buffer for a small file.
        const size_t area = size_t(std::min<uint64_t>(chunk_size - CHM_CHUNK_HEADER_SIZE - free_space,
                                                      chm->file_size - position - CHM_CHUNK_HEADER_SIZE));
        const size_t filled = work.size();
        work.resize(filled + area);
        const size_t got = chm_read_file(chm, position + CHM_CHUNK_HEADER_SIZE, work.data() + filled, area);
        work.resize(filled + got);  // a short read appends only what was read
        if (next == CHM_NO_NEXT_CHUNK) {
            break;
        }
        chunk = uint32_t(next);
    }
    // The listing is parsed in a block of exactly its size, nothing reserved behind it.
    work.shrink_to_fit();
    return work;
}

// chm_build_dir_table() returns the table of the entries of `listing`, in listing order, with
// its index by name; the listing is let go of before the index is built.
std::unique_ptr<ChmDirTable> chm_build_dir_table(std::vector<uint8_t>&& listing) {
    std::vector<uint8_t> work = std::move(listing);
    // Two passes over the listing: count the entries and their names' bytes, then fill a table
    // and a name store of exactly that size. An entry takes at least 4 bytes, so only a listing
    // of 8 GB could reach the limit of the signed count.
    const uint8_t* const end = work.data() + work.size();
    int32_t count = 0;
    size_t name_bytes = 0;
    ChmParsedEntry parsed;
    for (const uint8_t* cursor = work.data(); cursor < end && count < INT32_MAX;) {
        if (!chm_parse_entry(cursor, end, &parsed)) {
            break;
        }
        ++count;
        name_bytes += parsed.name_length + 1;
    }
    auto table = std::make_unique<ChmDirTable>();
    table->entries = std::make_unique<ChmDirEntry[]>(size_t(count));
    table->names = std::make_unique<char[]>(name_bytes);
    char* name = table->names.get();
    const uint8_t* cursor = work.data();
    for (int32_t i = 0; i < count; ++i) {
        chm_parse_entry(cursor, end, &parsed);
        std::memcpy(name, parsed.name, parsed.name_length);
        name[parsed.name_length] = '\0';
        const uint32_t section = uint32_t(std::min<uint64_t>(parsed.numbers[0], UINT32_MAX));
        table->entries[i] = {section, parsed.name_length, parsed.numbers[1], parsed.numbers[2], name};
        name += parsed.name_length + 1;
    }
    table->count = count;
    work = std::vector<uint8_t>();  // the listing's copy goes before the index is built
    chm_build_index(*table);
    return table;
}

}  // namespace

void chm_read_directory(ChmFile* chm) {
    chm_read_dir_header(chm);
    chm->entries = chm_build_dir_table(chm_read_chunk_chain(chm));
}

const ChmDirEntry* chm_find_entry(const char* name, const ChmDirTable* table) {
    if (table == nullptr) {
        return nullptr;
    }
    auto [first, last] = chm_name_run(name, *table);
    return first == last ? nullptr : &table->entries[*first];
}

std::vector<uint32_t> chm_first_entries(const ChmDirTable& table) {
    std::vector<uint32_t> first(size_t(std::max(table.count, 0)), UINT32_MAX);
    const ChmDirEntry* entries = table.entries.get();
    const uint32_t* index = table.by_name.get();
    // A run holds the names that read alike up to a NUL byte, in table order. A name without one
    // is the first of its own bytes, not of one that goes on past a NUL ("/a.htm\0x" before
    // "/a.htm"); a name with one stands for itself.
    uint32_t whole = UINT32_MAX;  // the run's first entry without a NUL in its name
    for (uint32_t i = 0, run = 0; i < table.by_name_count; ++i) {
        if (i != run && std::strcmp(entries[index[run]].name, entries[index[i]].name) != 0) {
            run = i;
            whole = UINT32_MAX;
        }
        const ChmDirEntry& entry = entries[index[i]];
        if (std::strlen(entry.name) != entry.name_length) {
            first[index[i]] = index[i];
            continue;
        }
        if (whole == UINT32_MAX) whole = index[i];
        first[index[i]] = whole;
    }
    return first;
}

const ChmDirEntry* chm_find_last_entry(const char* name, const ChmDirTable* table) {
    if (table == nullptr) {
        return nullptr;
    }
    auto [first, last] = chm_name_run(name, *table);
    return first == last ? nullptr : &table->entries[*(last - 1)];
}
