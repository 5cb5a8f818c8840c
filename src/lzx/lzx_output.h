// Copying decoded runs from the window to the caller's output. The output is written once and
// not read again by the decoder, and is usually far larger than the caches: where the machine
// has streaming stores, whole aligned 16-byte blocks go straight to memory, without first
// reading each destination line into the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Runs shorter than this are copied plainly: the fence after streaming stores costs more.
inline constexpr size_t LZX_STREAM_COPY_MIN = 4096;

static inline void lzx_copy_out(uint8_t* out, const uint8_t* from, size_t length) {
#if defined(__SSE2__)
    if (length >= LZX_STREAM_COPY_MIN) {
        const size_t head = (16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15;
        std::memcpy(out, from, head);
        size_t i = head;
        for (; i + 64 <= length; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 48), d);
        }
        _mm_sfence();
        std::memcpy(out + i, from + i, length - i);
        return;
    }
#endif
    std::memcpy(out, from, length);
}
