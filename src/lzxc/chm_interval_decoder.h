// The interval decoder: one algorithm that gives the bytes of any reset interval of a section
// (chm_intervals.h), judged by all its checks, over a store that keeps decoded intervals between
// reads.
//
// - A read of interval k takes the interval from the store where it is held, and decodes it
//   otherwise. A match that reads the interval before needs that one in the history window:
//   back from k to the first interval that stands on its own (or follows one the store holds),
//   then forward, each decoded with the one before it in the window.
// - An interval's verdict takes the next interval's own decode: where intervals are read in
//   order, that decode is the next read's interval, and every interval is decoded once.
// - The store decides what is kept and where windows come from. Three stores exist: the
//   extraction's pair of windows for one thread (chm_interval_pair.h), the library's cache
//   shared by every thread of a handle (chm_interval_cache.h), and a library reader's own
//   windows in front of that cache (chm_interval_pass.h). A store is a record of functions.
//
// Threads: a ChmIntervalDecoder belongs to one thread at a time; a store says its own rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/chm_loss.h"
#include "lzx/lzx.h"
#include "lzxc/chm_intervals.h"
#include "lzxc/chm_window.h"

// One interval as its own decode and checks left it: what a store keeps.
struct ChmDecodedInterval {
    const ChmIntervals* of = nullptr;     // the section
    uint32_t index = 0;                   // which of its intervals
    ChmLoss decode_loss = CHM_DELIVERED;  // its outcome by its own decode and checks (its verdict
                                          //   also takes the next interval's decode)
    bool ends_stored = false;             // it ends with a stored block
    ChmWindowBuffer window;               // the window it was decoded in, when decode_loss is CHM_DELIVERED
    size_t size = 0;                      // the interval's bytes at the window's start
    const uint8_t* bytes() const { return window.get(); }
};

// A decoded interval as a store hands it out: its bytes stay readable while the holder lives
// (and, for a store that says so, until the store's next call).
using ChmHeldInterval = std::shared_ptr<const ChmDecodedInterval>;

// What the interval decoder asks of the place that keeps decoded intervals. Every function takes
// the store's context first.
struct ChmIntervalStore {
    void* context = nullptr;
    // held() returns interval k of `iv` if the store holds it, else null. It marks the interval
    // as used last.
    ChmHeldInterval (*held)(void* context, const ChmIntervals& iv, uint32_t k) = nullptr;
    // keep() keeps `decoded` where the store has room for it, and returns a holder of it either
    // way; null where there is no memory for the holder (the interval is then let go of).
    ChmHeldInterval (*keep)(void* context, ChmDecodedInterval&& decoded) = nullptr;
    // window() returns a window of 2^window_bits to decode an interval into: a free one, one taken
    // from the interval used longest ago, or a new one; null where there is no memory for one.
    ChmWindowBuffer (*window)(void* context, uint32_t window_bits) = nullptr;
    // give_back() takes back a window that holds no interval after all.
    void (*give_back)(void* context, ChmWindowBuffer window) = nullptr;
    // verdict() returns interval k's outcome by all its checks where the store knows it, else -1.
    int (*verdict)(void* context, const ChmIntervals& iv, uint32_t k) = nullptr;
    // note_verdict() tells the store interval k's outcome by all its checks (never
    // CHM_LOST_NO_MEMORY, which is no fact of the interval).
    void (*note_verdict)(void* context, const ChmIntervals& iv, uint32_t k, ChmLoss verdict) = nullptr;
};

// Stream bytes a decoder reads at once where intervals are asked for in order.
inline constexpr uint32_t CHM_INTERVAL_READ_AHEAD = uint32_t(1) << 18;

// One thread's means of decoding intervals:
// - `lent`: a decoder lent the window it decodes into;
// - `history`: a decoder with a history window of its own, for an interval whose matches read the
//   one before it;
// - the stream bytes of the interval at hand. Where intervals are asked for in order, the stream
//   is read from the source up to CHM_INTERVAL_READ_AHEAD bytes at a time rather than an interval
//   at a time.
struct ChmIntervalDecoder {
    LzxState lent{};     // decodes in the window it is lent
    LzxState history{};  // decodes out of its own window, which holds the interval before
    const uint8_t* in = nullptr;             // the stream bytes of the interval at hand
    uint32_t in_length = 0;
    std::unique_ptr<uint8_t[]> input;        // stream bytes read from the source, from input_start on:
    uint32_t input_room = 0;                 //   room for this many
    uint32_t input_held = 0;                 //   this many read
    const ChmIntervals* input_of = nullptr;  // the section they, and input_next, are of
    uint32_t input_start = 0;
    uint32_t input_next = 0;                 // where the interval asked for last ends in the stream
    uint32_t input_run = 0;                  // intervals asked for in order since the last that was not

    ChmIntervalDecoder() = default;
    ChmIntervalDecoder(const ChmIntervalDecoder&) = delete;
    ChmIntervalDecoder& operator=(const ChmIntervalDecoder&) = delete;
    ~ChmIntervalDecoder() {
        lzx_release_state(lent);
        lzx_release_state(history);
    }
};

// chm_interval_read() returns interval k of `iv` (k < iv.starts.size()) by all its checks, taken
// from `store` or decoded with `decoder` and kept there:
// - CHM_DELIVERED with *out holding its bytes (as many as the interval has: the window, or less
//   for the last one);
// - else why its bytes cannot be had (CHM_LOST_DAMAGED, iv.short_loss, CHM_LOST_NO_MEMORY), with
//   *out null.
ChmLoss chm_interval_read(const ChmIntervals& iv, const ChmIntervalStore& store, ChmIntervalDecoder& decoder,
                          uint32_t k, ChmHeldInterval* out);

// chm_read_intervals() copies `length` bytes at `offset` of the section (which lie inside it)
// into `out`, interval by interval. Returns CHM_DELIVERED, or the loss of an object there, one
// of whose intervals is lost.
ChmLoss chm_read_intervals(const ChmIntervals& iv, const ChmIntervalStore& store, ChmIntervalDecoder& decoder,
                           uint32_t offset, uint32_t length, uint8_t* out);

// chm_interval_decoder_reserve() has the decoder take now what it needs for intervals of
// 2^window_bits bytes that take at most `input` stream bytes each, so that decoding asks for no
// more memory:
// - its history window;
// - room for the stream bytes it reads at once: CHM_INTERVAL_READ_AHEAD, or `input` where that is
//   more.
// false where there is no memory for them; what was had stays the decoder's.
bool chm_interval_decoder_reserve(ChmIntervalDecoder& decoder, uint32_t window_bits, uint32_t input);
