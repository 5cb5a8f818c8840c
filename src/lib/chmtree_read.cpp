// Reads through the library's handle: stored bytes straight from the file, bytes of a section
// decoded whole straight from it, and bytes of a section read by intervals through the handle's
// cache (the store), with an interval decoder the read takes from the handle.
#include <cstring>
#include <new>

#include "chm/chm_retrieve.h"
#include "lib/chmtree_handle.h"

namespace {

// An interval decoder from the handle's, or a new one; given back when the read is done.
struct ChmtreeBorrowed {
    chmtree_file* file;
    std::unique_ptr<ChmIntervalDecoder> decoder;

    explicit ChmtreeBorrowed(chmtree_file* f) : file(f) {
        {
            std::lock_guard<std::mutex> lock(file->decoders_lock);
            if (!file->decoders.empty()) {
                decoder = std::move(file->decoders.back());
                file->decoders.pop_back();
            }
        }
        if (decoder == nullptr) decoder = std::make_unique<ChmIntervalDecoder>();
    }
    ~ChmtreeBorrowed() {
        std::lock_guard<std::mutex> lock(file->decoders_lock);
        try {
            file->decoders.push_back(std::move(decoder));
        } catch (const std::bad_alloc&) {
            // Not kept: the next read makes another.
        }
    }
};

}  // namespace

ChmLoss chmtree_read_part(chmtree_file* file, const ChmDirEntry& entry, uint64_t offset, size_t length, uint8_t* out) {
    ChmObjectPlace place;
    const ChmLoss loss = chm_locate_part_of(file->chm, entry, offset, length, &place);
    if (loss != CHM_DELIVERED) return loss;
    if (place.intervals == nullptr) return chm_read_place(file->chm, place, out);
    const ChmIntervals& iv = *place.intervals;
    const ChmIntervalStore store = chm_interval_cache_store(file->cache);
    ChmtreeBorrowed borrowed(file);
    ChmHeldInterval held;  // the interval whose bytes are being copied
    // Inside a compressed section, whose length is 32-bit: so is the part's.
    return chm_interval_pieces(
        iv, place.offset, uint32_t(place.length),
        [&](uint32_t k, const uint8_t** bytes) {
            const ChmLoss got = chm_interval_read(iv, store, *borrowed.decoder, k, &held);
            *bytes = held != nullptr ? held->bytes() : nullptr;
            return got;
        },
        [out](const uint8_t* bytes, size_t size, size_t done) {
            std::memcpy(out + done, bytes, size);
            return true;
        });
}
