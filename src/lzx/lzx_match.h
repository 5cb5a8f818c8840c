// The compressed-run step: decoding the literals and matches of one run of a verbatim or an
// aligned-offset block into the window.
#pragma once

#include <cstdint>

#include "lzx/lzx.h"

// The working state of one lzx_decompress call that a run reads and advances. The block decoder
// loads it from lzx_state at the start of the call and writes window_pos and R0..R2 back only
// when the whole call succeeds.
struct LzxRun {
    uint8_t* window;       // lzx_state.window
    uint32_t window_size;  // lzx_state.window_size, a power of two
    uint32_t window_pos;   // in: where the run starts, masked, with window_pos + length <= window_size;
                           // out: the run's end, window_pos + length
    uint32_t R0, R1, R2;   // repeated-offset queue, R0 the most recent
    int32_t length;        // bytes the run produces, > 0
    int32_t final_run;     // 1 when this run completes the call's output (nothing is decoded after it)
    int32_t window_filled; // 1 when the window has filled since lzx_init: its tail is this stream's
    int32_t unwritten_read;  // set when a match reads the tail before that (never cleared here)
};

// Decodes `run.length` bytes of a block of `block_type` (1 verbatim, 2 aligned offset) from
// `bits` into the window at run.window_pos, using the main, length and aligned-offset tables of
// lzx_state. Realigns `bits` whenever a literal or a match ends on a nonzero multiple of 32 KB.
//
// A match must end within its run, except in the final run: real writers declare the last block
// longer than its data, and its last match runs on into that padding. There the match is decoded
// only up to the run's end, so the window beyond the run keeps its history, the output receives
// exactly the run, and window_pos stays coherent with the bytes delivered; the rest of that match
// is dropped (nothing is decoded after the final run). Anywhere else such a match is LZX_ERR_DATA.
//
// LZX_ERR_DATA also for an undecodable symbol, and for a match offset of 0 or above window_size,
// which only damaged extra bits or offsets stored by an uncompressed block can give. Offsets up to
// window_size are legal even before the window was ever filled: they read what the window holds.
// On LZX_ERR_DATA the bytes already written stay in the window and `run` is left part-way.
LzxResult lzx_decode_run(LzxRun& run, BitStream& bits, uint32_t block_type);

// The same step on the wide bit reader, from run.window_pos up to where the run has no longer
// room for the longest match or the input no longer holds two refills; run.window_pos, R0..R2 and
// `bits` are left exactly as the careful loop would have left them at that symbol, so that it can
// finish the run. `run_end` is where the run ends. Same results as lzx_decode_run.
LzxResult lzx_decode_run_fast(LzxRun& run, BitStream& bits, uint32_t block_type, uint32_t run_end);

// Tests only: true decodes every run with the careful loop alone, so that tests can compare the
// two paths on the same streams. false (the default) lets the fast loop take each run first.
extern bool lzx_use_reference_path;
