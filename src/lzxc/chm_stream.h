// A compressed section's LZX stream decoded whole in one pass, checked against its ResetTable
// (see chm_stream.cpp for the design).
#pragma once

#include <cstdint>
#include <vector>

struct LzxState;  // lzx/lzx.h

// A stretch [start, end) of a decoded section: 32-bit, as the section's length is (its ResetTable
// gives it so).
struct ChmSpan {
    uint32_t start;
    uint32_t end;
};

// A compressed section's stream and what is known of its reset points, for chm_decode_stream.
struct ChmStream {
    const uint8_t* input;      // the Content's bytes
    uint32_t input_length;     // how many of them the decoder is given
    uint8_t* output;           // the whole decoded section
    uint32_t output_length;
    uint32_t window_bits;      // the window: 2^window_bits bytes, 15..21
    // The stream's reset points, one every window of output: reset_offsets[k] is where the
    // stream header of reset point k (output offset k * window) begins in the input, as the
    // container's table lists it; only points whose offsets are consistent are given.
    const uint64_t* reset_offsets;
    uint32_t reset_count;
    bool restartable;          // a fresh decoder may start at a listed reset point
    // The table lists the whole stream (ChmResetPoints::whole): past the section's end, where
    // writers code the rest of its last 32 KB frame all the same (chm_stream_ends_at), it must
    // end at stream_length, the stream's length as the table gives it. A Content cut short cannot.
    bool end_listed = false;
    uint32_t stream_length = 0;
};

// What chm_decode_stream made of a stream.
struct ChmStreamResult {
    std::vector<ChmSpan> trusted;  // stretches of the output that hold the section's true bytes
    bool memory_failed = false;    // the decoder's window could not be had
    // The most times any one reset interval was decoded (a look at the first byte from a point
    // not counted).
    uint32_t most_decodes = 0;
};

// The checks a fresh decoder's stretch of the stream must pass, shared by the one pass, its
// restarts and the threads, so that none of them accepts what another refuses.
//
// After a call on `state` that ended at output offset point * window, with the call's input
// beginning at byte `at` of the stream: true when the stream stands exactly at reset point
// `point` as the table lists it: the window just filled, no block and no match running on over
// the point, the next stream header at the listed offset. `point` must be below reset_count.
bool chm_stands_at_point(const LzxState& state, const ChmStream& s, uint64_t at, uint32_t point);
// After a call on `state` that ended at the end of the section, with the call's input beginning
// at byte `at`: true when the stream ends where the table says, or the table does not say. Where
// it does (end_listed), the stream is decoded on past the section's end (into a buffer of its
// own) to the end of the block in which the section ends and to the end of its 32 KB frame,
// through whatever blocks lie there, the nearer first: at one of the two, with no match running
// on, the stream must end, in its last 16-bit word (or, after an odd stored block, at the pad
// byte that follows it). Nothing is decoded past the window's end, nor past the farther of them.
bool chm_ends_where_listed(LzxState& state, const ChmStream& s, uint64_t at);
// The same check on a stream of `stream_length` bytes whose `input_length` bytes are at `input`,
// the last call's input having begun at byte `at` of it.
bool chm_stream_ends_at(LzxState& state, const uint8_t* input, uint64_t input_length, uint64_t at,
                        uint64_t stream_length);

// Decodes the whole stream in one pass and checks it against the table; where the pass fails, or
// where the stream does not stand at a listed reset point or end where the table says, distrusts
// what it decoded since the last point that agreed (and the interval before that point, where
// the point does not confirm it), and goes on from a later listed point with a fresh decoder, an
// interval at a time. Every reset interval is decoded at most twice.
ChmStreamResult chm_decode_stream(const ChmStream& stream);
