// Reads through the library's handle: stored bytes straight from the file, bytes of a section
// decoded whole straight from it, and bytes of a section read by intervals from the handle's cache,
// where each interval decoded by a decoder the read takes from the handle is kept as far as the
// cap allows.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/chmtree_handle.h"

namespace {

// A decoder from the handle's, or a new one; given back when the read is done.
struct ChmtreeBorrowed {
    chmtree_file* file;
    std::unique_ptr<ChmIntervalReader> reader;

    explicit ChmtreeBorrowed(chmtree_file* f) : file(f) {
        {
            std::lock_guard<std::mutex> lock(file->readers_lock);
            if (!file->readers.empty()) {
                reader = std::move(file->readers.back());
                file->readers.pop_back();
            }
        }
        if (reader == nullptr) reader = std::make_unique<ChmIntervalReader>();
    }
    ~ChmtreeBorrowed() {
        std::lock_guard<std::mutex> lock(file->readers_lock);
        try {
            file->readers.push_back(std::move(reader));
        } catch (const std::bad_alloc&) {
            // Not kept: the next read makes another.
        }
    }
};

}  // namespace

ChmLoss chmtree_read_part(chmtree_file* file, const DirEntry& entry, uint64_t offset, size_t length, uint8_t* out) {
    ChmObjectPlace place;
    const ChmLoss loss = chm_locate_part_of(file->chm, entry, uint32_t(offset), uint32_t(length), &place);
    if (loss != CHM_DELIVERED) return loss;
    if (place.bytes != nullptr) {
        std::memcpy(out, place.bytes, length);
        return CHM_DELIVERED;
    }
    if (place.intervals == nullptr) {
        return chm_read_file(file->chm, place.position, out, length) == length ? CHM_DELIVERED : CHM_LOST_PAST_FILE_END;
    }
    const ChmIntervals& iv = *place.intervals;
    ChmtreeBorrowed borrowed(file);
    const uint64_t end = uint64_t(place.offset) + length;
    for (uint64_t at = place.offset; at < end;) {
        const uint32_t k = uint32_t(at >> iv.window_bits);
        std::shared_ptr<const ChmIntervalOwn> interval;
        const ChmLoss loss = chm_interval_bytes_cached(iv, file->cache, *borrowed.reader, k, &interval);
        if (loss != CHM_DELIVERED) {
            return loss == CHM_LOST_NO_MEMORY ? loss : chm_interval_object_loss(iv, place.offset, uint32_t(length));
        }
        const uint64_t start = uint64_t(k) << iv.window_bits;
        const uint64_t piece_end = std::min(end, start + interval->size);
        std::memcpy(out + (at - place.offset), interval->bytes() + (at - start), size_t(piece_end - at));
        at = piece_end;
    }
    return CHM_DELIVERED;
}
