// Where an object's bytes lie, as retrieval finds it (chm_retrieve.h) and the reader's own
// locating steps fill it (chm_internal.h).
#pragma once

#include <cstdint>

struct ChmIntervals;  // lzxc/chm_intervals.h

// Where an object's bytes are, found without copying them: inside a decoded section (`bytes`),
// in a compressed section read one reset interval at a time (`intervals`), or else stored in the
// file from `position` on.
struct ChmObjectPlace {
    const uint8_t* bytes = nullptr;  // inside a section's cache; valid until chm_closefile
    uint64_t position = 0;           // a stored object's file offset, when `bytes` and `intervals` are null
    uint64_t length = 0;
    const ChmIntervals* intervals = nullptr;  // valid until chm_closefile
    // The object's offset in that section. A compressed section is at most 2^32 - 1 bytes long,
    // its ResetTable giving the decoded length in 32 bits, so every offset inside it fits.
    uint32_t offset = 0;
};
