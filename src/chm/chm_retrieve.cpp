// Delivering one object: where its bytes lie (straight from the file, out of a decoded section, or
// in a section read by intervals), and reading them from there.
#include <cstring>
#include <mutex>
#include <new>

#include "chm/chm_retrieve.h"

#include "chm/chm_internal.h"
#include "lzxc/chm_interval_decoder.h"
#include "lzxc/chm_interval_pair.h"

// Where bytes [from, from + length) of `entry`'s object lie (which lie inside its length): stored
// in the file, in its decoded section, or in its section read by intervals.
static ChmLoss chm_locate_part(ChmFile* chm, const ChmDirEntry& entry, uint64_t from, uint64_t length,
                               ChmObjectPlace* place) {
    ChmDirEntry part = entry;
    part.offset = chm_add_positions(entry.offset, from);
    part.length = length;
    // While the section table is being built, every object is read from section 0.
    if (chm->sections == nullptr) {
        return chm_locate_stored(chm, part, 0, place);
    }
    if (entry.section >= uint32_t(chm->sections->count)) {
        return CHM_LOST_NO_SECTION;
    }
    ChmContentSection& section = chm->sections->records[entry.section];
    if (!section.is_compressed) {
        return chm_locate_stored(chm, part, section.section_offset, place);
    }
    // Opened (or decoded whole) once, whichever thread asks first; what it leaves stays as it is
    // until the file is closed.
    {
        std::lock_guard<std::mutex> opening(chm->sections_lock);
        const ChmLoss decoded = chm_decode_section(chm, section);
        if (decoded != CHM_DELIVERED) {
            return decoded;
        }
    }
    // The object as a whole must lie inside its section (and so must the part, which lies inside
    // the object).
    const uint64_t section_length = section.intervals != nullptr ? section.intervals->output_length : section.cache_length;
    if (entry.offset > section_length || entry.length > section_length - entry.offset) {
        return CHM_LOST_PAST_SECTION_END;
    }
    if (section.intervals != nullptr) {
        // Where its bytes lie; whether they decode soundly is found when they are read. The
        // section's length is 32-bit, and so is every offset inside it.
        place->intervals = section.intervals.get();
        place->offset = uint32_t(part.offset);
        place->length = part.length;
        return CHM_DELIVERED;
    }
    return chm_place_in_section(section, part, place);
}

ChmLoss chm_locate_part_of(ChmFile* chm, const ChmDirEntry& entry, uint64_t from, uint64_t length,
                           ChmObjectPlace* place) {
    *place = ChmObjectPlace();
    place->length = length;
    // The few small tables a retrieval builds for itself cannot fail the whole run either.
    try {
        return chm_locate_part(chm, entry, from, length, place);
    } catch (const std::bad_alloc&) {
        return CHM_LOST_NO_MEMORY;
    }
}

ChmLoss chm_read_place(ChmFile* chm, const ChmObjectPlace& place, uint8_t* buffer) {
    if (place.length == 0) return CHM_DELIVERED;
    // The buffer holds place.length bytes, so that many fit a size_t; inside a decoded section
    // they fit 32 bits.
    if (place.bytes != nullptr) {
        std::memcpy(buffer, place.bytes, size_t(place.length));
        return CHM_DELIVERED;
    }
    if (place.intervals != nullptr) {
        ChmIntervalDecoder decoder;
        ChmIntervalPair windows;
        return chm_read_intervals(*place.intervals, chm_interval_pair_store(windows), decoder, place.offset,
                                  uint32_t(place.length), buffer);
    }
    return chm_read_file(chm, place.position, buffer, size_t(place.length)) == place.length ? CHM_DELIVERED
                                                                                            : CHM_LOST_PAST_FILE_END;
}

ChmLoss chm_locate_object(ChmFile* chm, const char* name, ChmObjectPlace* place) {
    const ChmDirEntry* entry = chm_find_entry(name, chm->entries.get());
    if (entry == nullptr) {
        *place = ChmObjectPlace();
        return CHM_LOST_NO_ENTRY;
    }
    return chm_locate_part_of(chm, *entry, 0, entry->length, place);
}

ChmLoss chm_retrieve_object(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer) {
    *length = 0;
    buffer->reset();
    ChmObjectPlace place;
    ChmLoss loss = chm_locate_object(chm, name, &place);
    if (loss != CHM_DELIVERED) {
        return loss;
    }
    if (place.length > UINT32_MAX) {
        return CHM_LOST_NO_MEMORY;  // more than `length` can say
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(place.length)]);
    if (bytes == nullptr) {
        return CHM_LOST_NO_MEMORY;
    }
    if ((loss = chm_read_place(chm, place, bytes.get())) != CHM_DELIVERED) {
        return loss;
    }
    *length = uint32_t(place.length);
    *buffer = std::move(bytes);
    return CHM_DELIVERED;
}

int chm_retrieve(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer) {
    return chm_retrieve_object(chm, name, length, buffer) == CHM_DELIVERED ? 0 : -1;
}
