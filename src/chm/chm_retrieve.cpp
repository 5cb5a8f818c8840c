// Delivering one object by name: straight from the file, or out of a decoded section.
#include <cstdio>

#include "chm/chm_internal.h"

bool chm_read_at(ChmFile* chm, uint64_t position, uint32_t length, std::unique_ptr<uint8_t[]>* buffer) {
    if (position > chm->file_size || length > chm->file_size - position) {
        return false;
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length]);
    if (length > 0) {
        if (!chm_seek(chm->file, position) ||
            std::fread(bytes.get(), 1, length, chm->file) != length) {
            return false;
        }
    }
    *buffer = std::move(bytes);
    return true;
}

bool chm_copy_from_cache(const ContentSection& section, const DirEntry& entry, uint32_t* length,
                         std::unique_ptr<uint8_t[]>* buffer) {
    if (uint64_t(entry.offset) + entry.length > section.cache_length) {
        return false;
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[entry.length]);
    std::memcpy(bytes.get(), section.cache.get() + entry.offset, entry.length);
    *length = entry.length;
    *buffer = std::move(bytes);
    return true;
}

int chm_retrieve(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer) {
    *length = 0;
    buffer->reset();
    const DirEntry* entry = chm_find_entry(name, chm->entries.get());
    if (entry == nullptr) {
        return -1;
    }
    // Positions are summed in 64 bits, so that no sum wraps to some other place in the file.
    uint64_t position = uint64_t(chm->content_offset) + entry->offset;
    if (chm->sections != nullptr) {
        if (entry->section >= uint32_t(chm->sections->count)) {
            return -1;
        }
        ContentSection& section = chm->sections->records[entry->section];
        if (section.is_compressed) {
            if (section.cache == nullptr) {
                return chm_retrieve_compressed(chm, *entry, section, length, buffer);
            }
            return chm_copy_from_cache(section, *entry, length, buffer) ? 0 : -1;
        }
        position += section.section_offset;
    }
    if (!chm_read_at(chm, position, entry->length, buffer)) {
        return -1;
    }
    *length = entry->length;
    return 0;
}
