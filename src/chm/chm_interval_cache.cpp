// Decoded intervals kept for readers on any thread (see chm_interval_cache.h).
#include "chm/chm_interval_cache.h"

#include <iterator>
#include <new>

namespace {

// A window no one reads any more, among the cache's free windows where the cap has room for it and
// they are for its size; else it is let go of (after the lock).
void chm_interval_take_back(ChmIntervalCache& cache, ChmWindowBuffer window) {
    const size_t size = window.get_deleter().size;
    std::lock_guard<std::mutex> lock(cache.lock);
    if (cache.held + size > cache.cap ||
        (!cache.windows.empty() && cache.windows.back().get_deleter().bits != window.get_deleter().bits)) {
        return;
    }
    try {
        cache.windows.push_back(std::move(window));
    } catch (const std::bad_alloc&) {
        return;  // not kept: `window` still holds it
    }
    cache.held += size;
}

// The deleter of every interval the cache decoded, run when its last holder lets go of it.
struct ChmIntervalGiveBack {
    ChmIntervalCache* cache;
    void operator()(ChmIntervalOwn* own) const {
        ChmWindowBuffer window = std::move(own->buffer);
        delete own;
        if (window != nullptr) chm_interval_take_back(*cache, std::move(window));
    }
};

// Interval k decoded by its own checks as chm_interval_decode_own does, in a window the cache
// hands on where it has one free, and its window given back to the cache when no one holds it.
std::shared_ptr<ChmIntervalOwn> chm_interval_decode_own_into(const ChmIntervals& iv, ChmIntervalCache& cache,
                                                             ChmIntervalReader& reader, uint32_t k,
                                                             const ChmIntervalOwn* before, bool* needs_history) {
    ChmIntervalSlot& slot = reader.slots[reader.current];
    if (slot.buffer == nullptr || slot.buffer_bits != iv.window_bits) {
        if (ChmWindowBuffer freed = chm_interval_free_window(cache, iv.window_bits)) {
            slot.buffer = std::move(freed);
            slot.buffer_bits = iv.window_bits;
        }
    }
    std::shared_ptr<ChmIntervalOwn> decoded = chm_interval_decode_own(iv, reader, k, before, needs_history);
    if (decoded->buffer == nullptr) return decoded;
    // Where the shared pointer cannot be made, the deleter gives the window back at once.
    return std::shared_ptr<ChmIntervalOwn>(new ChmIntervalOwn(std::move(*decoded)), ChmIntervalGiveBack{&cache});
}

// Interval k decoded by its own checks, from the cache, or decoded and kept there; null where
// there was no memory for it.
std::shared_ptr<const ChmIntervalOwn> chm_interval_own_cached(const ChmIntervals& iv, ChmIntervalCache& cache,
                                                              ChmIntervalReader& reader, uint32_t k) {
    if (std::shared_ptr<const ChmIntervalOwn> found = chm_interval_cached(cache, &iv, k)) return found;
    bool needs_history = false;
    std::shared_ptr<const ChmIntervalOwn> before = k > 0 ? chm_interval_cached(cache, &iv, k - 1) : nullptr;
    std::shared_ptr<ChmIntervalOwn> own = chm_interval_decode_own_into(iv, cache, reader, k, before.get(), &needs_history);
    if (needs_history && before == nullptr) {
        // Its matches read the interval before, which the cache does not hold: back to the first
        // interval that stands on its own (or follows one the cache holds), then forward, each
        // decoded with the one before in the window.
        uint32_t first = k - 1;
        for (;;) {
            before = first > 0 ? chm_interval_cached(cache, &iv, first - 1) : nullptr;
            own = chm_interval_decode_own_into(iv, cache, reader, first, before.get(), &needs_history);
            if (!needs_history || before != nullptr) break;
            --first;
        }
        for (uint32_t at = first; at <= k; ++at) {
            if (at > first) own = chm_interval_decode_own_into(iv, cache, reader, at, before.get(), &needs_history);
            if (own->loss == CHM_LOST_NO_MEMORY) return nullptr;
            if (at < k) chm_interval_keep(cache, &iv, at, own);
            before = own;
        }
    }
    if (own->loss == CHM_LOST_NO_MEMORY) return nullptr;
    chm_interval_keep(cache, &iv, k, own);
    return own;
}

// Interval k's outcome as the cache has it: -1 while not known.
int chm_interval_verdict(ChmIntervalCache& cache, const ChmIntervals& iv, uint32_t k) {
    std::lock_guard<std::mutex> lock(cache.lock);
    const auto found = cache.verdicts.find(&iv);
    return found != cache.verdicts.end() ? int(found->second[k]) - 1 : -1;
}

void chm_interval_note_verdict(ChmIntervalCache& cache, const ChmIntervals& iv, uint32_t k, ChmLoss loss) {
    // Want of memory is no fact of the interval: it is tried again.
    if (loss == CHM_LOST_NO_MEMORY) return;
    std::lock_guard<std::mutex> lock(cache.lock);
    std::vector<uint8_t>& verdicts = cache.verdicts[&iv];
    verdicts.resize(iv.starts.size());
    verdicts[k] = uint8_t(loss + 1);
}

using ChmIntervalList = decltype(ChmIntervalCache::recent);

// Takes the oldest interval out of the cache (which holds one, under its lock) into `out`, which
// lets go of it once the lock is released: where no reader holds it, its window comes back then.
void chm_interval_put_out(ChmIntervalCache& cache, ChmIntervalList& out) {
    const auto oldest = std::prev(cache.recent.end());
    cache.held -= chm_interval_cost(*oldest->second);
    cache.index.erase(oldest->first);
    out.splice(out.end(), cache.recent, oldest);
}

}  // namespace

