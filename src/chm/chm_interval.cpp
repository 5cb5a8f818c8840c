// Reset intervals decoded one at a time (see chm_interval.h): which sections allow it, and the
// decode and checks of one interval.
#include "chm/chm_interval.h"

#include <algorithm>
#include <new>

#include "chm/chm_internal.h"

namespace {

// The most stream bytes one interval may take: a window's worth stored whole, with the headers of
// its blocks and stored offsets, is far below twice the window. An interval listed as longer is
// not read one at a time (the table is wrong, or the stream is not one these writers make).
constexpr uint64_t chm_interval_max_input(uint32_t window_bits) { return uint64_t(2) << window_bits; }

// Where interval k's stream ends as the table lists it: where the next begins, or the stream's
// length for the last one.
uint32_t chm_interval_end(const ChmIntervals& iv, uint32_t k) {
    return k + 1 < iv.starts.size() ? iv.starts[k + 1] : iv.compressed_length;
}

// What one decode of an interval showed.
struct ChmIntervalTry {
    ChmLoss loss = CHM_DELIVERED;
    bool needs_history = false;  // a match read from before the interval, and the window did not hold it
};

// Where an interval the file holds no bytes of reads them from.
constexpr uint8_t chm_no_input[1] = {0};

// The bytes the file holds of interval k's stream, at reader.in: their count, reader.in_length.
// `*reaches_past`: the stream as listed reaches past what the file holds, so a failure there is
// the stream being short. `*read`: they could all be had. An interval that begins where the one
// asked for before it ended is read from the file with the stream after it, up to
// CHM_INTERVAL_READ_AHEAD bytes, which the intervals asked for next then take from memory.
uint32_t chm_interval_input(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t k, bool* reaches_past,
                            bool* read) {
    const uint32_t start = iv.starts[k];
    const uint32_t end = chm_interval_end(iv, k);
    const uint32_t held_end = std::min(end, iv.input_length);
    const uint32_t length = held_end > start ? held_end - start : 0;
    *reaches_past = end > iv.input_length;
    *read = true;
    reader.in_length = length;
    reader.in = chm_no_input;
    if (length == 0) return 0;
    if (iv.input != nullptr) {
        reader.in = iv.input + start;
        return length;
    }
    const bool in_order = reader.input_of == &iv && start == reader.input_next;
    reader.input_next = held_end;
    if (reader.input_of == &iv && start >= reader.input_start && held_end - reader.input_start <= reader.input_held) {
        reader.in = reader.input.get() + (start - reader.input_start);
        return length;
    }
    reader.input_of = nullptr;  // until the read below is made
    const uint32_t want = in_order ? std::max(length, std::min(CHM_INTERVAL_READ_AHEAD, iv.input_length - start)) : length;
    if (want > reader.input_room) {
        reader.input.reset();
        reader.input_room = 0;
        reader.input.reset(new uint8_t[want]);  // read into, never read before
        reader.input_room = want;
    }
    const size_t got = chm_read_file(iv.chm, iv.input_position + start, reader.input.get(), want);
    reader.input_held = uint32_t(got);
    reader.input_of = &iv;
    reader.input_start = start;
    *read = got >= length;
    reader.in = reader.input.get();
    return length;
}

// The slot's buffer, for a window of the section's size.
bool chm_interval_buffer(const ChmIntervals& iv, ChmIntervalSlot& slot) {
    if (slot.buffer != nullptr && slot.buffer_bits == iv.window_bits) return true;
    slot.buffer = chm_window_buffer(iv.window_bits);
    slot.buffer_bits = slot.buffer != nullptr ? iv.window_bits : 0;
    return slot.buffer != nullptr;
}

// Decodes interval k into the slot's buffer on its own, and makes every check that needs nothing
// but this interval. `history`: the sound bytes of the interval before, `before`, which its
// matches may read, stand in the spare decoder's own window, and the interval is decoded out of
// it into the buffer. Without them the interval is decoded in the buffer itself, lent to the
// slot's decoder.
ChmIntervalTry chm_interval_try(const ChmIntervals& iv, ChmIntervalReader& reader, ChmIntervalSlot& slot, uint32_t k,
                                const uint8_t* before, bool history) {
    ChmIntervalTry out;
    slot.interval = k;
    slot.judged = false;
    slot.ends_stored = false;
    slot.read_before = history && k > 0;
    const uint32_t window = uint32_t(1) << iv.window_bits;
    const uint32_t out_start = uint32_t(uint64_t(k) * window);
    const uint32_t out_length = std::min(window, iv.output_length - out_start);
    bool reaches_past = false, read = false;
    out.loss = CHM_LOST_NO_MEMORY;
    if (!chm_interval_buffer(iv, slot)) return out;
    try {
        chm_interval_input(iv, reader, k, &reaches_past, &read);
    } catch (const std::bad_alloc&) {
        return out;
    }
    const ChmLoss lost = reaches_past ? iv.short_loss : CHM_LOST_DAMAGED;
    out.loss = lost;
    if (!read) return out;
    LzxState& state = history ? reader.spare : slot.state;
    const LzxResult init = history ? lzx_restart_state(state, iv.window_bits, true, true)
                                   : lzx_restart_state(state, iv.window_bits, k > 0, false, slot.buffer.get());
    if (init != LZX_OK) {
        out.loss = init == LZX_ERR_NOMEM ? CHM_LOST_NO_MEMORY : CHM_LOST_DAMAGED;
        return out;
    }
    if (history) std::copy(before, before + window, state.window);
    // The interval's first stream header: the decoder refuses a translation size in any later one
    // where the first carries none, and every one stands at the interval's start (the decode ends
    // where the window fills, before the next interval's header).
    LzxHeaderMark first{};
    state.header_marks = &first;
    state.header_mark_capacity = 1;
    const int32_t in_length = int32_t(reader.in_length);
    const LzxResult result = history ? lzx_decompress_state(state, reader.in, slot.buffer.get(), in_length,
                                                            int32_t(out_length))
                                     : lzx_decompress_window(state, reader.in, in_length, int32_t(out_length));
    state.header_marks = nullptr;
    state.header_mark_capacity = 0;
    if (result != LZX_OK || first.translation_size != 0) return out;
    const bool last = k + 1 == iv.starts.size();
    if (last) {
        // The stream ends where the table's length says, past the rest of the section's last frame.
        if (iv.end_listed && (iv.input_length < iv.compressed_length ||
                              !chm_stream_ends_at(state, reader.in, reader.in_length, 0,
                                                  iv.compressed_length - iv.starts[k]))) {
            return out;
        }
    } else {
        // The interval hands the stream on to the next exactly where the table lists it, at the
        // end of a block and of a match (having decoded a whole window, it stands at a fill).
        const uint32_t length = chm_interval_end(iv, k) - iv.starts[k];
        if (state.block_remaining != 0 || state.match_remaining != 0 || state.end_bit != uint64_t(length) * 8) return out;
        slot.ends_stored = state.block_type == LZX_BLOCK_UNCOMPRESSED;
    }
    if (state.unwritten_read) {
        out.needs_history = true;
        return out;
    }
    out.loss = CHM_DELIVERED;
    return out;
}

// Decodes interval k into `slot`, taking the bytes before it from `before` (which holds k - 1,
// decoded soundly by its own checks, or nothing: null) where a match reads them.
ChmLoss chm_interval_own(const ChmIntervals& iv, ChmIntervalReader& reader, ChmIntervalSlot& slot, uint32_t k,
                         const ChmIntervalSlot* before) {
    ChmIntervalTry tried = chm_interval_try(iv, reader, slot, k, nullptr, false);
    // A match before the stream's first byte reads bytes no writer put there: damage.
    if (tried.needs_history && k > 0) {
        if (before != nullptr && before->own == CHM_DELIVERED && before->interval == int64_t(k) - 1) {
            tried = chm_interval_try(iv, reader, slot, k, before->buffer.get(), true);
        } else {
            // The bytes it reads are lost, or not at hand (the caller finds them first).
            slot.read_before = true;
        }
    }
    slot.own = tried.loss;
    return tried.loss;
}

// Whether a fresh decoder at interval k's offset decodes its first byte, with no translation size
// in its stream header: the least a stream that really starts there gives.
bool chm_interval_first_byte(const ChmIntervals& iv, ChmIntervalReader& reader, ChmIntervalSlot& slot, uint32_t k) {
    slot.interval = -1;  // the slot holds no interval after this
    bool reaches_past = false, read = false;
    try {
        chm_interval_input(iv, reader, k, &reaches_past, &read);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!read || !chm_interval_buffer(iv, slot) ||
        lzx_restart_state(slot.state, iv.window_bits, k > 0, false, slot.buffer.get()) != LZX_OK) {
        return false;
    }
    LzxHeaderMark mark{};
    slot.state.header_marks = &mark;
    slot.state.header_mark_capacity = 1;
    const LzxResult result = lzx_decompress_window(slot.state, reader.in, int32_t(reader.in_length), 1);
    slot.state.header_marks = nullptr;
    slot.state.header_mark_capacity = 0;
    return result == LZX_OK && mark.translation_size == 0;
}

// Judges the interval `slot` holds (decoded by its own checks), `next` being free for the one
// after it, which it then holds by its own checks.
void chm_interval_judge(const ChmIntervals& iv, ChmIntervalReader& reader, ChmIntervalSlot& slot,
                        ChmIntervalSlot& next) {
    const uint32_t k = uint32_t(slot.interval);
    slot.judged = true;
    const bool has_next = slot.own == CHM_DELIVERED && k + 1 < iv.starts.size();
    const ChmLoss next_own = has_next ? chm_interval_own(iv, reader, next, k + 1, &slot) : CHM_DELIVERED;
    slot.sound = chm_interval_judgement(iv, reader, k, slot.own, slot.ends_stored, next_own, next);
}

}  // namespace

