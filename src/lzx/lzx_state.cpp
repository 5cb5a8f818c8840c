// The decoder's single state, the position-slot tables, and the set-up of a new stream.

#include <cstdlib>
#include <cstring>

#include "lzx/lzx.h"
#include "lzx/lzx_internal.h"

LzxState lzx_state;

uint8_t lzx_slot_extra_bits[LZX_SLOT_EXTRA_BITS_ENTRIES];
uint32_t lzx_slot_base[LZX_SLOT_BASE_ENTRIES];

// Position slots a window of 2^window_bits bytes uses: two per window bit, except the two largest
// windows, whose slots widen to 17 extra bits each.
static uint32_t lzx_position_slots(uint32_t window_bits) {
    if (window_bits == 20) return 42;
    if (window_bits == 21) return 50;
    return 2 * window_bits;
}

// Both tables follow from one rule (extra bits grow by one every two slots, capped at 17), so they
// are computed rather than spelled out.
static void lzx_fill_slot_tables() {
    uint8_t extra = 0;
    for (int pair = 0; pair < LZX_SLOT_EXTRA_BITS_ENTRIES / 2; ++pair) {
        lzx_slot_extra_bits[2 * pair] = extra;
        lzx_slot_extra_bits[2 * pair + 1] = extra;
        if (pair != 0 && extra < LZX_MAX_EXTRA_BITS) ++extra;
    }
    uint32_t base = 0;
    for (int slot = 0; slot < LZX_SLOT_BASE_ENTRIES; ++slot) {
        lzx_slot_base[slot] = base;
        base += 1u << lzx_slot_extra_bits[slot];
    }
}

LzxResult lzx_init(uint32_t window_bits) {
    // Unsigned difference: one comparison refuses both too small and too large (and "-1").
    if (window_bits - LZX_MIN_WINDOW_BITS > LZX_MAX_WINDOW_BITS - LZX_MIN_WINDOW_BITS) return LZX_ERR_FORMAT;
    const uint32_t size = 1u << window_bits;

    // A window large enough is kept, whatever its old contents: a 2 MB window serves a 32 KB stream.
    // A new one starts as zeros, so that a damaged stream whose matches reach back before its
    // first byte copies zeros, never whatever the heap held there.
    if (lzx_state.window_capacity < size && lzx_state.window != nullptr) {
        std::free(lzx_state.window);
        lzx_state.window = nullptr;
    }
    if (lzx_state.window == nullptr) {
        lzx_state.window = static_cast<uint8_t*>(std::calloc(size, 1));
        if (lzx_state.window == nullptr) return LZX_ERR_NOMEM;
        lzx_state.window_capacity = size;
    }
    lzx_state.window_size = size;

    lzx_fill_slot_tables();

    lzx_state.R0 = 1;
    lzx_state.R1 = 1;
    lzx_state.R2 = 1;
    lzx_state.header_done = 0;
    lzx_state.fast_trees = 0;
    lzx_state.decode_calls = 0;
    lzx_state.block_remaining = 0;
    lzx_state.block_type = 0;
    lzx_state.e8_position = 0;
    lzx_state.e8_active = 0;
    lzx_state.window_pos = 0;
    lzx_state.header_mark_count = 0;
    lzx_state.window_filled = 0;
    lzx_state.unwritten_read = 0;
    lzx_state.end_bit = 0;
    lzx_state.main_symbol_count = static_cast<uint16_t>(LZX_LITERALS + LZX_LENGTH_HEADERS * lzx_position_slots(window_bits));

    // Lengths are coded as differences against the previous tree, so a new stream starts from
    // zeros. The spare entries are left alone: only runs ever write there, and they are read back
    // only as old lengths of the positions those runs reached.
    std::memset(lzx_state.main_lengths, 0, LZX_MAIN_SYMBOLS);
    std::memset(lzx_state.length_lengths, 0, LZX_LENGTH_SYMBOLS);
    return LZX_OK;
}
