// The library's handle: the open container and what reads of it on several threads share, the
// decoders they take in turn, a cache of decoded reset intervals bounded by the caller's cap, and
// the facts and indexes made once when first asked for.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_interval.h"
#include "chmtree.h"

// One decoded interval in the cache: its outcome, and its bytes when sound.
struct ChmtreeCached {
    ChmLoss loss = CHM_DELIVERED;
    std::vector<uint8_t> bytes;
};

struct chmtree_file {
    ChmFile* chm = nullptr;
    chmtree_options options{};

    // Decoders for reads: a read takes one (the one given back last, which holds the intervals
    // that thread read last) and gives it back.
    std::mutex readers_lock;
    std::vector<std::unique_ptr<ChmIntervalReader>> readers;

    // Decoded intervals by section and number, the most recently used first; `cached` bytes in
    // all, at most options.max_memory.
    std::mutex cache_lock;
    using CacheKey = std::pair<const ChmIntervals*, uint32_t>;
    struct CacheKeyHash {
        size_t operator()(const CacheKey& key) const {
            return std::hash<const void*>()(key.first) ^ (std::hash<uint32_t>()(key.second) * 0x9E3779B97F4A7C15ull);
        }
    };
    std::list<std::pair<CacheKey, std::shared_ptr<const ChmtreeCached>>> recent;
    std::unordered_map<CacheKey, decltype(recent)::iterator, CacheKeyHash> cache;
    uint64_t cached = 0;

    // The help file's facts, and the entries in the order of their names in lower case, made when
    // first asked for.
    std::once_flag info_once;
    ChmSystemInfo info;
    std::once_flag folded_once;
    std::vector<uint32_t> folded;

    ~chmtree_file() { chm_closefile(chm); }
};

// Reads `length` bytes at `offset` of entry `entry`'s object into `out` (the caller has checked
// the range and the entry): CHM_DELIVERED or the loss.
ChmLoss chmtree_read_part(chmtree_file* file, const DirEntry& entry, uint64_t offset, size_t length, uint8_t* out);
