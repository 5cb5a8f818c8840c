// Where a container's bytes come from: a file, a block of memory or a caller's callbacks, read at
// any offset from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

struct ChmSource {
    // Reads up to `length` bytes at `offset` into `buffer` and returns how many it read: fewer
    // only where the data ends or cannot be read. Called from several threads at once.
    size_t (*read)(void* context, uint64_t offset, uint8_t* buffer, size_t length) = nullptr;
    // Releases `context` when the container is closed; may be null.
    void (*close)(void* context) = nullptr;
    void* context = nullptr;
    uint64_t size = 0;  // bytes of the data
};

// chm_source_read() reads `length` bytes at `position` into `buffer` and returns how many it
// read: fewer where the data ends (or cannot be read) first, none at or past its end. Safe on
// several threads at once.
inline size_t chm_source_read(const ChmSource& source, uint64_t position, uint8_t* buffer, size_t length) {
    return position < source.size ? source.read(source.context, position, buffer, length) : 0;
}
