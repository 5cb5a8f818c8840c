// A compressed section read one reset interval at a time.
//
// Writers reset the decoder each time its window fills, start a new stream header there, and list
// in the section's ResetTable where in the stream every window's bytes begin. Where a section is
// so (its ControlData resets every window, its table lists a consistent offset for every window of
// the section, and its stream carries no call translation, whose positions run over the whole
// section), each window of output, a reset interval, is decoded on its own from its listed offset
// by a fresh decoder that stands exactly where one decoder running from the start stands there.
//
// An interval is sound when its decode succeeds, every stream header it reads stands at its start
// without a translation size, and (but for the last) it ends at the end of a block and of a match,
// with the window just filled, exactly where the next interval is listed to begin; the last ends
// its stream where the table's length says, where the table lists the stream's end. A match that
// reads from before the interval's start reads the interval before it, as the one pass does: such
// an interval is sound only when that one is. Coming to the next interval's offset confirms an
// interval only where a stream really starts there: where the next interval is not sound by its
// own decode, the one before it is lost too if it ended with a stored block (which ends where its
// length says, whatever became of its bytes), or if a fresh decoder cannot decode even the first
// byte from the next one's offset (a stream that lost its place may come to a listed offset by
// chance), unless the stream is cut short before the next interval's end, which explains that.
// The bytes of a sound interval are exactly those the one pass gives there; an interval that is
// not sound is lost, with every object that has bytes in it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chm/chm.h"
#include "lzx/lzx.h"

// The intervals a section's description gives, when its stream may be read one interval at a
// time: `reset_every_window` (the ControlData's reset interval equals its window), the ResetTable
// (`table`, `table_length` bytes), the stream's first two bytes (`first_word`, whose first bit is
// the first header's translation flag) and the Content as the file holds it. false when the
// section must be decoded in one pass instead; `out` is then not to be used.
bool chm_intervals_layout(bool reset_every_window, const uint8_t* table, uint32_t table_length,
                          uint32_t window_bits, uint32_t output_length, uint32_t compressed_length,
                          uint32_t content_length, bool content_cut, const uint8_t* first_word,
                          ChmIntervals* out);

// The number of intervals of a section of `output_length` bytes with a window of 2^window_bits.
inline uint32_t chm_interval_count(uint32_t output_length, uint32_t window_bits) {
    return uint32_t((uint64_t(output_length) + (uint64_t(1) << window_bits) - 1) >> window_bits);
}

// A decoder's window of its own, lzx_window_buffer_size bytes. A cache of decoded intervals keeps
// each interval in the window it was decoded in, so that it takes a new one for every interval
// until the cap is reached: where the system can, windows are mapped with their pages in one call
// for many at once, which costs far less than faulting each page in as the decoder first writes it.
struct ChmWindowRelease {
    size_t size = 0;          // the memory the window takes
    uint32_t bits = 0;        // the window it is for
    bool mapped = false;
    void operator()(uint8_t* window) const;
};
using ChmWindowBuffer = std::unique_ptr<uint8_t[], ChmWindowRelease>;
ChmWindowBuffer chm_window_buffer(uint32_t window_bits);
// `count` windows at once (fewer, or none, where there is no memory for them), into `out`.
void chm_window_buffers(uint32_t window_bits, size_t count, std::vector<ChmWindowBuffer>* out);

// One decoded interval as a reader holds it, and what its decode showed.
struct ChmIntervalSlot {
    LzxState state{};                    // its decoder
    ChmWindowBuffer buffer;              // the decoder's window, lent to it: the interval's bytes
    uint32_t buffer_bits = 0;            // the window the buffer is for
    int64_t interval = -1;               // the interval it holds; -1: none
    ChmLoss own = CHM_DELIVERED;         // the interval's outcome by its own decode and checks
    bool ends_stored = false;            // it ends with a stored block
    bool read_before = false;            // a match in it read (or would read) the interval before it
    bool judged = false;                 // `sound` is known: the checks that take the next interval are made
    ChmLoss sound = CHM_DELIVERED;       // its outcome, all checks made

    ChmIntervalSlot() = default;
    ChmIntervalSlot(const ChmIntervalSlot&) = delete;
    ChmIntervalSlot& operator=(const ChmIntervalSlot&) = delete;
    ~ChmIntervalSlot() { lzx_release_state(state); }
};

