// Damage to a compressed section's Content that takes its stream out of place or garbles it,
// with the Content's length and everything around it kept: for the corpus test and for the
// damage attack tool, which must mean the same by each kind.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

enum ChmtDamage {
    CHMT_DAMAGE_REMOVED,      // `count` bytes taken out; the rest moves up, zeros fill the end
    CHMT_DAMAGE_DUPLICATED,   // `count` bytes written twice; the end falls off
    CHMT_DAMAGE_MOVED,        // `count` bytes taken out and put in again as zeros ending at `to`
    CHMT_DAMAGE_OVERWRITTEN,  // `count` bytes replaced by noise
    CHMT_DAMAGE_KINDS,
};

// chmt_damage_name() returns the word for `kind`: "removed", "duplicated", "moved", "overwritten".
const char* chmt_damage_name(ChmtDamage kind);

// chmt_damage() damages the Content [begin, end) of `bytes`: `count` bytes at Content offset `at`,
// as `kind` says; `to` (past at + count) is where a moved range ends again, and `noise` gives
// each byte that overwrites (needed for CHMT_DAMAGE_OVERWRITTEN alone).
void chmt_damage(std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end, ChmtDamage kind, uint64_t at,
                 uint64_t count, uint64_t to, const std::function<uint8_t()>& noise = {});
