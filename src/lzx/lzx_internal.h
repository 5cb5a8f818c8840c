// LZX decoder internals: the prototypes shared between the decoder's files. Nothing here is part
// of the public contract of lzx.h.
#pragma once

#include <cstdint>

#include "lzx/lzx.h"
#include "lzx/lzx_format.h"

// Reads the code lengths of positions first .. last-1 of `lengths` through a freshly read pretree
// (kept in the state's pretree arrays), each coded as a difference against the length held there
// before. Runs are not clipped at `last`: a run that starts below it writes all its entries, up to
// `last` + 49, so `lengths` must hold at least `last` + 50 entries. Works on a copy of `stream` and
// stores it back only on LZX_OK; LZX_ERR_DATA for an unusable pretree or an undecodable pretree
// symbol. The input end is not checked here: the block decoder judges it after all trees of a
// block are read.
LzxResult lzx_read_lengths(LzxState& state, uint8_t* lengths, uint32_t first, uint32_t last, BitStream& stream);

// The default path's lzx_read_lengths: the same lengths, results and stream left behind, read
// through a decode table of the pretree (the state's pretree_lookup is not built) and on the wide
// bit reader where the input has room.
LzxResult lzx_read_lengths_fast(LzxState& state, uint8_t* lengths, uint32_t first, uint32_t last, BitStream& stream);

// The call-translation pass: the final step of every successful decoding call. Counts the call in
// decode_calls and, while translation is on, turns the absolute operands of the 0xE8 bytes in
// `output` (this call's bytes) back into relative ones, advancing e8_position. True when it
// changed a byte.
bool lzx_translate_calls(LzxState& state, uint8_t* output, int32_t output_length);

// The decoder's one way out on bad input: a condition that must hold, or a step whose failure
// ends the routine with the same result.
#define LZX_CHECK(condition)                    \
    do {                                        \
        if (!(condition)) return LZX_ERR_DATA;  \
    } while (0)
#define LZX_TRY(step)                                   \
    do {                                                \
        const LzxResult lzx_step_result_ = (step);      \
        if (lzx_step_result_ != LZX_OK) return lzx_step_result_; \
    } while (0)