ChmLoss chm_interval_judgement(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t k, ChmLoss own,
                               bool ends_stored, ChmLoss next_own, ChmIntervalSlot& probe) {
    if (own != CHM_DELIVERED || k + 1 == iv.starts.size() || next_own == CHM_DELIVERED) return own;
    if (next_own == CHM_LOST_NO_MEMORY) return CHM_LOST_NO_MEMORY;
    // The next interval is not sound by its own checks. A stream cut short before its end
    // explains that; otherwise it confirms this one only where this one did not end with a stored
    // block and a stream really starts at its offset.
    if (chm_interval_end(iv, k + 1) > iv.input_length) return CHM_DELIVERED;
    const bool next_starts = !ends_stored && chm_interval_first_byte(iv, reader, probe, k + 1);
    return next_starts ? CHM_DELIVERED : CHM_LOST_DAMAGED;
}

std::shared_ptr<ChmIntervalOwn> chm_interval_decode_own(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t k,
                                                        const ChmIntervalOwn* before, bool* needs_history) {
    ChmIntervalSlot& slot = reader.slots[reader.current];
    slot.interval = -1;  // what the slot holds is the cache's business
    ChmIntervalTry tried = chm_interval_try(iv, reader, slot, k, nullptr, false);
    *needs_history = tried.needs_history && k > 0;
    if (*needs_history && before != nullptr) {
        tried = before->loss == CHM_DELIVERED ? chm_interval_try(iv, reader, slot, k, before->bytes(), true)
                                              : ChmIntervalTry{before->loss, false};  // what reads a lost one
    }
    auto own = std::make_shared<ChmIntervalOwn>();
    own->loss = tried.loss;
    own->ends_stored = slot.ends_stored;
    if (own->loss == CHM_DELIVERED) {
        // The window it was decoded in becomes the cache's, and the slot gets a new one next time.
        const uint64_t start = uint64_t(k) << iv.window_bits;
        own->size = size_t(std::min<uint64_t>(uint64_t(1) << iv.window_bits, iv.output_length - start));
        own->buffer = std::move(slot.buffer);
        slot.buffer_bits = 0;
    }
    return own;
}

