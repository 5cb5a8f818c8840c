// The default decoder state and the set-up and release of a state for a stream.

#include <cstdlib>
#include <cstring>

#include "lzx/lzx.h"
#include "lzx/lzx_format.h"

LzxState lzx_state;

LzxResult lzx_init_state(LzxState& state, uint32_t window_bits) {
    // Unsigned difference: one comparison refuses both too small and too large (and "-1").
    if (window_bits - LZX_MIN_WINDOW_BITS > LZX_MAX_WINDOW_BITS - LZX_MIN_WINDOW_BITS) return LZX_ERR_FORMAT;
    const uint32_t size = 1u << window_bits;

    // A window large enough is kept, whatever its old contents: a 2 MB window serves a 32 KB stream.
    // A new one starts as zeros, so that a damaged stream whose matches reach back before its
    // first byte copies zeros, never whatever the heap held there.
    if (state.window_capacity < size && state.window != nullptr) {
        std::free(state.window);
        state.window = nullptr;
    }
    if (state.window == nullptr) {
        state.window = static_cast<uint8_t*>(std::calloc(size, 1));
        if (state.window == nullptr) return LZX_ERR_NOMEM;
        state.window_capacity = size;
    }
    state.window_size = size;

    state.R0 = 1;
    state.R1 = 1;
    state.R2 = 1;
    state.header_done = 0;
    state.decode_calls = 0;
    state.block_remaining = 0;
    state.block_type = 0;
    state.match_remaining = 0;
    state.e8_position = 0;
    state.e8_active = 0;
    state.e8_declared = 0;
    state.window_pos = 0;
    state.header_mark_count = 0;
    state.window_filled = 0;
    state.unwritten_read = 0;
    state.end_bit = 0;
    state.end_byte = 0;
    state.main_symbol_count = static_cast<uint16_t>(LZX_LITERALS + LZX_LENGTH_HEADERS * lzx_position_slots(window_bits));

    // Lengths are coded as differences against the previous tree, so a new stream starts from
    // zeros. The spare entries are left alone: only runs ever write there, and they are read back
    // only as old lengths of the positions those runs reached.
    std::memset(state.main_lengths, 0, LZX_MAIN_SYMBOLS);
    std::memset(state.length_lengths, 0, LZX_LENGTH_SYMBOLS);
    return LZX_OK;
}

LzxResult lzx_restart_state(LzxState& state, uint32_t window_bits, bool at_fill, bool history) {
    const LzxResult result = lzx_init_state(state, window_bits);
    if (result != LZX_OK) return result;
    if (at_fill) state.window_pos = state.window_size;
    if (history) {
        if (!at_fill) std::memset(state.window, 0, state.window_size);
        state.window_filled = 1;
    }
    return LZX_OK;
}

void lzx_release_state(LzxState& state) {
    std::free(state.window);
    state.window = nullptr;
    state.window_capacity = 0;
    state.window_size = 0;
}

LzxResult lzx_init(uint32_t window_bits) { return lzx_init_state(lzx_state, window_bits); }
