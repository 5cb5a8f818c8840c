// The store of one reader going through a section (chm_interval_decoder.h): the reader's own
// windows, a few MiB of the intervals it decoded last, in front of the cache that every reader of
// the handle shares (chm_interval_cache.h).
//
// - An interval held in either is taken from it; any other is decoded into the reader's own
//   windows, and the shared cache is left alone: a pass over many intervals decodes each once, in
//   windows that are used over and over whatever the cache's cap, and maps no window under the
//   cache's lock. A read that goes back a few intervals, as reads in the directory's order do,
//   finds them still there.
// - A window is made only where none is free and fewer than CHM_INTERVAL_PASS_MEMORY bytes of
//   them are held (two at least); past that, the interval used longest ago gives its window up.
// - Verdicts are its own, else the shared cache's; each found is told to both, so that a later
//   read of an interval is answered at once through either store, and so that the library's read
//   can tell an interval decoded before from one never decoded.
// - What it hands out from its own windows is valid until its next call, as the extraction's pair
//   of windows (chm_interval_pair.h) is; what it hands out from the shared cache, while the holder
//   lives.
//
// Threads: a pass belongs to one thread at a time; the shared cache follows its own rule.
#pragma once

#include <cstdint>
#include <vector>

#include "lzxc/chm_interval_cache.h"
#include "lzxc/chm_interval_decoder.h"

// The most window memory a pass keeps of its own (two windows where they are larger).
inline constexpr uint64_t CHM_INTERVAL_PASS_MEMORY = uint64_t(8) << 20;
// The most intervals it holds, whatever their size.
inline constexpr uint32_t CHM_INTERVAL_PASS_SLOTS = 128;

struct ChmIntervalPass {
    // One interval held, with its verdict once known; `used` orders them (the one used longest
    // ago gives its window up first).
    struct Slot {
        ChmDecodedInterval decoded;
        bool held = false;
        bool judged = false;
        ChmLoss verdict = CHM_DELIVERED;
        uint64_t used = 0;
    };
    // In place, so that what it hands out stays where it is while other slots fill.
    Slot slots[CHM_INTERVAL_PASS_SLOTS];
    Slot* recent[2] = {};               // the slots used last, and before it (held or not)
    std::vector<ChmWindowBuffer> free;  // windows that hold no interval, all of one size
    uint64_t clock = 0;
    ChmIntervalCache* shared = nullptr;

    ChmIntervalPass() = default;
    ChmIntervalPass(const ChmIntervalPass&) = delete;  // `recent` points into `slots`
    ChmIntervalPass& operator=(const ChmIntervalPass&) = delete;
};

// chm_interval_pass_store() returns the store that keeps intervals in `pass` (whose `shared` is
// set).
ChmIntervalStore chm_interval_pass_store(ChmIntervalPass& pass);

// chm_interval_pass_holds() tells whether the pass holds interval k of `iv` in its own windows,
// without marking it used.
bool chm_interval_pass_holds(const ChmIntervalPass& pass, const ChmIntervals& iv, uint32_t k);