ChmLoss chm_interval_bytes_cached(const ChmIntervals& iv, ChmIntervalCache& cache, ChmIntervalReader& reader,
                                  uint32_t k, std::shared_ptr<const ChmIntervalOwn>* out) {
    out->reset();
    try {
        const int known = chm_interval_verdict(cache, iv, k);
        if (known > int(CHM_DELIVERED)) return ChmLoss(known);
        std::shared_ptr<const ChmIntervalOwn> own = chm_interval_own_cached(iv, cache, reader, k);
        if (own == nullptr) return CHM_LOST_NO_MEMORY;
        if (known == int(CHM_DELIVERED) && own->loss == CHM_DELIVERED) {
            *out = std::move(own);
            return CHM_DELIVERED;
        }
        ChmLoss next_own = CHM_DELIVERED;
        if (own->loss == CHM_DELIVERED && k + 1 < iv.starts.size()) {
            const std::shared_ptr<const ChmIntervalOwn> next = chm_interval_own_cached(iv, cache, reader, k + 1);
            next_own = next != nullptr ? next->loss : CHM_LOST_NO_MEMORY;
        }
        const ChmLoss sound = chm_interval_judgement(iv, reader, k, own->loss, own->ends_stored, next_own,
                                                     reader.slots[reader.current ^ 1]);
        chm_interval_note_verdict(cache, iv, k, sound);
        if (sound == CHM_DELIVERED) *out = std::move(own);
        return sound;
    } catch (const std::bad_alloc&) {
        return CHM_LOST_NO_MEMORY;
    }
}

std::shared_ptr<const ChmIntervalOwn> chm_interval_cached(ChmIntervalCache& cache, const ChmIntervals* iv, uint32_t k) {
    std::lock_guard<std::mutex> lock(cache.lock);
    const auto found = cache.index.find({iv, k});
    if (found == cache.index.end()) return nullptr;
    cache.recent.splice(cache.recent.begin(), cache.recent, found->second);
    return found->second->second;
}

void chm_interval_keep(ChmIntervalCache& cache, const ChmIntervals* iv, uint32_t k, std::shared_ptr<ChmIntervalOwn> own) {
    const uint64_t cost = chm_interval_cost(*own);
    ChmIntervalList put_out;  // let go of after the lock, as their deleters take it
    std::lock_guard<std::mutex> lock(cache.lock);
    if (cost > cache.cap || cache.index.count({iv, k}) != 0) return;
    // Room is made from the free windows first (they hold nothing), then from the oldest intervals;
    // where even that is not enough, the interval is not kept.
    while (cache.held + cost > cache.cap) {
        if (!cache.windows.empty()) {
            cache.held -= cache.windows.back().get_deleter().size;
            cache.windows.pop_back();
        } else if (!cache.recent.empty()) {
            chm_interval_put_out(cache, put_out);
        } else {
            return;
        }
    }
    cache.recent.emplace_front(ChmIntervalCache::Key{iv, k}, std::move(own));
    cache.index.emplace(cache.recent.front().first, cache.recent.begin());
    cache.held += cost;
}

ChmWindowBuffer chm_interval_free_window(ChmIntervalCache& cache, uint32_t window_bits) {
    // Windows are made this many at a time while the cap has room for them all.
    constexpr size_t batch = 16;
    const uint64_t cost = uint64_t(lzx_window_buffer_size(window_bits)) + 4096 + sizeof(ChmIntervalOwn) + 64;
    for (;;) {
        ChmIntervalList put_out;
        std::unique_lock<std::mutex> lock(cache.lock);
        const auto take = [&cache]() {
            ChmWindowBuffer window = std::move(cache.windows.back());
            cache.windows.pop_back();
            cache.held -= window.get_deleter().size;
            return window;
        };
        if (!cache.windows.empty() && cache.windows.back().get_deleter().bits == window_bits) return take();
        // Made ahead for another section's windows, or given back by its intervals: given up.
        while (!cache.windows.empty()) take();
        if (cache.held + batch * cost <= cache.cap) {
            try {
                chm_window_buffers(window_bits, batch, &cache.windows);
            } catch (const std::bad_alloc&) {
                // None made: the reader makes its own.
            }
            for (const ChmWindowBuffer& window : cache.windows) cache.held += window.get_deleter().size;
            if (!cache.windows.empty()) return take();
        }
        if (cache.held + cost <= cache.cap || cache.recent.empty()) return nullptr;
        // The oldest interval goes; where no reader holds it, its window is among the free ones
        // once it has been let go of, outside the lock.
        chm_interval_put_out(cache, put_out);
        lock.unlock();
        put_out.clear();
    }
}

ChmIntervalCache::~ChmIntervalCache() {
    cap = 0;  // their windows are freed rather than kept
    index.clear();
    recent.clear();
}
