// Section bytes that read as an LZX stream of their own, for tests that need a decoder to go on
// decoding validly after it has lost its place.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

// `filler` bytes in which every 32 KB interval begins with the 16 bytes an uncompressed block of
// a whole 32 KB window starts with in the stream (its header, then the repeated offsets), and
// ends with the 16 bytes of an uncompressed block of 16 bytes. Stored as whole-window
// uncompressed blocks, such a section reads as valid blocks to a decoder 16 bytes ahead of its
// place, all the way to the end, where it runs out of input; and a decoder started 16 bytes into
// an interval reads a whole window from there.
inline std::string chmt_stream_lookalike(std::string filler) {
    static const uint8_t window_block[16] = {0x08, 0x30, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    static const uint8_t short_block[16] = {0x00, 0x60, 0x00, 0x02, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    constexpr size_t window = 32768;
    for (size_t at = 0; at < filler.size(); at += window) {
        std::copy(window_block, window_block + 16, filler.begin() + long(at));
        if (at + window <= filler.size()) {
            std::copy(short_block, short_block + 16, filler.begin() + long(at + window - 16));
        }
    }
    return filler;
}
