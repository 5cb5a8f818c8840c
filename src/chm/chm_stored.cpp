// Objects stored as they are: read straight from the container file.
#include <new>

#include "chm/chm_internal.h"

// Returns how many bytes were read: 0 when `position` is at or past the source's end, and possibly
// fewer than `length`, so callers compare the count with what they asked for.
size_t chm_read_file(const ChmFile* chm, uint64_t position, uint8_t* buffer, size_t length) {
    return position < chm->source.size ? chm->source.read(chm->source.context, position, buffer, length) : 0;
}

ChmLoss chm_locate_stored(const ChmFile* chm, const ChmDirEntry& entry, uint64_t section_offset, ChmObjectPlace* place) {
    const uint64_t position = chm_stored_position(chm, entry, section_offset);
    // Position is tested first so that the subtraction cannot wrap. With a 1000-byte file and
    // position 900, a length of 100 passes and 101 is lost.
    if (position > chm->file_size || entry.length > chm->file_size - position) {
        return CHM_LOST_PAST_FILE_END;
    }
    // chm_read_place tries `bytes` before `position`, so it must be null here.
    place->bytes = nullptr;
    place->position = position;
    place->length = entry.length;
    return CHM_DELIVERED;
}

ChmLoss chm_read_stored(ChmFile* chm, const ChmDirEntry& entry, uint64_t section_offset, bool keep_short,
                        ChmBytes* out) {
    ChmObjectPlace place;
    if (chm_locate_stored(chm, entry, section_offset, &place) != CHM_DELIVERED) {
        if (!keep_short) {
            return CHM_LOST_PAST_FILE_END;
        }
        // The failed locate left `place` unfilled, so the part inside the file is worked out here:
        // 300 bytes wanted at 900 of 1000 become 100.
        const uint64_t position = chm_stored_position(chm, entry, section_offset);
        place.position = position;
        place.length = position < chm->file_size ? chm->file_size - position : 0;
        out->cut = true;
    }
    if (place.length > UINT32_MAX) {
        return CHM_LOST_NO_MEMORY;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(place.length)]);
    if (bytes == nullptr) {
        return CHM_LOST_NO_MEMORY;
    }
    const size_t got = place.length > 0 ? chm_read_file(chm, place.position, bytes.get(), size_t(place.length)) : 0;
    if (got != place.length) {
        if (!keep_short) {
            return CHM_LOST_PAST_FILE_END;
        }
        // The source gave less than the file size promised.
        place.length = uint32_t(got);  // the block stays larger than `length`; only `length` bytes count
        out->cut = true;
    }
    out->data = std::move(bytes);
    out->length = uint32_t(place.length);
    return CHM_DELIVERED;
}
