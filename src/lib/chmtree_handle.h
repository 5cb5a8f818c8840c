// The library's handle: the open container and what reads of it on several threads share, the
// readers they take in turn (a decoder and a pair of windows each), a cache of decoded reset
// intervals bounded by the caller's cap, and the facts and indexes made once when first asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_system.h"
#include "lzxc/chm_interval_cache.h"
#include "lzxc/chm_interval_decoder.h"
#include "lzxc/chm_interval_pass.h"
#include "chmtree.h"

// What a read decodes with: an interval decoder, and its own pair of windows for intervals that
// follow the one it read last (the pass in front of the handle's cache).
struct ChmtreeReader {
    ChmIntervalDecoder decoder;
    ChmIntervalPass pass;
    std::thread::id thread;                // the thread that used it last
    const ChmIntervals* last_of = nullptr; // the section of the interval it read last, and which
    uint32_t last = 0;
    uint32_t recent = ~uint32_t(0);        // whether each of its last 32 intervals was near the ones
                                           // before (a new reader counts as a pass)
};

struct chmtree_file {
    ChmFile* chm = nullptr;
    chmtree_options options{};

    // Readers: a read takes one (the one its thread used last, else the one given back last) and
    // gives it back.
    std::mutex readers_lock;
    std::vector<std::unique_ptr<ChmtreeReader>> readers;

    // Intervals decoded by their own checks, within options.max_memory.
    ChmIntervalCache cache;

    // The help file's facts, and the entries in the order of their names in lower case, made when
    // first asked for.
    std::once_flag info_once;
    ChmSystemInfo info;
    std::once_flag folded_once;
    std::vector<uint32_t> folded;

    // The last component of the path chmtree_open_path opened, by which links (ms-its:NAME::/x)
    // may name this file; "" for the other ways of opening.
    std::string opened_as;
    // What of a file cut short is missing (CHMTREE_CUT_ bits), found when first asked for.
    std::once_flag cut_once;
    uint32_t cut_short = 0;

    ~chmtree_file() { chm_closefile(chm); }
};

// Reads `length` bytes at `offset` of entry `entry`'s object into `out` (the caller has checked
// the range and the entry): CHM_DELIVERED or the loss.
ChmLoss chmtree_read_part(chmtree_file* file, const ChmDirEntry& entry, uint64_t offset, size_t length, uint8_t* out);
