// The call-translation pass. The compressor turned the relative operand of every x86 CALL (0xE8)
// into an absolute position to make repeated calls to one target look alike; this turns them
// back, in place in the caller's output. The window keeps the untranslated bytes, which later
// matches copy.

#include <cstdint>

#include "lzx/lzx.h"
#include "lzx/lzx_internal.h"

// Positions are 32-bit signed values that wrap like the compressor's; the sums are formed in
// unsigned arithmetic, where wrapping is defined, and read back as signed.
static int32_t lzx_add_wrapping(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
static int32_t lzx_subtract_wrapping(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

bool lzx_translate_calls(LzxState& state, uint8_t* output, int32_t output_length) {
    const uint32_t call = state.decode_calls;
    state.decode_calls = call + 1;
    if (call >= LZX_E8_MAX_CALLS) return false;  // translation covers the first 32768 calls only
    const int32_t file_size = state.e8_file_size;
    if (file_size == 0) return false;      // the stream carries no translated calls

    int32_t pos = state.e8_position;
    state.e8_position = lzx_add_wrapping(pos, output_length);
    if (output_length < LZX_E8_MIN_OUTPUT || !state.e8_active) return false;

    // An 0xE8 in the last 10 bytes is never examined, so no operand reaches the last 6 bytes.
    bool changed = false;
    for (int32_t i = 0; i < output_length - LZX_E8_TAIL;) {
        if (output[i] != LZX_E8_OPCODE) {
            i += 1;
            pos = lzx_add_wrapping(pos, 1);
            continue;
        }
        uint8_t* operand = output + i + 1;
        const int32_t absolute = static_cast<int32_t>(operand[0] | operand[1] << 8 | operand[2] << 16 |
                                                      static_cast<uint32_t>(operand[3]) << 24);
        // In range -pos <= v < file_size; compared in 64 bits so that -pos cannot overflow.
        if (-static_cast<int64_t>(pos) <= absolute && absolute < file_size) {
            const int32_t relative = absolute >= 0 ? lzx_subtract_wrapping(absolute, pos)
                                                   : lzx_add_wrapping(absolute, file_size);
            const uint32_t bytes = static_cast<uint32_t>(relative);
            changed |= bytes != static_cast<uint32_t>(absolute);
            operand[0] = static_cast<uint8_t>(bytes);
            operand[1] = static_cast<uint8_t>(bytes >> 8);
            operand[2] = static_cast<uint8_t>(bytes >> 16);
            operand[3] = static_cast<uint8_t>(bytes >> 24);
        }
        // The operand bytes are never examined as opcodes themselves.
        i += 5;
        pos = lzx_add_wrapping(pos, 5);
    }
    return changed;
}
