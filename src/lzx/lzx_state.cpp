// Setting up a decoder state for a stream, and releasing it.

#include <cstdlib>
#include <cstring>

#include "lzx/lzx.h"
#include "lzx/lzx_format.h"


// Unsigned difference: one comparison refuses both too small and too large (and "-1").
static bool lzx_window_bits_ok(uint32_t window_bits) {
    return window_bits - LZX_MIN_WINDOW_BITS <= LZX_MAX_WINDOW_BITS - LZX_MIN_WINDOW_BITS;
}

// Everything but the window: a new stream at its first byte.
static void lzx_start_stream(LzxState& state, uint32_t window_bits) {
    state.window_size = 1u << window_bits;
    state.R0 = 1;
    state.R1 = 1;
    state.R2 = 1;
    state.header_done = false;
    state.decode_calls = 0;
    state.block_remaining = 0;
    state.block_type = 0;
    state.match_remaining = 0;
    state.e8_position = 0;
    state.e8_active = false;
    state.e8_declared = false;
    state.window_pos = 0;
    state.tables_built = 0;
    state.header_mark_count = 0;
    state.window_filled = false;
    state.unwritten_read = false;
    state.end_bit = 0;
    state.end_byte = 0;
    state.halted = false;
    state.main_symbol_count = static_cast<uint16_t>(LZX_LITERALS + LZX_LENGTH_HEADERS * lzx_position_slots(window_bits));

    // Lengths are coded as differences against the previous tree, so a new stream starts from
    // zeros. The spare entries are left alone: only runs ever write there, and they are read back
    // only as old lengths of the positions those runs reached.
    std::memset(state.main_lengths, 0, LZX_MAIN_SYMBOLS);
    std::memset(state.length_lengths, 0, LZX_LENGTH_SYMBOLS);
}

// Lets go of the window: frees it when it is the state's own.
static void lzx_drop_window(LzxState& state) {
    if (!state.window_lent) std::free(state.window);
    state.window = nullptr;
    state.window_capacity = 0;
    state.window_lent = false;
}

LzxResult lzx_init_state(LzxState& state, uint32_t window_bits) {
    if (!lzx_window_bits_ok(window_bits)) return LZX_ERR_FORMAT;
    const uint32_t size = 1u << window_bits;

    // A window large enough is kept, whatever its old contents: a 2 MB window serves a 32 KB stream.
    // A new one starts as zeros, so that a damaged stream whose matches reach back before its
    // first byte copies zeros, never whatever the heap held there.
    if (state.window_lent || (state.window_capacity < size && state.window != nullptr)) lzx_drop_window(state);
    if (state.window == nullptr) {
        state.window = static_cast<uint8_t*>(std::calloc(size, 1));
        if (state.window == nullptr) return LZX_ERR_NOMEM;
        state.window_capacity = size;
    }
    lzx_start_stream(state, window_bits);
    return LZX_OK;
}

LzxResult lzx_init_state_window(LzxState& state, uint32_t window_bits, uint8_t* buffer) {
    if (!lzx_window_bits_ok(window_bits) || buffer == nullptr) return LZX_ERR_FORMAT;
    if (state.window != buffer) lzx_drop_window(state);
    state.window = buffer;
    state.window_capacity = static_cast<uint32_t>(lzx_window_buffer_size(window_bits));
    state.window_lent = true;
    lzx_start_stream(state, window_bits);
    return LZX_OK;
}

LzxResult lzx_restart_state(LzxState& state, uint32_t window_bits, bool at_fill, bool history, uint8_t* buffer) {
    const LzxResult result =
        buffer != nullptr ? lzx_init_state_window(state, window_bits, buffer) : lzx_init_state(state, window_bits);
    if (result != LZX_OK) return result;
    if (at_fill) state.window_pos = state.window_size;
    if (history) {
        if (!at_fill) std::memset(state.window, 0, state.window_size);
        state.window_filled = true;
    }
    return LZX_OK;
}

void lzx_release_state(LzxState& state) {
    lzx_drop_window(state);
    state.window_size = 0;
}

