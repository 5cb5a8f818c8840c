// The directory: the chain of listing chunks, the entries packed in them, encoded integers and
// lookup by name.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "chm/chm_internal.h"

namespace {

constexpr size_t CHM_DIR_HEADER_SIZE = 84;
constexpr size_t CHM_CHUNK_HEADER_SIZE = 20;
constexpr int32_t CHM_NO_NEXT_CHUNK = -1;

enum ChmEntryParse { CHM_ENTRY_OK, CHM_ENTRY_SKIP, CHM_ENTRY_END };

// Parses the entry at `cursor`. CHM_ENTRY_OK fills `entry` (when given); CHM_ENTRY_SKIP steps over
// an entry whose name cannot be held (more than 255 bytes); CHM_ENTRY_END when the entry runs past
// `end`, which ends the directory: only entries read whole are kept. Both passes of the directory
// build call this, so they always agree.
ChmEntryParse chm_parse_entry(const uint8_t*& cursor, const uint8_t* end, DirEntry* entry) {
    // Writers store the name length as an encoded integer like the numbers after the name; for
    // names under 128 bytes that is a single byte.
    uint32_t name_length = chm_read_encint(cursor, end);
    if (cursor == nullptr || name_length > uint64_t(end - cursor)) {
        return CHM_ENTRY_END;
    }
    const uint8_t* name = cursor;
    cursor += name_length;
    uint32_t numbers[3];
    for (uint32_t& n : numbers) {
        n = chm_read_encint(cursor, end);
        if (cursor == nullptr) {
            return CHM_ENTRY_END;
        }
    }
    if (name_length > CHM_NAME_SIZE - 1) {
        return CHM_ENTRY_SKIP;
    }
    if (entry != nullptr) {
        *entry = DirEntry{};
        std::memcpy(entry->name, name, name_length);
        entry->section = numbers[0];
        entry->offset = numbers[1];
        entry->length = numbers[2];
    }
    return CHM_ENTRY_OK;
}

void chm_build_index(DirTable& table) {
    table.index.reserve(size_t(table.count));
    for (int32_t i = 0; i < table.count; ++i) {
        auto [it, inserted] = table.index.try_emplace(std::string_view(table.entries[i].name), ChmNameRange{i, i});
        if (!inserted) {
            it->second.last = i;
        }
    }
}

}  // namespace

uint32_t chm_read_encint(const uint8_t*& cursor, const uint8_t* end) {
    uint32_t value = 0;
    while (cursor != end) {
        uint8_t byte = *cursor++;
        value = (value << 7) | (byte & 0x7F);  // bits shifted beyond bit 31 are lost
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    cursor = nullptr;
    return 0;
}

void chm_read_dir_header(ChmFile* chm) {
    // Where the seek fails (a memory stream cannot go past its end) the header reads as zeros, as
    // a read past the end of a file does.
    chm_read_image(chm->file, uint32_t(chm->header_sections[1].offset), chm->dir_header, sizeof chm->dir_header);
}

void chm_read_directory(ChmFile* chm) {
    chm_read_dir_header(chm);
    const uint64_t dir_base = uint64_t(uint32_t(chm->header_sections[1].offset)) + CHM_DIR_HEADER_SIZE;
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
        if (!chm_seek(chm->file, position) || std::fread(header, 1, sizeof header, chm->file) != sizeof header) {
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
        const size_t got = std::fread(work.data() + filled, 1, area, chm->file);
        work.resize(filled + got);  // a short read appends only what was read
        if (next == CHM_NO_NEXT_CHUNK) {
            break;
        }
        chunk = uint32_t(next);
    }

    // The listing is parsed in a block of exactly its size, nothing reserved behind it.
    work.shrink_to_fit();

    // Two passes over the listing: count, then fill a table of exactly that size. An entry takes
    // at least 4 bytes, so only a listing of 8 GB could reach the limit of the signed count.
    const uint8_t* const end = work.data() + work.size();
    int32_t count = 0;
    for (const uint8_t* cursor = work.data(); cursor != nullptr && cursor < end && count < INT32_MAX;) {
        ChmEntryParse parsed = chm_parse_entry(cursor, end, nullptr);
        if (parsed == CHM_ENTRY_END) {
            break;
        }
        count += parsed == CHM_ENTRY_OK;
    }
    auto table = std::make_unique<DirTable>();
    table->entries = std::make_unique<DirEntry[]>(size_t(count));
    int32_t filled = 0;
    for (const uint8_t* cursor = work.data(); filled < count;) {
        filled += chm_parse_entry(cursor, end, &table->entries[filled]) == CHM_ENTRY_OK;
    }
    table->count = count;
    chm_build_index(*table);
    chm->entries = std::move(table);
}

const DirEntry* chm_find_entry(const char* name, const DirTable* table) {
    if (table == nullptr) {
        return nullptr;
    }
    auto it = table->index.find(std::string_view(name));
    return it == table->index.end() ? nullptr : &table->entries[it->second.first];
}
