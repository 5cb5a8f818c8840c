// SHA-256, small and slow enough to read: used to compare extracted files with the corpus
// manifests and to name golden outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
    uint32_t state[8];
    uint8_t block[64];
    uint32_t block_used;  // bytes of `block` filled, 0..63
    uint64_t total;       // bytes fed so far
};

void sha256_init(Sha256* ctx);
void sha256_update(Sha256* ctx, const void* data, size_t length);
// The digest as 64 lower-case hexadecimal digits. `ctx` is used up.
std::string sha256_final_hex(Sha256* ctx);

std::string sha256_hex(const void* data, size_t length);