bool chm_intervals_layout(bool reset_every_window, const uint8_t* table, uint32_t table_length,
                          uint32_t window_bits, uint32_t output_length, uint32_t compressed_length,
                          uint32_t content_length, bool content_cut, const uint8_t* first_word,
                          ChmIntervals* out) {
    if (!reset_every_window || output_length == 0 || compressed_length < 2 || content_length < 2) return false;
    // The first bit of the stream is the first header's translation flag (the top bit of the first
    // little-endian 16-bit word). A stream that translates calls is decoded as a whole.
    if ((first_word[1] & 0x80) != 0) return false;
    const uint32_t count = chm_interval_count(output_length, window_bits);
    // Every point the table lists, those past what the file holds included: the intervals there
    // are lost for the stream being short, not read in one pass.
    const ChmResetPoints points =
        chm_reset_points(table, table_length, window_bits, compressed_length, compressed_length, output_length);
    if (points.offsets.size() < count) return false;
    out->starts.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        out->starts[k] = uint32_t(points.offsets[k]);
        const uint64_t end = k + 1 < count ? points.offsets[k + 1] : compressed_length;
        if (end - points.offsets[k] > chm_interval_max_input(window_bits)) return false;
    }
    out->end_listed = points.whole;
    out->input_length = std::min(content_length, compressed_length);
    out->compressed_length = compressed_length;
    out->output_length = output_length;
    out->window_bits = window_bits;
    out->short_loss = content_cut ? CHM_LOST_PAST_FILE_END : CHM_LOST_CUT_SHORT;
    out->short_from = output_length;
    for (uint32_t k = 0; k < count; ++k) {
        if (chm_interval_end(*out, k) > out->input_length) {
            out->short_from = uint32_t(uint64_t(k) << window_bits);
            break;
        }
    }
    return true;
}

