// Little-endian fields of the container's records, read a byte at a time: right on either byte
// order, at any alignment.
#pragma once

#include <cstdint>

inline uint16_t chm_get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t chm_get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t chm_get_u64(const uint8_t* p) { return uint64_t(chm_get_u32(p)) | (uint64_t(chm_get_u32(p + 4)) << 32); }
