// The extraction's store of decoded intervals (chm_interval_decoder.h): two windows for one
// thread, which hold the interval read last and the one after it, judged with it.
//
// - Read in section order, each interval is decoded once: its verdict decodes the next, which the
//   next read then finds.
// - Windows are made once (chm_interval_pair_reserve) and used over and over: reading asks for no
//   more memory.
// - What it hands out is valid until its next call: the pair lets go of nothing through holders.
//
// Threads: a pair belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "lzxc/chm_interval_decoder.h"

struct ChmIntervalPair {
    // One interval held, with its verdict once known. `used` orders the slots: the one used
    // longest ago gives its window up first.
    struct Slot {
        ChmDecodedInterval decoded;
        bool held = false;
        bool judged = false;
        ChmLoss verdict = CHM_DELIVERED;
        uint64_t used = 0;
    };
    Slot slots[2];
    ChmWindowBuffer free[2];  // windows that hold no interval
    uint64_t clock = 0;
};

// chm_interval_pair_store() returns the store that keeps intervals in `pair`.
ChmIntervalStore chm_interval_pair_store(ChmIntervalPair& pair);

// chm_interval_pair_forget() lets go of the intervals the pair holds and of their verdicts; the
// windows stay, free.
void chm_interval_pair_forget(ChmIntervalPair& pair);

// chm_interval_pair_reserve() makes the pair's two windows for intervals of 2^window_bits now,
// where it does not have them. false where there is no memory for them.
bool chm_interval_pair_reserve(ChmIntervalPair& pair, uint32_t window_bits);
