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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_window.h"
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

// Stream bytes a reader reads at once where intervals are asked for in order.
inline constexpr uint32_t CHM_INTERVAL_READ_AHEAD = uint32_t(1) << 18;

// The number of intervals of a section of `output_length` bytes with a window of 2^window_bits.
inline uint32_t chm_interval_count(uint32_t output_length, uint32_t window_bits) {
    return uint32_t((uint64_t(output_length) + (uint64_t(1) << window_bits) - 1) >> window_bits);
}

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
// its window), and the stream bytes of the interval at hand. Where intervals are asked for in
// order, the stream is read from the file CHM_INTERVAL_READ_AHEAD bytes at a time rather than an
// interval at a time. Not to be shared between threads; any number of readers may read one
// section at once.
struct ChmIntervalReader {
    const ChmIntervals* held_of = nullptr;  // the section the slots hold intervals of
    ChmIntervalSlot slots[2];
    unsigned current = 0;                   // the slot of the interval asked for last
    LzxState spare{};
    const uint8_t* in = nullptr;            // the stream bytes of the interval at hand
    uint32_t in_length = 0;
    std::unique_ptr<uint8_t[]> input;       // stream bytes read from the file, from input_start on:
    uint32_t input_room = 0;                //   room for this many
    uint32_t input_held = 0;                //   this many read
    const ChmIntervals* input_of = nullptr; // the section they, and input_next, are of
    uint32_t input_start = 0;
    uint32_t input_next = 0;                // where the interval asked for last ends in the stream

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

// Has the reader take now what it needs for intervals of 2^window_bits bytes that take at most
// `input` stream bytes each: the windows of both slots and of the spare decoder, and room for the
// stream bytes it reads at once (CHM_INTERVAL_READ_AHEAD, or `input` where that is more), so that
// reading them asks for no more memory. false where there is no memory for all of them (what was
// had stays the reader's).
bool chm_interval_reader_reserve(ChmIntervalReader& reader, uint32_t window_bits, uint32_t input);

// The loss of an object at [offset, offset + length) of the section, one of whose intervals is
// lost: for the stream being short when it reaches past iv.short_from, else damage.
inline ChmLoss chm_interval_object_loss(const ChmIntervals& iv, uint32_t offset, uint32_t length) {
    return uint64_t(offset) + length > iv.short_from ? iv.short_loss : CHM_LOST_DAMAGED;
}

// The `length` bytes at `offset` of the section (which lie inside it), a piece per interval they
// lie in, in order: `get(k, &bytes)` gives interval k's decoded bytes (a ChmLoss, CHM_DELIVERED
// with bytes valid until the next call), and `put(bytes, size, done)` takes the piece that
// follows the `done` bytes before it, returning false to stop there. CHM_DELIVERED when every
// piece was taken or `put` stopped; else the loss of an object there, one of whose intervals is
// lost.
template <typename Get, typename Put>
ChmLoss chm_interval_pieces(const ChmIntervals& iv, uint32_t offset, uint32_t length, Get&& get, Put&& put) {
    const uint64_t end = uint64_t(offset) + length;
    for (uint64_t at = offset; at < end;) {
        const uint32_t k = uint32_t(at >> iv.window_bits);
        const uint8_t* bytes = nullptr;
        const ChmLoss loss = get(k, &bytes);
        if (loss != CHM_DELIVERED) {
            return loss == CHM_LOST_NO_MEMORY ? loss : chm_interval_object_loss(iv, offset, length);
        }
        const uint64_t start = uint64_t(k) << iv.window_bits;
        const uint64_t piece_end = std::min(end, start + (uint64_t(1) << iv.window_bits));
        if (!put(bytes + (at - start), size_t(piece_end - at), size_t(at - offset))) break;
        at = piece_end;
    }
    return CHM_DELIVERED;
}

// Copies `length` bytes at `offset` of the section (which lie inside it) into `out`, interval by
// interval: CHM_DELIVERED, or the loss of an object there, one of whose intervals is lost.
ChmLoss chm_read_intervals(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t offset, uint32_t length,
                           uint8_t* out);

// An interval as decoded by its own checks, in a window of its own: what readers of one cache
// (chm_interval_cache.h) share.
struct ChmIntervalOwn {
    ChmLoss loss = CHM_DELIVERED;
    bool ends_stored = false;            // it ends with a stored block
    ChmWindowBuffer buffer;              // the window it was decoded in, when loss is CHM_DELIVERED
    size_t size = 0;                     // the interval's bytes at its start
    const uint8_t* bytes() const { return buffer.get(); }
};

// Interval k decoded by its own checks into the reader's current slot (in the window the slot
// holds, or a new one), with `before` (the interval before it, decoded by its own checks; may be
// null) in the window where it reads from it: what a cache keeps, the window now its own.
// `*needs_history`: a match read from before the interval, and `before` was null.
std::shared_ptr<ChmIntervalOwn> chm_interval_decode_own(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t k,
                                                        const ChmIntervalOwn* before, bool* needs_history);

// Interval k's outcome by all its checks, from its own (`own`, `ends_stored`) and the next
// interval's own outcome `next_own`; `probe` is a slot free for a look at the next interval's
// start.
ChmLoss chm_interval_judgement(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t k, ChmLoss own,
                               bool ends_stored, ChmLoss next_own, ChmIntervalSlot& probe);
