// A compressed section that can be read one reset interval at a time, and the rules that decide
// whether an interval is sound.
//
// Writers reset the decoder each time its window fills, start a new stream header there, and list
// in the section's ResetTable where in the stream every window's bytes begin. Where a section is
// so (its ControlData resets every window, its table lists a consistent offset for every window of
// the section, and its stream carries no call translation, whose positions run over the whole
// section), each window of output, a reset interval, is decoded on its own from its listed offset
// by a fresh decoder that stands exactly where one decoder running from the start stands there.
//
// An interval is sound when all of these hold:
// - its own decode succeeds, and every stream header it reads stands at its start, without a
//   translation size;
// - but for the last, it ends at the end of a block and of a match, with the window just filled,
//   exactly where the next interval is listed to begin; the last ends its stream where the
//   table's length says, where the table lists the stream's end;
// - a match that reads from before its start reads the interval before it, as the one pass does:
//   it is sound only when that one is;
// - coming to the next interval's offset confirms it only where a stream really starts there.
//   Where the next interval is not sound by its own decode, this one is lost too if it ended
//   with a stored block (which ends where its length says, whatever became of its bytes), or if
//   a fresh decoder cannot decode even the first byte from the next one's offset (a stream that
//   lost its place may come to a listed offset by chance), unless the stream is cut short before
//   the next interval's end, which explains that.
// The bytes of a sound interval are exactly those the one pass gives there; an interval that is
// not sound is lost, with every object that has bytes in it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/chm_loss.h"
#include "common/chm_source.h"

// What is known of a section's stream and its intervals: fixed once the section is opened and read
// by every reader alike. Its lengths are 32-bit: the ResetTable gives the decoded and the
// compressed length so, and the stream is read no further than the compressed length.
struct ChmIntervals {
    // Where the stream is: in memory at `input`, or else in `source` from `input_position` on.
    const uint8_t* input = nullptr;
    const ChmSource* source = nullptr;
    uint64_t input_position = 0;
    uint32_t input_length = 0;       // stream bytes there are: the Content as far as the file holds
                                     // it, and no more than the ResetTable's compressed length
    uint32_t compressed_length = 0;  // the stream's length as the ResetTable gives it
    uint32_t output_length = 0;      // the section's decoded length
    uint32_t window_bits = 0;        // the window, and the length of every interval but the last
    std::vector<uint32_t> starts;    // where each interval's stream begins, one per interval
    bool end_listed = false;         // the table lists the stream's end: the last interval must end there
    // Losses of objects that reach past here are for the stream being short (the file ends inside
    // the Content, or the Content is shorter than the table says), and `short_loss` says which;
    // other losses are damage. output_length when the stream is whole.
    uint32_t short_from = 0;
    ChmLoss short_loss = CHM_LOST_CUT_SHORT;
};

// chm_intervals_layout() fills `out` with the intervals a section's description gives and
// returns true, when its stream may be read one interval at a time. It takes
// `reset_every_window` (the ControlData's reset interval equals its window), the ResetTable
// (`table`, `table_length` bytes), the stream's first two bytes (`first_word`, whose first bit is
// the first header's translation flag) and the Content as the file holds it. false when the
// section must be decoded in one pass instead; `out` is then not to be used.
bool chm_intervals_layout(bool reset_every_window, const uint8_t* table, uint32_t table_length,
                          uint32_t window_bits, uint32_t output_length, uint32_t compressed_length,
                          uint32_t content_length, bool content_cut, const uint8_t* first_word,
                          ChmIntervals* out);

// chm_interval_count() returns the number of intervals of a section of `output_length` bytes with
// a window of 2^window_bits.
inline uint32_t chm_interval_count(uint32_t output_length, uint32_t window_bits) {
    return uint32_t((uint64_t(output_length) + (uint64_t(1) << window_bits) - 1) >> window_bits);
}

// chm_interval_end() returns where interval k's stream ends as the table lists it: where the
// next begins, or the stream's length for the last one.
inline uint32_t chm_interval_end(const ChmIntervals& iv, uint32_t k) {
    return k + 1 < iv.starts.size() ? iv.starts[k + 1] : iv.compressed_length;
}

// chm_interval_object_loss() returns the loss of an object at [offset, offset + length) of the
// section, one of whose intervals is lost: for the stream being short when it reaches past
// iv.short_from, else damage.
inline ChmLoss chm_interval_object_loss(const ChmIntervals& iv, uint32_t offset, uint32_t length) {
    return uint64_t(offset) + length > iv.short_from ? iv.short_loss : CHM_LOST_DAMAGED;
}

// chm_interval_pieces() hands on the `length` bytes at `offset` of the section (which lie inside
// it), a piece per interval they lie in, in order:
// - `get(k, &bytes)` gives interval k's decoded bytes: a ChmLoss, CHM_DELIVERED with `bytes`
//   valid until the next call;
// - `put(bytes, size, done)` takes the piece that follows the `done` bytes before it, and returns
//   false to stop there.
// Returns CHM_DELIVERED when every piece was taken or `put` stopped; else the loss of an object
// there, one of whose intervals is lost.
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
