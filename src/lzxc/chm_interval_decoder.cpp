// The interval decoder (chm_interval_decoder.h): one interval's decode and checks, its verdict,
// and the walk back to an interval that stands on its own, over any store.
#include "lzxc/chm_interval_decoder.h"

#include <algorithm>
#include <new>
#include <utility>

#include "lzxc/chm_stream.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Stream bytes
// ---------------------------------------------------------------------------------------------

// Where an interval the file holds no bytes of reads them from.
constexpr uint8_t chm_no_input[1] = {0};

// Sets decoder.in and decoder.in_length to the bytes the source holds of interval k's stream.
// `*reaches_past`: the stream as listed reaches past what the source holds, so a failure there is
// the stream being short. `*read`: they could all be had. An interval that begins where the one
// asked for before it ended is read with the stream after it, which the intervals asked for next
// then take from memory: twice its own bytes at the first such read, four times at the next, up
// to CHM_INTERVAL_READ_AHEAD bytes, so that reads that go on in order for a while only read
// ahead far. Throws std::bad_alloc where
// there is no room for them.
void chm_interval_input(const ChmIntervals& iv, ChmIntervalDecoder& decoder, uint32_t k, bool* reaches_past,
                        bool* read) {
    const uint32_t start = iv.starts[k];
    const uint32_t end = chm_interval_end(iv, k);
    const uint32_t held_end = std::min(end, iv.input_length);
    const uint32_t length = held_end > start ? held_end - start : 0;
    *reaches_past = end > iv.input_length;
    *read = true;
    decoder.in_length = length;
    decoder.in = chm_no_input;
    if (length == 0) return;
    if (iv.input != nullptr) {
        decoder.in = iv.input + start;
        return;
    }
    const bool in_order = decoder.input_of == &iv && start == decoder.input_next;
    decoder.input_next = held_end;
    decoder.input_run = in_order ? decoder.input_run + (decoder.input_run < 31) : 0;
    if (decoder.input_of == &iv && start >= decoder.input_start &&
        held_end - decoder.input_start <= decoder.input_held) {
        decoder.in = decoder.input.get() + (start - decoder.input_start);
        return;
    }
    decoder.input_of = nullptr;  // until the read below is made
    const uint32_t want =
        in_order ? std::max(length, uint32_t(std::min<uint64_t>({CHM_INTERVAL_READ_AHEAD, iv.input_length - start,
                                                                  uint64_t(length) << decoder.input_run})))
                 : length;
    if (want > decoder.input_room) {
        decoder.input.reset();
        decoder.input_room = 0;
        decoder.input.reset(new uint8_t[want]);  // read into, never read before
        decoder.input_room = want;
    }
    const size_t got = chm_source_read(*iv.source, iv.input_position + start, decoder.input.get(), want);
    decoder.input_held = uint32_t(got);
    decoder.input_of = &iv;
    decoder.input_start = start;
    *read = got >= length;
    decoder.in = decoder.input.get();
}

// ---------------------------------------------------------------------------------------------
// One interval's own decode and checks
// ---------------------------------------------------------------------------------------------

// What one decode of an interval showed.
struct ChmIntervalTry {
    ChmLoss loss = CHM_LOST_NO_MEMORY;
    bool ends_stored = false;    // it ends with a stored block
    bool needs_history = false;  // a match read from before the interval, and the window did not hold it
};

// Decodes interval k into `window` on its own, and makes every check that needs nothing but this
// interval. With `before` (the sound bytes of the interval before, which its matches may read),
// those stand in the history decoder's window and the interval is decoded out of it into
// `window`; without, the interval is decoded in `window` itself, lent to the decoder.
ChmIntervalTry chm_interval_try(const ChmIntervals& iv, ChmIntervalDecoder& decoder, uint8_t* window, uint32_t k,
                                const uint8_t* before) {
    ChmIntervalTry out;
    const uint32_t size = uint32_t(1) << iv.window_bits;
    const uint32_t out_length = std::min(size, iv.output_length - uint32_t(uint64_t(k) * size));
    bool reaches_past = false, read = false;
    if (window == nullptr) return out;
    try {
        chm_interval_input(iv, decoder, k, &reaches_past, &read);
    } catch (const std::bad_alloc&) {
        return out;
    }
    out.loss = reaches_past ? iv.short_loss : CHM_LOST_DAMAGED;
    if (!read) return out;
    const bool history = before != nullptr;
    LzxState& state = history ? decoder.history : decoder.lent;
    const LzxResult init = history ? lzx_restart_state(state, iv.window_bits, true, true)
                                   : lzx_restart_state(state, iv.window_bits, k > 0, false, window);
    if (init != LZX_OK) {
        out.loss = init == LZX_ERR_NOMEM ? CHM_LOST_NO_MEMORY : CHM_LOST_DAMAGED;
        return out;
    }
    if (history) std::copy(before, before + size, state.window);
    // The interval's first stream header: the decoder refuses a translation size in any later one
    // where the first carries none, and every one stands at the interval's start (the decode ends
    // where the window fills, before the next interval's header).
    LzxHeaderMark first{};
    state.header_marks = &first;
    state.header_mark_capacity = 1;
    const int32_t in_length = int32_t(decoder.in_length);
    const LzxResult result = history ? lzx_decompress_state(state, decoder.in, window, in_length, int32_t(out_length))
                                     : lzx_decompress_window(state, decoder.in, in_length, int32_t(out_length));
    state.header_marks = nullptr;
    state.header_mark_capacity = 0;
    if (result != LZX_OK || first.translation_size != 0) return out;
    if (k + 1 == iv.starts.size()) {
        // The stream ends where the table's length says, past the rest of the section's last frame.
        if (iv.end_listed && (iv.input_length < iv.compressed_length ||
                              !chm_stream_ends_at(state, decoder.in, decoder.in_length, 0,
                                                  iv.compressed_length - iv.starts[k]))) {
            return out;
        }
    } else {
        // The interval hands the stream on to the next exactly where the table lists it, at the
        // end of a block and of a match (having decoded a whole window, it stands at a fill).
        const uint32_t length = chm_interval_end(iv, k) - iv.starts[k];
        if (state.block_remaining != 0 || state.match_remaining != 0 || state.end_bit != uint64_t(length) * 8) {
            return out;
        }
        out.ends_stored = state.block_type == LZX_BLOCK_UNCOMPRESSED;
    }
    if (state.unwritten_read) {
        out.needs_history = true;
        return out;
    }
    out.loss = CHM_DELIVERED;
    return out;
}

