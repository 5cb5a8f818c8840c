// The compressed-run step: decoding the literals and matches of one run of a verbatim or an
// aligned-offset block. Two loops do it alike: the fast one while the run, the input and the
// window have room for the worst case of a symbol, the careful one everywhere. The block decoder
// gives each run to the fast loop first and lets the careful loop go on from where it stops.
#pragma once

#include <cstdint>

#include "lzx/lzx.h"

// Where a run's bytes go and what its matches may read. Window position p of the current pass
// through the window is out[p]: `out` is the window itself, or, where a call decodes straight
// into its output, the place in the output where the pass began. A match at position p with
// offset d reads out[p - d ..] when d <= p + history; otherwise its source begins in the window's
// tail, at window[window_size + p - d], and runs on at out[0] when it reaches window[window_size].
// So the tail is the window's, bytes of the previous pass (or, before the window first filled,
// whatever it held), unless the previous pass lies in the same output just behind `out`.
struct LzxRun {
    uint8_t* out;             // window position 0 of the current pass
    uint8_t* window;          // the state's window
    uint32_t window_size;     // the state's window_size, a power of two
    uint32_t history;         // bytes of this stream directly behind `out`: 0 or window_size
    uint32_t window_pos;      // in: where the run goes on; out: where decoding stopped
    uint32_t end;             // where the run ends: window_pos <= end <= window_size
    // Positions below this may take the bytes that a word-wise match copy writes past the
    // match's end: they are written again before the call ends. 0 where none may, as where the
    // window's tail lies behind the run's end.
    uint32_t write_end;
    uint32_t R0, R1, R2;      // repeated-offset queue, R0 the most recent
    uint32_t match_remaining; // bytes of a match still to copy from R0 back; 0: none
    bool window_filled;       // the window has filled since lzx_init_state: its tail is this stream's
    bool unwritten_read;      // set when a match reads the tail before that (never cleared here)
    bool reference_tables;    // decode main and length symbols with the reference tables
};

// Each routine below decodes from run.window_pos toward run.end, with the state's main, length
// and aligned-offset tables and its block type (1 verbatim, 2 aligned offset), and realigns
// `bits` whenever a literal or a match ends on a nonzero multiple of 32 KB.
//
// A match that runs past run.end is decoded up to it and its remaining bytes kept in
// run.match_remaining; the block decoder refuses it at the next block boundary and lets the call
// end with it pending otherwise. Bytes beyond run.end are never written, except as write_end
// allows. A match that is cut short has not ended: no realignment at the cut.
//
// LZX_ERR_DATA for a match offset of 0 or above window_size, which only damaged extra bits or
// offsets stored by an uncompressed block can give. Offsets up to window_size are legal even
// before the window was ever filled: they read what the window holds. On LZX_ERR_DATA the bytes
// already written stay and `run` is left part-way.

// The rest of a match that the previous call cut short: run.match_remaining bytes from R0 back,
// copied at run.window_pos as the careful loop copies any match, cut again if the run ends first.
void lzx_finish_match(LzxRun& run, BitStream& bits);

// The careful loop: one symbol at a time on the 16-bit reader, every check made, every match
// copied byte by byte, until run.window_pos reaches `stop` (at most run.end). Needs no match
// pending.
LzxResult lzx_decode_run(LzxState& state, LzxRun& run, BitStream& bits, uint32_t stop);

// The fast loop: the same symbols on the wide bit reader with the decode tables, matches copied
// by whole words, from run.window_pos for as long as the run holds the longest match before its
// end and before the next multiple of 32 KB, the input holds the loads of one more symbol, and
// (where the copies write past a match) write_end leaves room for them. run.window_pos, the queue
// and `bits` are left exactly as the careful loop would have left them at that symbol. Needs the
// decode tables built with the block's trees and no match pending. Same results as the careful
// loop.
LzxResult lzx_decode_run_fast(LzxState& state, LzxRun& run, BitStream& bits);
