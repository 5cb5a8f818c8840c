// The library's store of decoded intervals (chm_interval_decoder.h): an LRU cache shared by
// readers on any number of threads, within a cap.
//
// - Intervals of any sections, the most recently used first, held within `cap` bytes
//   (chm_interval_cost).
// - Every interval's verdict is kept too, one byte each, so that an interval read again after
//   the cap put it out is decoded alone, and a lost one not at all.
// - A window is written again only after every read of it has ended: an interval the cache
//   decoded gives its window back in its shared pointer's deleter, which runs when the last of
//   its holders (the cache, readers) lets go of it; the release of the last reference orders that
//   after every read through any of them. The window then joins `windows` where the cap has room.
//
// Threads: any number of threads may use one cache at once; `lock` guards every field.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lzxc/chm_interval_decoder.h"

// chm_interval_cost() returns what a cache counts an interval as: its window, and the record.
inline uint64_t chm_interval_cost(const ChmDecodedInterval& decoded) {
    return (decoded.window != nullptr ? decoded.window.get_deleter().size : 0) + sizeof decoded + 64;
}

struct ChmIntervalCache {
    using Key = std::pair<const ChmIntervals*, uint32_t>;
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<const void*>()(key.first) ^ (size_t(key.second) * size_t(0x9E3779B97F4A7C15ull));
        }
    };
    uint64_t cap = 0;
    std::mutex lock;
    std::list<std::pair<Key, std::shared_ptr<ChmDecodedInterval>>> recent;
    std::unordered_map<Key, decltype(recent)::iterator, KeyHash> index;
    uint64_t held = 0;
    // Each section's verdicts: 0 while not known, else the loss + 1.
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

// chm_interval_cache_store() returns the store that keeps intervals in `cache`.
ChmIntervalStore chm_interval_cache_store(ChmIntervalCache& cache);

// chm_interval_free_window() returns a window for an interval of 2^window_bits about to be
// decoded and kept: a free one, or, where the cache has no room for one more, the oldest
// intervals go, and the window of the first of them no reader holds is handed on instead of a
// new one being made. Null where none is free: the caller makes its own.
ChmWindowBuffer chm_interval_free_window(ChmIntervalCache& cache, uint32_t window_bits);