// Interval k decoded by its own checks, in a window from the store, with `before` (interval
// k - 1 by its own checks, or null where not at hand) in the history window where its matches
// read it. `*needs_before`: they read it, and `before` was null (the outcome waits on it).
ChmDecodedInterval chm_interval_decode(const ChmIntervals& iv, const ChmIntervalStore& store,
                                       ChmIntervalDecoder& decoder, uint32_t k, const ChmDecodedInterval* before,
                                       bool* needs_before) {
    ChmWindowBuffer window = store.window(store.context, iv.window_bits);
    ChmIntervalTry tried = chm_interval_try(iv, decoder, window.get(), k, nullptr);
    // A match before the stream's first byte reads bytes no writer put there: damage.
    const bool reads_before = tried.needs_history && k > 0;
    *needs_before = reads_before && before == nullptr;
    if (reads_before && before != nullptr) {
        // What reads a lost interval is lost with it.
        tried = before->decode_loss == CHM_DELIVERED ? chm_interval_try(iv, decoder, window.get(), k, before->bytes())
                                             : ChmIntervalTry{before->decode_loss, false, false};
    }
    ChmDecodedInterval decoded;
    decoded.of = &iv;
    decoded.index = k;
    decoded.decode_loss = tried.loss;
    decoded.ends_stored = tried.ends_stored;
    if (decoded.decode_loss == CHM_DELIVERED) {
        const uint64_t start = uint64_t(k) << iv.window_bits;
        decoded.size = size_t(std::min<uint64_t>(uint64_t(1) << iv.window_bits, iv.output_length - start));
        decoded.window = std::move(window);
    } else if (window != nullptr) {
        store.give_back(store.context, std::move(window));
    }
    return decoded;
}

// Whether a fresh decoder at interval k's offset decodes its first byte, with no translation size
// in its stream header: the least a stream that really starts there gives.
bool chm_interval_first_byte(const ChmIntervals& iv, const ChmIntervalStore& store, ChmIntervalDecoder& decoder,
                             uint32_t k) {
    bool reaches_past = false, read = false;
    try {
        chm_interval_input(iv, decoder, k, &reaches_past, &read);
    } catch (const std::bad_alloc&) {
        return false;
    }
    ChmWindowBuffer window = read ? store.window(store.context, iv.window_bits) : nullptr;
    if (window == nullptr || lzx_restart_state(decoder.lent, iv.window_bits, k > 0, false, window.get()) != LZX_OK) {
        if (window != nullptr) store.give_back(store.context, std::move(window));
        return false;
    }
    LzxHeaderMark mark{};
    decoder.lent.header_marks = &mark;
    decoder.lent.header_mark_capacity = 1;
    const LzxResult result = lzx_decompress_window(decoder.lent, decoder.in, int32_t(decoder.in_length), 1);
    decoder.lent.header_marks = nullptr;
    decoder.lent.header_mark_capacity = 0;
    store.give_back(store.context, std::move(window));
    return result == LZX_OK && mark.translation_size == 0;
}

// ---------------------------------------------------------------------------------------------
// Intervals from the store
// ---------------------------------------------------------------------------------------------

