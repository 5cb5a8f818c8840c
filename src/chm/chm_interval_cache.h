// Decoded reset intervals kept for readers on any number of threads, within a cap.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chm/chm_interval.h"

// What a cache counts an interval as: its window, and the record.
inline uint64_t chm_interval_cost(const ChmIntervalOwn& own) {
    return (own.buffer != nullptr ? own.buffer.get_deleter().size : 0) + sizeof own + 64;
}

// Intervals decoded by their own checks, of any sections, the most recently used first, held
// within `cap` bytes (chm_interval_cost), and shared by readers on any number of threads. What
// every check made of an interval is kept too, one byte each, so that an interval read again
// after the cap put it out is decoded alone, and a lost one not at all.
//
// A window is written again only after every read of it has ended: an interval the cache decoded
// gives its window back when the last of its holders (the cache, readers) lets go of it, in the
// shared pointer's deleter, which the release of the last reference orders after every read
// through any of them. The window then joins `windows` where the cap has room for it.
struct ChmIntervalCache {
    using Key = std::pair<const ChmIntervals*, uint32_t>;
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<const void*>()(key.first) ^ (size_t(key.second) * size_t(0x9E3779B97F4A7C15ull));
        }
    };
    uint64_t cap = 0;
    std::mutex lock;
    std::list<std::pair<Key, std::shared_ptr<ChmIntervalOwn>>> recent;
    std::unordered_map<Key, decltype(recent)::iterator, KeyHash> index;
    uint64_t held = 0;
    // Each section's intervals' outcomes by all their checks: 0 while not known, else the loss + 1.
    std::unordered_map<const ChmIntervals*, std::vector<uint8_t>> verdicts;
    // Windows free for intervals yet to be decoded, all for one window size, counted in `held`:
    // made ahead, or given back by intervals no one holds any more.
    std::vector<ChmWindowBuffer> windows;

    ChmIntervalCache() = default;
    ChmIntervalCache(const ChmIntervalCache&) = delete;
    ChmIntervalCache& operator=(const ChmIntervalCache&) = delete;
    // Lets go of every interval while the rest is still there for their deleters; none may be held
    // elsewhere by then.
    ~ChmIntervalCache();
};

// Interval k of `iv` from the cache, or null; and an interval kept there (the oldest going where
// the cap needs room), unless it alone is more than the cap.
std::shared_ptr<const ChmIntervalOwn> chm_interval_cached(ChmIntervalCache& cache, const ChmIntervals* iv, uint32_t k);
void chm_interval_keep(ChmIntervalCache& cache, const ChmIntervals* iv, uint32_t k, std::shared_ptr<ChmIntervalOwn> own);

// A window for an interval of 2^window_bits about to be decoded and kept: a free one, or, where the
// cache has no room for one more, the oldest intervals go, and the window of the first of them no
// reader holds is handed on instead of a new one being made (null when none is free).
ChmWindowBuffer chm_interval_free_window(ChmIntervalCache& cache, uint32_t window_bits);

// Interval k of `iv` by all its checks, as chm_interval_bytes judges it, with every interval's own
// decode taken from `cache` or made with `reader` and kept in the cache: each interval is decoded
// once while the cache holds it. CHM_DELIVERED with *out holding the bytes, or the loss and *out
// null.
ChmLoss chm_interval_bytes_cached(const ChmIntervals& iv, ChmIntervalCache& cache, ChmIntervalReader& reader,
                                  uint32_t k, std::shared_ptr<const ChmIntervalOwn>* out);
