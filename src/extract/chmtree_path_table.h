// A table of paths for the walk's plan: an open-addressed array of views of names that outlive
// it, with each key's hash kept beside it. A plan of a hundred thousand entries then costs a few
// arrays rather than an allocation per path, and its keys are hashed a word at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "common/chmtree_names.h"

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

// Keys are added and never removed. The keys and values lie in one array in the order they were
// added; an open-addressed index of 8-byte slots (a key's place in it and the upper half of its
// hash) finds them, and doubles when half full. A hundred thousand paths take about 2 MB of index
// and 24 bytes or so per key: the plan's tables add little to its own size.
template <typename Value, typename Hash, typename Equal>
class ChmtreePathTable {
public:
    struct Slot {
        std::string_view key;
        Value value{};
    };

    explicit ChmtreePathTable(size_t expected) {
        entries_.reserve(expected);
        grow(expected);
    }

    // The slot of `key`, and whether it was added (holding `value`) rather than found. The slot
    // stays valid until the next call.
    std::pair<Slot*, bool> try_emplace(std::string_view key, const Value& value) {
        if (2 * (entries_.size() + 1) > index_.size()) grow(entries_.size() + 1);
        const uint64_t hash = Hash()(key);
        uint64_t& place = find(key, hash);
        if (place != 0) return {&entries_[size_t(place & CHMTREE_PLACE_MASK) - 1], false};
        if (entries_.size() >= CHMTREE_PLACE_MASK) throw std::bad_alloc();  // no place number left
        entries_.push_back(Slot{key, value});
        place = (hash & ~CHMTREE_PLACE_MASK) | uint64_t(entries_.size());
        return {&entries_.back(), true};
    }

private:
    // An index slot: 0 where empty, else the upper half of the key's hash and the key's place in
    // `entries_` plus 1.
    static constexpr uint64_t CHMTREE_PLACE_MASK = 0xFFFFFFFFu;

    // The index slot that holds `key`, or the empty one where it would go.
    uint64_t& find(std::string_view key, uint64_t hash) {
        const size_t mask = index_.size() - 1;
        const uint64_t tag = hash & ~CHMTREE_PLACE_MASK;
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            uint64_t& place = index_[i];
            if (place == 0) return place;
            if ((place & ~CHMTREE_PLACE_MASK) == tag && Equal()(entries_[size_t(place & CHMTREE_PLACE_MASK) - 1].key, key)) {
                return place;
            }
        }
    }

    // An index of twice `keys` slots or more, in a power of two; the keys there are hashed again.
    void grow(size_t keys) {
        size_t size = 16;
        while (size < 2 * keys + 2) size *= 2;
        if (size <= index_.size()) return;
        index_.assign(size, 0);
        for (size_t k = 0; k < entries_.size(); ++k) {
            const uint64_t hash = Hash()(entries_[k].key);
            find(entries_[k].key, hash) = (hash & ~CHMTREE_PLACE_MASK) | uint64_t(k + 1);
        }
    }

    std::vector<uint64_t> index_;
    std::vector<Slot> entries_;
};
