// Reads through the library's handle: stored bytes straight from the file, bytes of a section
// decoded whole straight from it, and bytes of a section read by intervals from the handle's cache,
// or decoded by a decoder the read takes from the handle and cached, as far as the cap allows.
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

uint64_t chmtree_cap(const chmtree_file* file) {
    return file->options.max_memory != 0 ? file->options.max_memory : uint64_t(256) << 20;
}

// Interval k of `iv`, from the cache or decoded (and cached where the cap has room for it).
std::shared_ptr<const ChmtreeCached> chmtree_interval(chmtree_file* file, const ChmIntervals& iv, uint32_t k,
                                                      ChmtreeBorrowed& borrowed) {
    const chmtree_file::CacheKey key{&iv, k};
    {
        std::lock_guard<std::mutex> lock(file->cache_lock);
        const auto found = file->cache.find(key);
        if (found != file->cache.end()) {
            file->recent.splice(file->recent.begin(), file->recent, found->second);
            return found->second->second;
        }
    }
    auto decoded = std::make_shared<ChmtreeCached>();
    const uint8_t* bytes = nullptr;
    decoded->loss = chm_interval_bytes(iv, *borrowed.reader, k, &bytes);
    if (decoded->loss == CHM_DELIVERED) {
        const uint64_t start = uint64_t(k) << iv.window_bits;
        const size_t size = size_t(std::min<uint64_t>(uint64_t(1) << iv.window_bits, iv.output_length - start));
        decoded->bytes.assign(bytes, bytes + size);
    }
    if (decoded->loss == CHM_LOST_NO_MEMORY) return decoded;  // not the interval's: not kept
    const uint64_t cost = decoded->bytes.size() + sizeof(ChmtreeCached) + 64;
    std::lock_guard<std::mutex> lock(file->cache_lock);
    if (cost > chmtree_cap(file) || file->cache.count(key) != 0) return decoded;
    while (file->cached + cost > chmtree_cap(file) && !file->recent.empty()) {
        const auto& oldest = file->recent.back();
        file->cached -= oldest.second->bytes.size() + sizeof(ChmtreeCached) + 64;
        file->cache.erase(oldest.first);
        file->recent.pop_back();
    }
    file->recent.emplace_front(key, decoded);
    file->cache.emplace(key, file->recent.begin());
    file->cached += cost;
    return decoded;
}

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
        const std::shared_ptr<const ChmtreeCached> interval = chmtree_interval(file, iv, k, borrowed);
        if (interval->loss != CHM_DELIVERED) {
            return interval->loss == CHM_LOST_NO_MEMORY ? CHM_LOST_NO_MEMORY
                                                        : chm_interval_object_loss(iv, place.offset, uint32_t(length));
        }
        const uint64_t start = uint64_t(k) << iv.window_bits;
        const uint64_t piece_end = std::min(end, start + interval->bytes.size());
        std::memcpy(out + (at - place.offset), interval->bytes.data() + (at - start), size_t(piece_end - at));
        at = piece_end;
    }
    return CHM_DELIVERED;
}
