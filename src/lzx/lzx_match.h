// The compressed-run step: decoding the literals and matches of one run of a verbatim or an
// aligned-offset block into the window. Two loops do it alike: the fast one while the run and the
// input have room for the worst case of a symbol, the careful one everywhere. The block decoder
// gives each run to the fast loop first and lets the careful loop finish it.
#pragma once

#include <cstdint>

#include "lzx/lzx.h"

// The working state of one decoding call that a run reads and advances. The block decoder loads
// it from the LzxState at the start of the call and writes window_pos, R0..R2 and the match cut
// by the call's end back only when the whole call succeeds.
struct LzxRun {
    uint8_t* window;          // the state's window
    uint32_t window_size;     // the state's window_size, a power of two
    uint32_t window_pos;      // in: where the run goes on; out: where decoding stopped, at most `end`
    uint32_t end;             // where the run ends: window_pos <= end <= window_size
    uint32_t R0, R1, R2;      // repeated-offset queue, R0 the most recent
    uint32_t match_remaining; // bytes of a match still to copy from match_offset back; 0: none
    uint32_t match_offset;
    int32_t final_run;        // 1 when this run completes the call's output (nothing is decoded after it)
    int32_t window_filled;    // 1 when the window has filled since lzx_init_state: its tail is this stream's
    int32_t unwritten_read;   // set when a match reads the tail before that (never cleared here)
};

// Each routine below decodes from run.window_pos toward run.end in the window, with the state's
// main, length and aligned-offset tables and its block type (1 verbatim, 2 aligned offset), and
// realigns `bits` whenever a literal or a match ends on a nonzero multiple of 32 KB.
//
// A match must end within its run, except in the final run: the call ends there, so the match is
// decoded only up to the run's end and its remaining bytes are kept in run.match_remaining for the
// next call. The window beyond the run keeps its history and window_pos stays coherent with the
// bytes delivered. Anywhere else such a match is LZX_ERR_DATA. A match that is cut short has not
// ended: no realignment at the cut.
//
// LZX_ERR_DATA also for an undecodable symbol, and for a match offset of 0 or above window_size,
// which only damaged extra bits or offsets stored by an uncompressed block can give. Offsets up to
// window_size are legal even before the window was ever filled: they read what the window holds.
// On LZX_ERR_DATA the bytes already written stay in the window and `run` is left part-way.

// The rest of a match that the previous call cut short: run.match_remaining bytes from
// run.match_offset back, copied at run.window_pos as the careful loop copies any match, cut again
// if the run ends first.
LzxResult lzx_finish_match(LzxRun& run, BitStream& bits);

// The careful loop: one symbol at a time on the 16-bit reader, every check made, every match
// copied byte by byte, up to run.end. Needs no match pending.
LzxResult lzx_decode_run(LzxState& state, LzxRun& run, BitStream& bits);

// The fast loop: the same symbols on the wide bit reader, copied by whole words, from
// run.window_pos up to where the run has no longer room for the longest match or the input no
// longer holds two refills; run.window_pos, R0..R2 and `bits` are left exactly as the careful loop
// would have left them at that symbol, so that it can finish the run. Needs the state's fast
// tables built with the block's trees (fast_trees) and no match pending. Same results as
// lzx_decode_run.
LzxResult lzx_decode_run_fast(LzxState& state, LzxRun& run, BitStream& bits);

// Tests only, set while nothing decodes: true decodes every run with the careful loop alone, so
// that tests can compare the two loops on the same streams. false (the default) lets the fast loop
// take each run first.
extern bool lzx_use_reference_path;