// Interval k by its own checks: from the store, or decoded and kept there (with `before`, interval
// k - 1, where the caller holds it); null where there was no memory for it. Its matches may read
// the interval before, which must then be in the history window: back from k to the first
// interval that stands on its own (or follows one the store holds), then forward, each decoded
// with the one before and kept.
ChmHeldInterval chm_interval_decoded(const ChmIntervals& iv, const ChmIntervalStore& store, ChmIntervalDecoder& decoder,
                                 uint32_t k, ChmHeldInterval before = nullptr) {
    if (ChmHeldInterval found = store.held(store.context, iv, k)) return found;
    if (before == nullptr && k > 0) before = store.held(store.context, iv, k - 1);
    bool needs_before = false;
    ChmDecodedInterval decoded = chm_interval_decode(iv, store, decoder, k, before.get(), &needs_before);
    if (needs_before) {
        uint32_t first = k - 1;
        for (;;) {
            before = first > 0 ? store.held(store.context, iv, first - 1) : nullptr;
            decoded = chm_interval_decode(iv, store, decoder, first, before.get(), &needs_before);
            if (!needs_before) break;
            --first;
        }
        for (uint32_t at = first; at < k; ++at) {
            if (decoded.decode_loss == CHM_LOST_NO_MEMORY) return nullptr;
            before = store.keep(store.context, std::move(decoded));
            if (before == nullptr) return nullptr;
            decoded = chm_interval_decode(iv, store, decoder, at + 1, before.get(), &needs_before);
        }
    }
    if (decoded.decode_loss == CHM_LOST_NO_MEMORY) return nullptr;
    return store.keep(store.context, std::move(decoded));
}

// Interval k's verdict, all checks made, from its own decode `held` and the next interval's.
ChmLoss chm_interval_find_verdict(const ChmIntervals& iv, const ChmIntervalStore& store, ChmIntervalDecoder& decoder,
                                  uint32_t k, const ChmHeldInterval& held) {
    if (held->decode_loss != CHM_DELIVERED || k + 1 == iv.starts.size()) return held->decode_loss;
    const ChmHeldInterval next = chm_interval_decoded(iv, store, decoder, k + 1, held);
    if (next == nullptr) return CHM_LOST_NO_MEMORY;
    if (next->decode_loss == CHM_DELIVERED) return CHM_DELIVERED;
    // The next interval is not sound by its own checks. A stream cut short before its end
    // explains that; otherwise it confirms this one only where this one did not end with a stored
    // block and a stream really starts at its offset.
    if (chm_interval_end(iv, k + 1) > iv.input_length) return CHM_DELIVERED;
    if (held->ends_stored) return CHM_LOST_DAMAGED;
    // This one is used last again, so that the look at the next one's start takes another window.
    (void)store.held(store.context, iv, k);
    return chm_interval_first_byte(iv, store, decoder, k + 1) ? CHM_DELIVERED : CHM_LOST_DAMAGED;
}

}  // namespace

ChmLoss chm_interval_read(const ChmIntervals& iv, const ChmIntervalStore& store, ChmIntervalDecoder& decoder,
                          uint32_t k, ChmHeldInterval* out) {
    out->reset();
    try {
        const int known = store.verdict(store.context, iv, k);
        if (known > int(CHM_DELIVERED)) return ChmLoss(known);
        ChmHeldInterval held = chm_interval_decoded(iv, store, decoder, k);
        if (held == nullptr) return CHM_LOST_NO_MEMORY;
        ChmLoss verdict = held->decode_loss;
        if (known != int(CHM_DELIVERED) || verdict != CHM_DELIVERED) {
            verdict = chm_interval_find_verdict(iv, store, decoder, k, held);
            if (verdict != CHM_LOST_NO_MEMORY) store.note_verdict(store.context, iv, k, verdict);
        }
        if (verdict == CHM_DELIVERED) *out = std::move(held);
        return verdict;
    } catch (const std::bad_alloc&) {
        return CHM_LOST_NO_MEMORY;
    }
}

ChmLoss chm_read_intervals(const ChmIntervals& iv, const ChmIntervalStore& store, ChmIntervalDecoder& decoder,
                           uint32_t offset, uint32_t length, uint8_t* out) {
    ChmHeldInterval held;
    return chm_interval_pieces(
        iv, offset, length,
        [&](uint32_t k, const uint8_t** bytes) {
            const ChmLoss loss = chm_interval_read(iv, store, decoder, k, &held);
            *bytes = held != nullptr ? held->bytes() : nullptr;
            return loss;
        },
        [out](const uint8_t* bytes, size_t size, size_t done) {
            std::copy(bytes, bytes + size, out + done);
            return true;
        });
}

bool chm_interval_decoder_reserve(ChmIntervalDecoder& decoder, uint32_t window_bits, uint32_t input) {
    if (lzx_init_state(decoder.history, window_bits) != LZX_OK) return false;
    const uint32_t room = std::max(CHM_INTERVAL_READ_AHEAD, input);
    if (decoder.input_room < room) {
        decoder.input_of = nullptr;
        decoder.input.reset();
        decoder.input_room = 0;
        decoder.input.reset(new (std::nothrow) uint8_t[room]);
        if (decoder.input == nullptr) return false;
        decoder.input_room = room;
    }
    return true;
}