// One thread's means of decoding intervals: two decoders, for the interval asked for and the one
// after it (which tells whether the stream really went on where the first ends, and is the next
// one asked for when intervals are read in order), a third with a window of its own for an
// interval whose matches read the one before it (decoded straight into a slot, the one before in
// its window), and the stream bytes of the interval at hand. Not to be shared between threads;
// any number of readers may read one section at once.
struct ChmIntervalReader {
    const ChmIntervals* held_of = nullptr;  // the section the slots hold intervals of
    ChmIntervalSlot slots[2];
    unsigned current = 0;                   // the slot of the interval asked for last
    LzxState spare{};
    std::vector<uint8_t> input;

    ChmIntervalReader() = default;
    ChmIntervalReader(const ChmIntervalReader&) = delete;
    ChmIntervalReader& operator=(const ChmIntervalReader&) = delete;
    ~ChmIntervalReader() { lzx_release_state(spare); }
};

// Decodes interval `k` of `iv` (k < iv.starts.size()), or takes it from what the reader holds:
// CHM_DELIVERED with *bytes at its decoded bytes (as many as the interval has: the window, or less
// for the last one), valid until the next call on this reader; else why its bytes cannot be had
// (CHM_LOST_DAMAGED, iv.short_loss, CHM_LOST_NO_MEMORY) and *bytes null.
ChmLoss chm_interval_bytes(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t k, const uint8_t** bytes);

// Copies `length` bytes at `offset` of the section (which lie inside it) into `out`, interval by
// interval: CHM_DELIVERED, or the loss of an object there, one of whose intervals is lost.
ChmLoss chm_read_intervals(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t offset, uint32_t length,
                           uint8_t* out);

// The loss of an object at [offset, offset + length) of the section, one of whose intervals is
// lost: for the stream being short when it reaches past iv.short_from, else damage.
inline ChmLoss chm_interval_object_loss(const ChmIntervals& iv, uint32_t offset, uint32_t length) {
    return uint64_t(offset) + length > iv.short_from ? iv.short_loss : CHM_LOST_DAMAGED;
}

// ---------------------------------------------------------------------------------------------
// Reads that share what they decode
// ---------------------------------------------------------------------------------------------

// An interval as decoded by its own checks: what readers of one cache share.
struct ChmIntervalOwn {
    ChmLoss loss = CHM_DELIVERED;
    bool ends_stored = false;            // it ends with a stored block
    ChmWindowBuffer buffer;              // the window it was decoded in, when loss is CHM_DELIVERED
    size_t size = 0;                     // the interval's bytes at its start
    const uint8_t* bytes() const { return buffer.get(); }
};

// What a cache counts an interval as: its window, and the record.
inline uint64_t chm_interval_cost(const ChmIntervalOwn& own) {
    return (own.buffer != nullptr ? own.buffer.get_deleter().size : 0) + sizeof own + 64;
}

// Intervals decoded by their own checks, of any sections, the most recently used first, held
// within `cap` bytes (chm_interval_cost), and shared by readers on any number of threads. What
// every check made of an interval is kept too, one byte each, so that an interval read again
// after the cap put it out is decoded alone, and a lost one not at all.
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
    // Windows made ahead for intervals yet to be decoded, counted in `held`.
    std::vector<ChmWindowBuffer> windows;
};

// Interval k of `iv` from the cache, or null; and an interval kept there (the oldest going where
// the cap needs room), unless it alone is more than the cap.
std::shared_ptr<const ChmIntervalOwn> chm_interval_cached(ChmIntervalCache& cache, const ChmIntervals* iv, uint32_t k);
void chm_interval_keep(ChmIntervalCache& cache, const ChmIntervals* iv, uint32_t k, std::shared_ptr<ChmIntervalOwn> own);

// A window for an interval of 2^window_bits about to be decoded and kept: where the cache has no
// room for one more, the oldest intervals go, and the window of the first of them no reader holds
// is handed on instead of a new one being made (null when none is free).
ChmWindowBuffer chm_interval_free_window(ChmIntervalCache& cache, uint32_t window_bits);

// Interval k of `iv` by all its checks, as chm_interval_bytes judges it, with every interval's own
// decode taken from `cache` or made with `reader` and kept in the cache: each interval is decoded
// once while the cache holds it. CHM_DELIVERED with *out holding the bytes, or the loss and *out
// null.
ChmLoss chm_interval_bytes_cached(const ChmIntervals& iv, ChmIntervalCache& cache, ChmIntervalReader& reader,
                                  uint32_t k, std::shared_ptr<const ChmIntervalOwn>* out);
