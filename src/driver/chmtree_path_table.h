// A table of paths for the walk's plan: an open-addressed array of views of names that outlive
// it, with each key's hash kept beside it. A plan of a hundred thousand entries then costs a few
// arrays rather than an allocation per path, and its keys are hashed a word at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/chmtree_walk.h"

// Hashes of paths, eight bytes at a time. The values are only compared within one run, so the
// words are taken in the host's byte order.
inline uint64_t chmtree_hash_mix(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    return hash ^ (hash >> 29);
}

// The next eight bytes of `path` from `at`, or the bytes left padded with zeros.
inline uint64_t chmtree_hash_word(std::string_view path, size_t at) {
    uint64_t word = 0;
    std::memcpy(&word, path.data() + at, path.size() - at < 8 ? path.size() - at : 8);
    return word;
}

// The eight bytes of `word` with their ASCII capitals made small (as chmtree_fold does each).
inline uint64_t chmtree_fold_word(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    const uint64_t low7 = word & ~highs;
    const uint64_t from_a = low7 + (0x80 - 'A') * ones;      // high bit: the low 7 bits are 'A' or more
    const uint64_t past_z = low7 + (0x80 - 'Z' - 1) * ones;  // high bit: they are past 'Z'
    const uint64_t capital = (from_a ^ past_z) & ~word & highs;
    return word | capital >> 2;  // 0x80 >> 2 is the bit between 'A' and 'a'
}

struct ChmtreeExactHash {
    uint64_t operator()(std::string_view path) const {
        uint64_t hash = path.size();
        for (size_t at = 0; at < path.size(); at += 8) hash = chmtree_hash_mix(hash, chmtree_hash_word(path, at));
        return hash;
    }
};

struct ChmtreeExactEqual {
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Paths as a file system that ignores letter case compares them (chmtree_fold).
struct ChmtreeFoldedHash {
    uint64_t operator()(std::string_view path) const {
        uint64_t hash = path.size();
        for (size_t at = 0; at < path.size(); at += 8) {
            hash = chmtree_hash_mix(hash, chmtree_fold_word(chmtree_hash_word(path, at)));
        }
        return hash;
    }
};

struct ChmtreeFoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (chmtree_fold(a[i]) != chmtree_fold(b[i])) return false;
        }
        return true;
    }
};

// Keys are added and never removed; the array doubles when half full.
template <typename Value, typename Hash, typename Equal>
class ChmtreePathTable {
public:
    struct Slot {
        std::string_view key;
        Value value{};
        uint64_t hash = 0;
        bool used = false;
    };

    explicit ChmtreePathTable(size_t expected) { grow(expected); }

    // The slot of `key`, and whether it was added (holding `value`) rather than found. The slot
    // stays valid until the next call.
    std::pair<Slot*, bool> try_emplace(std::string_view key, const Value& value) {
        if (2 * (count_ + 1) > slots_.size()) grow(count_ + 1);
        const uint64_t hash = Hash()(key);
        Slot* slot = find(key, hash);
        if (slot->used) return {slot, false};
        *slot = Slot{key, value, hash, true};
        ++count_;
        return {slot, true};
    }

private:
    Slot* find(std::string_view key, uint64_t hash) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.used || (slot.hash == hash && Equal()(slot.key, key))) return &slot;
        }
    }

    // Room for twice `keys` keys or more, in a power of two of slots.
    void grow(size_t keys) {
        size_t size = 16;
        while (size < 2 * keys + 2) size *= 2;
        if (size <= slots_.size()) return;
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.used) *find(slot.key, slot.hash) = slot;
        }
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};
