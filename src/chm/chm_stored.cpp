// Objects stored as they are: read straight from the container file.
#include <cstdio>
#include <new>

#include "chm/chm_internal.h"

ChmLoss chm_read_stored(ChmFile* chm, const DirEntry& entry, uint64_t section_offset, bool keep_short,
                        ChmBytes* out) {
    const uint64_t position = uint64_t(chm->content_offset) + section_offset + entry.offset;
    uint32_t length = entry.length;
    if (position > chm->file_size || length > chm->file_size - position) {
        if (!keep_short) {
            return CHM_LOST_PAST_FILE_END;
        }
        length = position < chm->file_size ? uint32_t(chm->file_size - position) : 0;
        out->cut = true;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
    if (bytes == nullptr) {
        return CHM_LOST_NO_MEMORY;
    }
    size_t got = 0;
    if (length > 0 && std::fseek(chm->file, long(position), SEEK_SET) == 0) {
        got = std::fread(bytes.get(), 1, length, chm->file);
    }
    if (got != length) {
        if (!keep_short) {
            return CHM_LOST_PAST_FILE_END;
        }
        length = uint32_t(got);  // the block stays larger than `length`; only `length` bytes count
        out->cut = true;
    }
    out->data = std::move(bytes);
    out->length = length;
    return CHM_DELIVERED;
}
