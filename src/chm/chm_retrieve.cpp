// Delivering one object by name: straight from the file, or out of a decoded section.
#include <new>

#include "chm/chm_internal.h"

const char* chm_loss_text(ChmLoss loss) {
    switch (loss) {
        case CHM_DELIVERED: return "delivered";
        case CHM_LOST_NO_ENTRY: return "no such object";
        case CHM_LOST_PAST_FILE_END: return "beyond the end of the file";
        case CHM_LOST_PAST_SECTION_END: return "beyond the end of its section";
        case CHM_LOST_DAMAGED: return "compressed data damaged";
        case CHM_LOST_CUT_SHORT: return "compressed data cut short";
        case CHM_LOST_UNDECODABLE: return "its section cannot be decoded";
        case CHM_LOST_NO_SECTION: return "no such section";
        case CHM_LOST_NO_MEMORY: return "not enough memory";
    }
    return "unknown";
}

// Where `entry` comes from and what it gives: stored bytes, or a cut of its decoded section.
static ChmLoss chm_entry_bytes(ChmFile* chm, const DirEntry& entry, ChmBytes* out) {
    // While the section table is being built, every object is read from section 0.
    if (chm->sections == nullptr) {
        return chm_read_stored(chm, entry, 0, false, out);
    }
    if (entry.section >= uint32_t(chm->sections->count)) {
        return CHM_LOST_NO_SECTION;
    }
    ContentSection& section = chm->sections->records[entry.section];
    if (!section.is_compressed) {
        return chm_read_stored(chm, entry, section.section_offset, false, out);
    }
    const ChmLoss decoded = chm_decode_section(chm, section);
    if (decoded != CHM_DELIVERED) {
        return decoded;
    }
    return chm_cut_object(section, entry, out);
}

ChmLoss chm_retrieve_object(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer) {
    *length = 0;
    buffer->reset();
    const DirEntry* entry = chm_find_entry(name, chm->entries.get());
    if (entry == nullptr) {
        return CHM_LOST_NO_ENTRY;
    }
    ChmBytes bytes;
    ChmLoss loss;
    // The few small tables a retrieval builds for itself cannot fail the whole run either.
    try {
        loss = chm_entry_bytes(chm, *entry, &bytes);
    } catch (const std::bad_alloc&) {
        loss = CHM_LOST_NO_MEMORY;
    }
    if (loss == CHM_DELIVERED) {
        *length = bytes.length;
        *buffer = std::move(bytes.data);
    }
    return loss;
}

int chm_retrieve(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer) {
    return chm_retrieve_object(chm, name, length, buffer) == CHM_DELIVERED ? 0 : -1;
}
