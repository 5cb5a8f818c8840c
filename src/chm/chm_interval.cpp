// Reset intervals decoded one at a time (see chm_interval.h): which sections allow it, and the
// decode and checks of one interval.
#include "chm/chm_interval.h"

#include <algorithm>
#include <new>

#include "chm/chm_internal.h"

namespace {

// Stream headers one interval may read: its own, and one more for each block of length 0 that
// follows it, which re-reads the header of a window just filled. More than this is not a stream
// any writer makes.
constexpr uint32_t CHM_INTERVAL_MAX_HEADERS = 16;

// The most stream bytes one interval may take: a window's worth stored whole, with the headers of
// its blocks and stored offsets, is far below twice the window. An interval listed as longer is
// not read one at a time (the table is wrong, or the stream is not one these writers make).
constexpr uint64_t chm_interval_max_input(uint32_t window_bits) { return uint64_t(2) << window_bits; }

// Where interval k's stream ends as the table lists it: where the next begins, or the stream's
// length for the last one.
uint32_t chm_interval_end(const ChmIntervals& iv, uint32_t k) {
    return k + 1 < iv.starts.size() ? iv.starts[k + 1] : iv.compressed_length;
}

// One try at interval k: decoded with a fresh decoder, `history` telling whether the decoder's
// window already holds the sound bytes of the interval before (or, for k 0, should be zeros).
// CHM_DELIVERED when sound; `needs_history` when it is not sound only because a match read from
// before its start without that history.
ChmLoss chm_interval_try(const ChmIntervals& iv, ChmIntervalReader& reader, uint32_t k, bool history,
                         bool* needs_history) {
    *needs_history = false;
    const uint32_t window = uint32_t(1) << iv.window_bits;
    const uint32_t out_start = uint32_t(uint64_t(k) * window);
    const uint32_t out_length = std::min(window, iv.output_length - out_start);
    const uint32_t start = iv.starts[k];
    const uint32_t end = chm_interval_end(iv, k);
    // The bytes the file holds of this interval's stream; a stream short of them fails its decode
    // or its checks.
    const uint32_t held_end = std::min(end, iv.input_length);
    const uint32_t in_length = held_end > start ? held_end - start : 0;
    const bool reaches_past = end > iv.input_length;
    const ChmLoss lost = reaches_past ? iv.short_loss : CHM_LOST_DAMAGED;

    try {
        reader.input.resize(in_length);
        reader.output.resize(window);
    } catch (const std::bad_alloc&) {
        return CHM_LOST_NO_MEMORY;
    }
    if (iv.input != nullptr) {
        std::copy(iv.input + start, iv.input + start + in_length, reader.input.begin());
    } else if (in_length > 0 &&
               chm_read_file(iv.chm, iv.input_position + start, reader.input.data(), in_length) != in_length) {
        return lost;
    }
    const LzxResult init = lzx_restart_state(reader.state, iv.window_bits, k > 0, history);
    if (init != LZX_OK) return init == LZX_ERR_NOMEM ? CHM_LOST_NO_MEMORY : CHM_LOST_DAMAGED;

    LzxHeaderMark marks[CHM_INTERVAL_MAX_HEADERS];
    LzxState& state = reader.state;
    state.header_marks = marks;
    state.header_mark_capacity = CHM_INTERVAL_MAX_HEADERS;
    const LzxResult result = lzx_decompress_state(state, reader.input.data(), reader.output.data(),
                                                  int32_t(in_length), int32_t(out_length));
    state.header_marks = nullptr;
    state.header_mark_capacity = 0;
    if (result != LZX_OK) return lost;
    if (state.header_mark_count > CHM_INTERVAL_MAX_HEADERS) return lost;
    for (uint32_t i = 0; i < state.header_mark_count; ++i) {
        if (marks[i].output_offset != 0 || marks[i].translation_size != 0) return lost;
    }
    // Every interval but the last hands the stream on to the next exactly where the table lists it,
    // at the end of a block and of a match (having decoded a whole window, the decoder stands at a
    // fill).
    if (k + 1 < iv.starts.size() &&
        (state.block_remaining != 0 || state.match_remaining != 0 || state.end_bit != uint64_t(end - start) * 8)) {
        return lost;
    }
    if (state.unwritten_read) {
        *needs_history = true;
        return lost;
    }
    return CHM_DELIVERED;
}

}  // namespace

bool chm_intervals_layout(bool reset_every_window, const uint8_t* table, uint32_t table_length,
                          uint32_t window_bits, uint32_t output_length, uint32_t compressed_length,
                          uint32_t content_length, bool content_cut, const uint8_t* first_word,
                          ChmIntervals* out) {
    if (!reset_every_window || output_length == 0 || compressed_length < 2 || content_length < 2) return false;
    // The first bit of the stream is the first header's translation flag (the top bit of the first
    // little-endian 16-bit word). A stream that translates calls is decoded as a whole.
    if ((first_word[1] & 0x80) != 0) return false;
    const uint32_t count = chm_interval_count(output_length, window_bits);
    const std::vector<uint64_t> points = chm_reset_points(table, table_length, window_bits, compressed_length);
    if (points.size() < count) return false;
    out->starts.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        out->starts[k] = uint32_t(points[k]);
        const uint64_t end = k + 1 < count ? points[k + 1] : compressed_length;
        if (end - points[k] > chm_interval_max_input(window_bits)) return false;
    }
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
        reader.held = -1;
    }
    if (reader.held != int64_t(k)) {
        // An interval whose matches read the one before it is decoded again once that one is in
        // the window: back to the first that stands on its own, then forward.
        std::vector<uint32_t> chain;
        try {
            chain.push_back(k);
            for (;;) {
                const uint32_t at = chain.back();
                // The decoder's window holds the interval before `at` when the reader decoded that
                // one last, soundly.
                const bool history = at > 0 && reader.held == int64_t(at) - 1 && reader.held_loss == CHM_DELIVERED;
                bool needs_history = false;
                ChmLoss loss = chm_interval_try(iv, reader, at, history, &needs_history);
                if (needs_history && at == 0) {
                    loss = chm_interval_try(iv, reader, 0, true, &needs_history);  // a new stream's window is zeros
                } else if (needs_history) {
                    chain.push_back(at - 1);
                    continue;
                }
                if (loss == CHM_LOST_NO_MEMORY) {
                    reader.held = -1;  // not the interval's fault: another try may have the memory
                    return loss;
                }
                reader.held = at;
                reader.held_loss = loss;
                chain.pop_back();
                if (chain.empty()) break;
                if (loss != CHM_DELIVERED) {
                    reader.held = k;  // what reads a lost interval is lost with it
                    break;
                }
            }
        } catch (const std::bad_alloc&) {
            reader.held = -1;
            return CHM_LOST_NO_MEMORY;
        }
    }
    if (reader.held_loss == CHM_DELIVERED) *bytes = reader.output.data();
    return reader.held_loss;
}
