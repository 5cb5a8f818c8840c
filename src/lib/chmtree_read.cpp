// Reads through the library's handle: stored bytes straight from the file, bytes of a section
// decoded whole straight from it, and bytes of a section read by intervals with a reader the read
// takes from the handle: its own windows (chm_interval_pass.h) in front of the handle's cache, so
// that reads in section order, or in the directory's (near it), decode each interval about once in
// a few MiB, and reads elsewhere keep what they decode again in the cache.
#include <cstring>
#include <new>
#include <thread>

#include "chm/chm_retrieve.h"
#include "lib/chmtree_handle.h"

namespace {

unsigned chm_popcount(uint32_t bits) {
    unsigned count = 0;
    for (; bits != 0; bits &= bits - 1) ++count;
    return count;
}

// A reader from the handle's (the one this thread gave back last, else the one given back last),
// or a new one; given back when the read is done.
struct ChmtreeBorrowed {
    chmtree_file* file;
    std::unique_ptr<ChmtreeReader> reader;

    explicit ChmtreeBorrowed(chmtree_file* f) : file(f) {
        const std::thread::id self = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(file->readers_lock);
            std::vector<std::unique_ptr<ChmtreeReader>>& readers = file->readers;
            if (!readers.empty()) {
                size_t at = readers.size() - 1;
                for (size_t i = 0; i < readers.size(); ++i) {
                    if (readers[i]->thread == self) at = i;
                }
                reader = std::move(readers[at]);
                readers.erase(readers.begin() + ptrdiff_t(at));
            }
        }
        if (reader == nullptr) {
            reader = std::make_unique<ChmtreeReader>();
            reader->pass.shared = &file->cache;
        }
        reader->thread = self;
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

ChmLoss chmtree_read_part(chmtree_file* file, const ChmDirEntry& entry, uint64_t offset, size_t length, uint8_t* out) {
    ChmObjectPlace place;
    const ChmLoss loss = chm_locate_part_of(file->chm, entry, offset, length, &place);
    if (loss != CHM_DELIVERED) return loss;
    if (place.intervals == nullptr) return chm_read_place(file->chm, place, out);
    const ChmIntervals& iv = *place.intervals;
    const ChmIntervalStore shared = chm_interval_cache_store(file->cache);
    ChmtreeBorrowed borrowed(file);
    ChmtreeReader& reader = *borrowed.reader;
    const ChmIntervalStore own = chm_interval_pass_store(reader.pass);
    ChmHeldInterval held;  // the interval whose bytes are being copied
    // Inside a compressed section, whose length is 32-bit: so is the part's.
    return chm_interval_pieces(
        iv, place.offset, uint32_t(place.length),
        [&](uint32_t k, const uint8_t** bytes) {
            // The reader's own windows take an interval near the ones it read last (the same, the
            // next, one it still holds or the one after such) and its first of a section; while
            // most of its reads are near (a pass, in section order or the directory's), also one
            // never decoded before. The handle's cache takes the rest: intervals found again
            // elsewhere, or read in no order, which is what a cache is for.
            const bool near = chm_interval_pass_holds(reader.pass, iv, k) ||
                              (k > 0 && chm_interval_pass_holds(reader.pass, iv, k - 1)) ||
                              reader.last_of != &iv || k - reader.last <= 1;
            reader.last_of = &iv;
            reader.last = k;
            reader.recent = (reader.recent << 1) | uint32_t(near);
            const bool in_pass = chm_popcount(reader.recent) >= 16;
            const bool own_store = near || (in_pass && shared.verdict(shared.context, iv, k) < 0);
            const ChmLoss got = chm_interval_read(iv, own_store ? own : shared, reader.decoder, k, &held);
            *bytes = held != nullptr ? held->bytes() : nullptr;
            return got;
        },
        [out](const uint8_t* bytes, size_t size, size_t done) {
            std::memcpy(out + done, bytes, size);
            return true;
        });
}
