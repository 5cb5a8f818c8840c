// A compressed section's ResetTable: where in the stream each window's bytes begin.
#pragma once

#include <cstdint>
#include <vector>

// The reset points a section's ResetTable (`length` bytes at `bytes`) lists for a window of
// `window_bits`, for a stream of `stream_length` bytes (the compressed length the table gives)
// of which the decoder is given `input_length`: offsets[k] is where the stream header of reset
// point k (output offset k * window) begins, for every point up to where the table stops being
// consistent or lists an offset beyond the input.
struct ChmResetPoints {
    std::vector<uint64_t> offsets;
    // Every entry the table declares is consistent with the stream, and there is one for each
    // 32 KB frame of the `output_length` bytes of the section and no more, or one more that lists
    // the stream's end: the table describes the whole stream, which ends at stream_length.
    bool whole = false;
};
ChmResetPoints chm_reset_points(const uint8_t* bytes, uint32_t length, uint32_t window_bits, uint32_t input_length,
                                uint32_t stream_length, uint32_t output_length);
