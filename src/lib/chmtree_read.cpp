// Reads through the library's handle: stored bytes straight from the file, bytes of a section
// decoded whole straight from it, and bytes of a section read by intervals from the handle's cache,
// where each interval decoded by a decoder the read takes from the handle is kept as far as the
// cap allows.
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
    const ChmLoss loss = chm_locate_part_of(file->chm, entry, offset, length, &place);
    if (loss != CHM_DELIVERED) return loss;
    if (place.intervals == nullptr) return chm_read_place(file->chm, place, out);
    const ChmIntervals& iv = *place.intervals;
    ChmtreeBorrowed borrowed(file);
    std::shared_ptr<const ChmIntervalOwn> held;  // the interval whose bytes are being copied
    // Inside a compressed section, whose length is 32-bit: so is the part's.
    return chm_interval_pieces(
        iv, place.offset, uint32_t(place.length),
        [&](uint32_t k, const uint8_t** bytes) {
            const ChmLoss got = chm_interval_bytes_cached(iv, file->cache, *borrowed.reader, k, &held);
            *bytes = held != nullptr ? held->bytes() : nullptr;
            return got;
        },
        [out](const uint8_t* bytes, size_t size, size_t done) {
            std::memcpy(out + done, bytes, size);
            return true;
        });
}
