// The library's cache of decoded intervals (chm_interval_cache.h).
#include "lzxc/chm_interval_cache.h"

#include <iterator>
#include <new>

namespace {

using Key = ChmIntervalCache::Key;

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
    void operator()(ChmDecodedInterval* decoded) const {
        ChmWindowBuffer window = std::move(decoded->window);
        delete decoded;
        if (window != nullptr) chm_interval_take_back(*cache, std::move(window));
    }
};

using ChmIntervalList = decltype(ChmIntervalCache::recent);

// Takes the oldest interval out of the cache (which holds one, under its lock) into `out`, which
// lets go of it once the lock is released: where no reader holds it, its window comes back then.
void chm_interval_put_out(ChmIntervalCache& cache, ChmIntervalList& out) {
    const auto oldest = std::prev(cache.recent.end());
    cache.held -= chm_interval_cost(*oldest->second);
    cache.index.erase(oldest->first);
    out.splice(out.end(), cache.recent, oldest);
}

// ---------------------------------------------------------------------------------------------
// The store's functions
// ---------------------------------------------------------------------------------------------

ChmHeldInterval chm_cache_held(void* context, const ChmIntervals& iv, uint32_t k) {
    ChmIntervalCache& cache = *static_cast<ChmIntervalCache*>(context);
    std::lock_guard<std::mutex> lock(cache.lock);
    const auto found = cache.index.find({&iv, k});
    if (found == cache.index.end()) return nullptr;
    cache.recent.splice(cache.recent.begin(), cache.recent, found->second);
    return found->second->second;
}

// An interval kept within the cap, unless it alone is more than the cap; the holder gives its
// window back to the cache when the last holder lets go. Room is made from the free windows first
// (they hold nothing), then from the oldest intervals; where even that is not enough, the interval
// is not kept.
ChmHeldInterval chm_cache_keep(void* context, ChmDecodedInterval&& decoded) {
    ChmIntervalCache& cache = *static_cast<ChmIntervalCache*>(context);
    const Key key{decoded.of, decoded.index};
    // Where the shared pointer cannot be made, the deleter gives the window back at once.
    std::shared_ptr<ChmDecodedInterval> kept(new ChmDecodedInterval(std::move(decoded)), ChmIntervalGiveBack{&cache});
    const uint64_t cost = chm_interval_cost(*kept);
    ChmIntervalList put_out;  // let go of after the lock, as their deleters take it
    std::lock_guard<std::mutex> lock(cache.lock);
    if (cost > cache.cap || cache.index.count(key) != 0) return kept;
    while (cache.held + cost > cache.cap) {
        if (!cache.windows.empty()) {
            cache.held -= cache.windows.back().get_deleter().size;
            cache.windows.pop_back();
        } else if (!cache.recent.empty()) {
            chm_interval_put_out(cache, put_out);
        } else {
            return kept;
        }
    }
    cache.recent.emplace_front(key, kept);
    cache.index.emplace(key, cache.recent.begin());
    cache.held += cost;
    return kept;
}

ChmWindowBuffer chm_cache_window(void* context, uint32_t window_bits) {
    ChmWindowBuffer window = chm_interval_free_window(*static_cast<ChmIntervalCache*>(context), window_bits);
    return window != nullptr ? std::move(window) : chm_window_buffer(window_bits);
}

void chm_cache_give_back(void* context, ChmWindowBuffer window) {
    chm_interval_take_back(*static_cast<ChmIntervalCache*>(context), std::move(window));
}

int chm_cache_verdict(void* context, const ChmIntervals& iv, uint32_t k) {
    ChmIntervalCache& cache = *static_cast<ChmIntervalCache*>(context);
    std::lock_guard<std::mutex> lock(cache.lock);
    const auto found = cache.verdicts.find(&iv);
    return found != cache.verdicts.end() ? int(found->second[k]) - 1 : -1;
}

void chm_cache_note_verdict(void* context, const ChmIntervals& iv, uint32_t k, ChmLoss verdict) {
    ChmIntervalCache& cache = *static_cast<ChmIntervalCache*>(context);
    std::lock_guard<std::mutex> lock(cache.lock);
    std::vector<uint8_t>& verdicts = cache.verdicts[&iv];
    verdicts.resize(iv.starts.size());
    verdicts[k] = uint8_t(verdict + 1);
}

}  // namespace

ChmIntervalStore chm_interval_cache_store(ChmIntervalCache& cache) {
    ChmIntervalStore store;
    store.context = &cache;
    store.held = chm_cache_held;
    store.keep = chm_cache_keep;
    store.window = chm_cache_window;
    store.give_back = chm_cache_give_back;
    store.verdict = chm_cache_verdict;
    store.note_verdict = chm_cache_note_verdict;
    return store;
}

ChmWindowBuffer chm_interval_free_window(ChmIntervalCache& cache, uint32_t window_bits) {
    // Windows are made this many at a time while the cap has room for them all.
    constexpr size_t batch = 16;
    const uint64_t cost = uint64_t(lzx_window_buffer_size(window_bits)) + 4096 + sizeof(ChmDecodedInterval) + 64;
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