ChmLoss chm_interval_bytes(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t k, const uint8_t** bytes) {
    *bytes = nullptr;
    if (reader.held_of != &iv) {
        reader.held_of = &iv;
        reader.slots[0].interval = reader.slots[1].interval = -1;
    }
    ChmIntervalSlot* here = &reader.slots[reader.current];
    ChmIntervalSlot* other = &reader.slots[reader.current ^ 1];
    if (!(here->interval == int64_t(k) && here->judged)) {
        // Read in order, k is the next of the interval judged before, decoded then.
        if (other->interval == int64_t(k)) {
            reader.current ^= 1;
            std::swap(here, other);
        }
        if (here->interval != int64_t(k)) {
            // A match that reads the interval before needs that one in the window: back from k to
            // the first interval that decodes without the one before it, then forward, each
            // decoded with the one before in the window.
            uint32_t first = k;
            for (;;) {
                chm_interval_own(iv, reader, *here, first, nullptr);
                if (here->own == CHM_DELIVERED || !here->read_before || first == 0) break;
                --first;
            }
            for (uint32_t at = first + 1; at <= k; ++at) {
                chm_interval_own(iv, reader, *other, at, here);
                reader.current ^= 1;
                std::swap(here, other);
            }
        }
        chm_interval_judge(iv, reader, *here, *other);
    }
    const ChmLoss loss = here->sound;
    if (loss == CHM_LOST_NO_MEMORY) here->interval = -1;  // not the interval's fault: tried again next time
    if (loss == CHM_DELIVERED) *bytes = here->buffer.get();
    return loss;
}

ChmLoss chm_read_intervals(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t offset, uint32_t length,
                           uint8_t* out) {
    return chm_interval_pieces(
        iv, offset, length, [&](uint32_t k, const uint8_t** bytes) { return chm_interval_bytes(iv, reader, k, bytes); },
        [out](const uint8_t* bytes, size_t size, size_t done) {
            std::copy(bytes, bytes + size, out + done);
            return true;
        });
}

bool chm_interval_reader_reserve(ChmIntervalReader& reader, uint32_t window_bits, uint32_t input) {
    for (ChmIntervalSlot& slot : reader.slots) {
        if (slot.buffer != nullptr && slot.buffer_bits == window_bits) continue;
        slot.interval = -1;
        slot.buffer = chm_window_buffer(window_bits);
        slot.buffer_bits = slot.buffer != nullptr ? window_bits : 0;
        if (slot.buffer == nullptr) return false;
    }
    if (lzx_init_state(reader.spare, window_bits) != LZX_OK) return false;
    const uint32_t room = std::max(CHM_INTERVAL_READ_AHEAD, input);
    if (reader.input_room < room) {
        reader.input_of = nullptr;
        reader.input.reset();
        reader.input_room = 0;
        reader.input.reset(new (std::nothrow) uint8_t[room]);
        if (reader.input == nullptr) return false;
        reader.input_room = room;
    }
    return true;
}
