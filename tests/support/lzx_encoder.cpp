// LZX encoder for tests. See lzx_encoder.h for what it makes and why.
#include "support/lzx_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The encoder is test code: a request it cannot honour is a broken test, so it stops loudly.
static void lzxenc_require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "lzx encoder: %s\n", what);
        std::abort();
    }
}

// ---------------------------------------------------------------------------------------------
// Position slots
// ---------------------------------------------------------------------------------------------

int lzxenc_slot_extra_bits(int slot) { return std::clamp(slot / 2 - 1, 0, 17); }

uint32_t lzxenc_slot_base(int slot) {
    uint32_t base = 0;
    for (int s = 0; s < slot; ++s) base += uint32_t(1) << lzxenc_slot_extra_bits(s);
    return base;
}

int lzxenc_position_slots(int window_bits) {
    if (window_bits == 20) return 42;
    if (window_bits == 21) return 50;
    return 2 * window_bits;
}

static_assert(LZXENC_MAIN_SYMBOLS == 256 + 8 * 50);

// ---------------------------------------------------------------------------------------------
// Bit writer
// ---------------------------------------------------------------------------------------------

// Appends `count` bits (0..32) and counts them as consumed by the decoder.
static void lzxenc_emit(LzxencWriter& w, uint32_t value, int count) {
    if (count == 0) return;
    uint64_t mask = (uint64_t(1) << count) - 1;
    w.pending = (w.pending << count) | (value & mask);
    w.pending_bits += count;
    while (w.pending_bits >= 16) {
        uint32_t word = uint32_t(w.pending >> (w.pending_bits - 16)) & 0xFFFF;
        w.bytes.push_back(uint8_t(word & 0xFF));
        w.bytes.push_back(uint8_t(word >> 8));
        w.pending_bits -= 16;
    }
    w.pending &= (uint64_t(1) << w.pending_bits) - 1;
    w.consumed += uint64_t(count);
}

// The reader's bits_ensure(n): it fetches whole words while it holds fewer than n bits.
static void lzxenc_ensure(LzxencWriter& w, int n) {
    while (w.fetched < w.consumed + uint64_t(n)) w.fetched += 16;
}

void lzxenc_put_bits(LzxencWriter& w, uint32_t value, int count) {
    lzxenc_require(count >= 0 && count <= 17, "field wider than 17 bits");
    if (count == 0) return;  // the decoder reads nothing for it
    lzxenc_ensure(w, count);
    lzxenc_emit(w, value, count);
}

void lzxenc_put_code(LzxencWriter& w, uint32_t code, int length) {
    lzxenc_require(length >= 0 && length <= 16, "code longer than 16 bits");
    lzxenc_ensure(w, 16);
    lzxenc_emit(w, code, length);
}

void lzxenc_realign(LzxencWriter& w, int fill_bit) {
    uint64_t held = w.fetched - w.consumed;
    uint64_t drop = held >= 16 ? held - 16 : held;
    lzxenc_emit(w, fill_bit != 0 ? 0xFFFF : 0, int(drop));
}

// The reader's words need not start at even bytes: after an odd uncompressed block that filled the
// window they start one byte later. `pending_bits` counts the bits since the last whole word.
void lzxenc_start_raw(LzxencWriter& w, int fill_bit) { lzxenc_emit(w, fill_bit != 0 ? 0xFFFF : 0, 16 - w.pending_bits); }

void lzxenc_put_raw(LzxencWriter& w, const uint8_t* data, size_t size) {
    lzxenc_require(w.pending_bits == 0, "raw bytes off a word boundary");
    w.bytes.insert(w.bytes.end(), data, data + size);
    w.consumed += 8 * uint64_t(size);
}

uint32_t lzxenc_get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void lzxenc_set_le32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

void lzxenc_put_u32(LzxencWriter& w, uint32_t value) {
    uint8_t le[4];
    lzxenc_set_le32(le, value);
    lzxenc_put_raw(w, le, 4);
}

void lzxenc_end_raw(LzxencWriter& w, uint32_t length, bool fills_window, uint8_t pad) {
    if (length % 2 != 0 && !fills_window) lzxenc_put_raw(w, &pad, 1);
    w.fetched = w.consumed;  // the decoder's bits_init at the next block boundary
}

std::vector<uint8_t> lzxenc_finish(LzxencWriter& w) {
    if (w.pending_bits != 0) lzxenc_emit(w, 0, 16 - w.pending_bits);
    return w.bytes;
}

// ---------------------------------------------------------------------------------------------
// Huffman codes
// ---------------------------------------------------------------------------------------------

void lzxenc_code_lengths(const uint32_t* freq, int count, int limit, uint8_t* lengths) {
    std::fill(lengths, lengths + count, uint8_t(0));
    std::vector<int> used;
    for (int s = 0; s < count; ++s)
        if (freq[s] != 0) used.push_back(s);
    if (used.empty()) return;
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        lengths[used[0] == 0 ? 1 : 0] = 1;
        return;
    }
    std::vector<uint64_t> weight_of(freq, freq + count);
    const int m = int(used.size());
    for (;;) {
        // Two-queue Huffman: leaves sorted by weight, inner nodes in the order they are made
        // (their weights never fall). Node i < m is leaf order[i]; a parent comes after its children.
        std::vector<int> order(used);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weight_of[a] < weight_of[b]; });
        std::vector<uint64_t> weight(2 * m - 1);
        std::vector<int> parent(2 * m - 1, -1);
        for (int i = 0; i < m; ++i) weight[i] = weight_of[order[i]];
        int leaf = 0, inner = m, next = m;
        auto take = [&]() {
            if (leaf < m && (inner == next || weight[leaf] <= weight[inner])) return leaf++;
            return inner++;
        };
        while (next < 2 * m - 1) {
            int a = take();
            int b = take();
            weight[next] = weight[a] + weight[b];
            parent[a] = parent[b] = next;
            ++next;
        }
        std::vector<int> depth(2 * m - 1, 0);
        for (int i = 2 * m - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;
        if (*std::max_element(depth.begin(), depth.begin() + m) <= limit) {
            for (int i = 0; i < m; ++i) lengths[order[i]] = uint8_t(depth[i]);
            return;
        }
        // Too deep: flatten the weights (all equal at worst, which always fits) and try again.
        for (int s : used) weight_of[s] = (weight_of[s] + 1) / 2;
    }
}

void lzxenc_canonical_codes(const uint8_t* lengths, int count, uint16_t* codes) {
    int per_length[17] = {};
    for (int s = 0; s < count; ++s) {
        if (lengths[s] <= 16) per_length[lengths[s]]++;
    }
    per_length[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code = (code + uint32_t(per_length[len - 1])) << 1;
        next[len] = code;
    }
    for (int s = 0; s < count; ++s) codes[s] = lengths[s] != 0 && lengths[s] <= 16 ? uint16_t(next[lengths[s]]++) : 0;
}

// ---------------------------------------------------------------------------------------------
// Tree transmission
// ---------------------------------------------------------------------------------------------

namespace {
// One pretree symbol with what follows it: `extra_bits` bits of `extra` (runs 17, 18, 19) and,
// for run 19, the further symbol `second`.
struct LzxencLengthToken {
    uint8_t symbol;
    uint8_t extra;
    uint8_t extra_bits;
    int8_t second;
};
}  // namespace

// The pretree symbol that turns `old_length` into `new_length`: the decoder subtracts it mod 17.
static uint8_t lzxenc_delta(uint8_t old_length, uint8_t new_length) {
    return uint8_t((old_length + 17 - new_length) % 17);
}

void lzxenc_put_lengths(LzxencWriter& w, uint8_t* decoder_lengths, const uint8_t* lengths, int first, int last,
                        LzxencStats* stats, bool spill_values) {
    for (int x = first; x < last; ++x)
        lzxenc_require(lengths[x] <= 16 && decoder_lengths[x] <= 16, "code length above 16");

    // Nothing changes: an all-zero pretree, whose every symbol is 0 and costs no bits.
    if (std::equal(lengths + first, lengths + last, decoder_lengths + first)) {
        lzxenc_put_pretree(w, std::vector<uint8_t>(LZXENC_PRETREE_SYMBOLS, 0));
        for (int x = first; x < last; ++x) lzxenc_put_code(w, 0, 0);
        if (stats) stats->empty_pretrees++;
        return;
    }

    std::vector<LzxencLengthToken> tokens;
    for (int x = first; x < last;) {
        const uint8_t value = lengths[x];
        int same = 1;
        while (x + same < last && lengths[x + same] == value) ++same;
        int run;
        if (value == 0 && same >= 20) {
            run = std::min(same, 51);
            tokens.push_back({18, uint8_t(run - 20), 5, -1});
        } else if (value == 0 && same >= 4) {
            run = std::min(same, 19);
            tokens.push_back({17, uint8_t(run - 4), 4, -1});
        } else if (value == 0 && x + same == last) {
            // The zeros reach the end of the range: a shortest run of 17, which the decoder
            // writes on past `last`. The mirror takes those zeros as well.
            run = 4;
            tokens.push_back({17, 0, 4, -1});
            if (stats) stats->run_spills++;
        } else if (value != 0 && same >= 4) {
            run = std::min(same, 5);
            tokens.push_back({19, uint8_t(run - 4), 1, int8_t(lzxenc_delta(decoder_lengths[x], value))});
        } else if (value != 0 && x + same == last && spill_values) {
            // The same for equal lengths at the end: the next range takes the spilled values
            // as its old lengths.
            run = 4;
            tokens.push_back({19, 0, 1, int8_t(lzxenc_delta(decoder_lengths[x], value))});
            if (stats) stats->value_spills++;
        } else {
            run = 1;
            tokens.push_back({lzxenc_delta(decoder_lengths[x], value), 0, 0, -1});
        }
        for (int i = 0; i < run; ++i) decoder_lengths[x + i] = value;
        x += run;
    }

    uint32_t freq[LZXENC_PRETREE_SYMBOLS] = {};
    for (const LzxencLengthToken& t : tokens) {
        freq[t.symbol]++;
        if (t.second >= 0) freq[t.second]++;
        if (stats && t.symbol >= 17) stats->pretree_runs[t.symbol - 17]++;
    }
    std::vector<uint8_t> pre_lengths(LZXENC_PRETREE_SYMBOLS);
    lzxenc_code_lengths(freq, LZXENC_PRETREE_SYMBOLS, 15, pre_lengths.data());  // 4-bit lengths
    const LzxencTree pretree = lzxenc_put_pretree(w, pre_lengths);
    for (const LzxencLengthToken& t : tokens) {
        lzxenc_put_symbol(w, pretree, t.symbol);
        lzxenc_put_bits(w, t.extra, t.extra_bits);
        if (t.second >= 0) lzxenc_put_symbol(w, pretree, t.second);
    }
}

// ---------------------------------------------------------------------------------------------
// Call translation
// ---------------------------------------------------------------------------------------------

uint32_t lzxenc_translate_calls(uint8_t* data, size_t size, int32_t translation_size) {
    uint32_t changed = 0;
    if (translation_size == 0) return 0;
    // Same scan as the decoder's pass: 0xE8 bytes before the last 10, operands skipped. The
    // scan sees the same opcodes either way, since only operand bytes change.
    for (size_t i = 0; i + 10 < size;) {
        if (data[i] != 0xE8) {
            ++i;
            continue;
        }
        const int64_t pos = int64_t(i);
        const int64_t relative = int32_t(lzxenc_get_le32(data + i + 1));
        if (relative >= -pos && relative < translation_size) {
            // The decoder maps [0, size) to v - pos and [-pos, 0) to v + size.
            int64_t absolute = relative < translation_size - pos ? relative + pos : relative - translation_size;
            lzxenc_set_le32(data + i + 1, uint32_t(int32_t(absolute)));
            if (absolute != relative) ++changed;
        }
        i += 5;
    }
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Headers and stored blocks
// ---------------------------------------------------------------------------------------------

void lzxenc_put_stream_header(LzxencWriter& w, int32_t translation_size) {
    const uint32_t size = uint32_t(translation_size);
    lzxenc_put_bits(w, size != 0, 1);
    if (size != 0) {
        lzxenc_put_bits(w, size >> 16, 16);
        lzxenc_put_bits(w, size & 0xFFFF, 16);
    }
}

void lzxenc_put_block_header(LzxencWriter& w, uint32_t type, uint32_t length) {
    lzxenc_put_bits(w, type, 3);
    lzxenc_put_bits(w, length >> 8, 16);
    lzxenc_put_bits(w, length & 0xFF, 8);
}

void lzxenc_put_uncompressed_body(LzxencWriter& w, const uint32_t (&queue)[3], const uint8_t* data, size_t size,
                                  uint32_t length, const LzxencRawFill& fill) {
    lzxenc_require(size <= length, "more stored bytes than the block holds");
    lzxenc_start_raw(w, fill.bit);
    for (uint32_t r : queue) lzxenc_put_u32(w, r);
    lzxenc_put_raw(w, data, size);
    const std::vector<uint8_t> zeros(length - size, 0);
    lzxenc_put_raw(w, zeros.data(), zeros.size());
    lzxenc_end_raw(w, length, fill.fills_window, fill.pad);
}

// ---------------------------------------------------------------------------------------------
// Hand-built streams
// ---------------------------------------------------------------------------------------------

LzxencTree lzxenc_tree(const std::vector<uint8_t>& lengths) {
    LzxencTree tree{lengths, std::vector<uint16_t>(lengths.size(), 0)};
    lzxenc_canonical_codes(tree.lengths.data(), int(tree.lengths.size()), tree.codes.data());
    return tree;
}

std::vector<uint8_t> lzxenc_complete_lengths(int count, std::vector<int> symbols) {
    std::vector<uint8_t> lengths(size_t(count), 0);
    if (symbols.empty()) return lengths;
    std::sort(symbols.begin(), symbols.end());
    if (symbols.size() == 1) {
        const int partner = symbols[0] == 0 ? 1 : 0;
        symbols.insert(partner < symbols[0] ? symbols.begin() : symbols.end(), partner);
    }
    const int n = int(symbols.size());
    int k = 0;
    while ((1 << k) < n) ++k;
    const int shorter = (1 << k) - n;
    for (int i = 0; i < n; ++i) lengths[size_t(symbols[size_t(i)])] = uint8_t(i < shorter ? k - 1 : k);
    return lengths;
}

void lzxenc_put_symbol(LzxencWriter& w, const LzxencTree& tree, int symbol) {
    const int length = tree.lengths.at(size_t(symbol));
    lzxenc_require(length != 0, "a symbol its tree does not code");
    lzxenc_put_code(w, tree.codes[size_t(symbol)], length);
}

LzxencTree lzxenc_put_pretree(LzxencWriter& w, const std::vector<uint8_t>& lengths) {
    lzxenc_require(lengths.size() == LZXENC_PRETREE_SYMBOLS, "a pretree has 20 lengths");
    for (uint8_t length : lengths) lzxenc_put_bits(w, length, 4);
    return lzxenc_tree(lengths);
}

LzxencStream lzxenc_begin(int window_bits) {
    LzxencStream s;
    s.main_count = 256 + 8 * lzxenc_position_slots(window_bits);
    return s;
}

void lzxenc_put_aligned_tree(LzxencStream& s, const std::vector<uint8_t>& lengths) {
    lzxenc_require(lengths.size() == LZXENC_ALIGNED_SYMBOLS, "an aligned-offset tree has 8 lengths");
    for (uint8_t length : lengths) lzxenc_put_bits(s.w, length, 3);
    s.aligned = lzxenc_tree(lengths);
}

void lzxenc_put_trees(LzxencStream& s, std::vector<uint8_t> main, std::vector<uint8_t> length) {
    main.resize(LZXENC_MAIN_LENGTHS, 0);
    length.resize(LZXENC_LENGTH_LENGTHS, 0);
    lzxenc_put_lengths(s.w, s.main.lengths.data(), main.data(), 0, 256, nullptr, true);
    lzxenc_put_lengths(s.w, s.main.lengths.data(), main.data(), 256, s.main_count);
    lzxenc_put_lengths(s.w, s.length.lengths.data(), length.data(), 0, LZXENC_LENGTH_SYMBOLS);
    s.main = lzxenc_tree(s.main.lengths);
    s.length = lzxenc_tree(s.length.lengths);
}

void lzxenc_put_trees_for(LzxencStream& s, const std::vector<int>& main_symbols, const std::vector<int>& length_symbols) {
    lzxenc_put_trees(s, lzxenc_complete_lengths(LZXENC_MAIN_SYMBOLS, main_symbols),
                     lzxenc_complete_lengths(LZXENC_LENGTH_SYMBOLS, length_symbols));
}

void lzxenc_put_uncompressed(LzxencStream& s, const uint32_t (&queue)[3], const std::vector<uint8_t>& data) {
    lzxenc_put_block_header(s.w, LZXENC_UNCOMPRESSED, uint32_t(data.size()));
    LzxencRawFill fill;
    fill.bit = 1;
    fill.pad = 0xEE;
    lzxenc_put_uncompressed_body(s.w, queue, data.data(), data.size(), uint32_t(data.size()), fill);
}

void lzxenc_window_reset(LzxencStream& s) {
    std::fill(s.main.lengths.begin(), s.main.lengths.begin() + LZXENC_MAIN_SYMBOLS, uint8_t(0));
    std::fill(s.length.lengths.begin(), s.length.lengths.begin() + 250, uint8_t(0));
}

// ---------------------------------------------------------------------------------------------
// Match finding and block encoding
// ---------------------------------------------------------------------------------------------

namespace {
inline constexpr int LZXENC_CHAIN_DEPTH = 24;            // hash-chain candidates tried per position
// After this many literals in a row the data looks incompressible: search only at every
// LZXENC_SKIP_STEP-th position until a match turns up again (it keeps random data quick).
inline constexpr int LZXENC_LITERAL_STREAK = 64;
inline constexpr uint64_t LZXENC_SKIP_STEP = 8;
inline constexpr uint32_t LZXENC_TAIL_SEARCH = 65536;    // offsets tried for the last bytes of a padded block

// A literal (main < 256) or a match, as the block body will carry it.
struct LzxencToken {
    uint16_t main;        // main-tree symbol
    int16_t length_sym;   // length-tree symbol, -1 when the match needs none
    uint8_t slot;         // position slot of a match
    uint32_t extra;       // the slot's extra value (slots 4 and above)
    uint64_t end;         // window position right after it
    bool past_data;       // a match that runs past the end of the data
};

struct LzxencEncoder {
    const uint8_t* data;
    uint64_t size;
    uint32_t window_size;
    int main_count;
    uint8_t main_lengths[LZXENC_MAIN_LENGTHS];      // what the decoder's arrays hold
    uint8_t length_lengths[LZXENC_LENGTH_LENGTHS];
    uint32_t r[3];                                  // R0, R1, R2
    uint64_t window_start;                          // data offset at window position 0
    int hash_bits;
    std::vector<int32_t> head;
    std::vector<int32_t> prev;
    LzxencWriter w;
    LzxencStats* stats;
    bool matches_end_at_frames;
    std::vector<uint64_t>* frame_bits;              // LzxencResult::frame_bits
};
}  // namespace

// Records `bit` as where the stream stands for every 32 KB frame of output that begins at or
// before data offset `done`, once the stream has carried the data up to there.
static void lzxenc_mark_frames(LzxencEncoder& e, uint64_t done, uint64_t bit) {
    if (e.size == 0) return;
    while (uint64_t(e.frame_bits->size()) * LZXENC_FRAME <= std::min<uint64_t>(done, e.size - 1))
        e.frame_bits->push_back(bit);
}

static uint32_t lzxenc_hash(const LzxencEncoder& e, uint64_t p) {
    const uint8_t* b = e.data + p;
    uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
    return (v * 2654435761u) >> (32 - e.hash_bits);
}

static void lzxenc_insert(LzxencEncoder& e, uint64_t p) {
    if (p + 2 >= e.size) return;
    uint32_t h = lzxenc_hash(e, p);
    e.prev[p] = e.head[h];
    e.head[h] = int32_t(p);
}

// Bytes at p that repeat those `offset` back, up to `limit`. Reaching the end of the data means
// the rest of the limit lies in a padded last block, where any bytes will do.
static int lzxenc_match_length(const LzxencEncoder& e, uint64_t p, uint32_t offset, int limit) {
    int len = 0;
    while (len < limit) {
        if (p + uint64_t(len) >= e.size) return limit;
        if (e.data[p + len] != e.data[p + len - offset]) break;
        ++len;
    }
    return len;
}

// The greedy choice at p: a repeated offset when it is as long as the best hash-chain match,
// or one shorter but still 3 or more (it costs fewer bits); else the chain match of 3 or more.
// Offsets stay inside the bytes written since window position 0 and at most window - 3, the
// reach of the window's last position slot.
static int lzxenc_find_match(const LzxencEncoder& e, uint64_t p, int limit, bool padded, uint32_t* offset) {
    const uint64_t history = std::min<uint64_t>(p - e.window_start, e.window_size - 3);
    if (limit < LZXENC_MIN_MATCH || history == 0) return 0;

    int rep_len = 0;
    uint32_t rep_offset = 0;
    for (uint32_t r : e.r) {
        if (r == 0 || r > history) continue;
        int len = lzxenc_match_length(e, p, r, limit);
        if (len > rep_len) rep_len = len, rep_offset = r;
    }

    int best_len = 0;
    uint32_t best_offset = 0;
    if (p + 2 < e.size) {
        int32_t c = e.head[lzxenc_hash(e, p)];
        for (int depth = 0; c >= 0 && depth < LZXENC_CHAIN_DEPTH; ++depth, c = e.prev[c]) {
            uint64_t d = p - uint64_t(c);
            if (uint64_t(c) < e.window_start || d > history) break;
            int len = lzxenc_match_length(e, p, uint32_t(d), limit);
            if (len > best_len) best_len = len, best_offset = uint32_t(d);
            if (len == limit) break;
        }
    }

    if (rep_len >= LZXENC_MIN_MATCH && (rep_len >= best_len || (rep_len >= 3 && rep_len + 1 >= best_len))) {
        *offset = rep_offset;
        return rep_len;
    }
    if (best_len >= 3) {
        *offset = best_offset;
        return best_len;
    }
    // The last one or two bytes of a padded block: any earlier copy of them starts a match
    // that runs on into the padding.
    if (padded && p + 3 > e.size) {
        for (uint32_t d = 1; d <= std::min<uint64_t>(history, LZXENC_TAIL_SEARCH); ++d) {
            if (lzxenc_match_length(e, p, d, limit) == limit) {
                *offset = d;
                return limit;
            }
        }
    }
    return 0;
}

// The position slot and extra value for `offset`, updating the queue as the decoder will.
static void lzxenc_offset_slot(LzxencEncoder& e, uint32_t offset, LzxencToken& t) {
    t.extra = 0;
    if (offset == e.r[0]) {
        t.slot = 0;
    } else if (offset == e.r[1]) {
        t.slot = 1;
        std::swap(e.r[0], e.r[1]);
    } else if (offset == e.r[2]) {
        t.slot = 2;
        std::swap(e.r[0], e.r[2]);
    } else {
        const uint32_t formatted = offset + 2;  // slot 3 is offset 1, slot 4 begins at offset 2
        int slot = 3;
        while (lzxenc_slot_base(slot + 1) <= formatted) ++slot;
        t.slot = uint8_t(slot);
        t.extra = formatted - lzxenc_slot_base(slot);
        e.r[2] = e.r[1];
        e.r[1] = e.r[0];
        e.r[0] = offset;
    }
}

static void lzxenc_uncompressed_block(LzxencEncoder& e, uint64_t start, uint32_t length, uint32_t declared,
                                      bool rotate_queue, bool fills_window) {
    if (rotate_queue) std::rotate(e.r, e.r + 1, e.r + 3);
    // Frames that begin inside the block begin at their byte of it, after the padding to the next
    // word and the 12 bytes of stored offsets.
    const uint64_t raw_start = e.w.consumed + uint64_t(16 - e.w.pending_bits) + 96;
    for (uint64_t frame = (start + LZXENC_FRAME) / LZXENC_FRAME * LZXENC_FRAME; frame < start + length;
         frame += LZXENC_FRAME) {
        lzxenc_mark_frames(e, frame, raw_start + 8 * (frame - start));
    }
    LzxencRawFill fill;
    fill.fills_window = fills_window;
    lzxenc_put_uncompressed_body(e.w, e.r, e.data + start, length, declared, fill);
    if (declared % 2 != 0) (fills_window ? e.stats->pads_left_out : e.stats->pad_bytes)++;
    lzxenc_mark_frames(e, start + length, e.w.consumed);
    for (uint64_t p = start; p < start + length; ++p) lzxenc_insert(e, p);
}

// A verbatim (1) or aligned-offset (2) block body: trees, then literals and matches. The block
// carries data [start, start + length); `declared` may be longer when it is the padded last block.
static void lzxenc_compressed_block(LzxencEncoder& e, int type, uint64_t start, uint32_t length, uint32_t declared,
                                    int slots) {
    const uint64_t end = start + length;
    const uint64_t declared_end = start + declared;
    const bool padded = declared > length;

    std::vector<LzxencToken> tokens;
    int streak = 0;  // literals in a row
    for (uint64_t p = start; p < end;) {
        LzxencToken t{};
        uint64_t room = std::min<uint64_t>(LZXENC_MAX_MATCH, declared_end - p);
        if (e.matches_end_at_frames) room = std::min<uint64_t>(room, LZXENC_FRAME - p % LZXENC_FRAME);
        const int limit = int(room);
        uint32_t offset = 0;
        const bool search = streak < LZXENC_LITERAL_STREAK || p % LZXENC_SKIP_STEP == 0 || p + 3 > e.size;
        const int len = search ? lzxenc_find_match(e, p, limit, padded, &offset) : 0;
        streak = len >= LZXENC_MIN_MATCH ? 0 : streak + 1;
        if (len >= LZXENC_MIN_MATCH) {
            lzxenc_offset_slot(e, offset, t);
            lzxenc_require(t.slot < slots, "offset beyond the window's position slots");
            const int header = std::min(len - 2, 7);
            t.main = uint16_t(256 + 8 * t.slot + header);
            t.length_sym = int16_t(header == 7 ? len - 9 : -1);
            t.past_data = p + uint64_t(len) > e.size;
            for (uint64_t q = p; q < std::min<uint64_t>(p + uint64_t(len), e.size); ++q) lzxenc_insert(e, q);
            p += uint64_t(len);
        } else {
            t.main = e.data[p];
            t.length_sym = -1;
            lzxenc_insert(e, p);
            p += 1;
        }
        t.end = p - e.window_start;
        tokens.push_back(t);
    }

    uint32_t main_freq[LZXENC_MAIN_SYMBOLS] = {};
    uint32_t length_freq[LZXENC_LENGTH_SYMBOLS] = {};
    uint32_t aligned_freq[LZXENC_ALIGNED_SYMBOLS] = {};
    for (const LzxencToken& t : tokens) {
        main_freq[t.main]++;
        if (t.main < 256) continue;
        if (t.length_sym >= 0) length_freq[t.length_sym]++;
        if (type == LZXENC_ALIGNED && lzxenc_slot_extra_bits(t.slot) >= 3) aligned_freq[t.extra & 7]++;
    }
    uint8_t main_len[LZXENC_MAIN_LENGTHS] = {};
    uint8_t length_len[LZXENC_LENGTH_LENGTHS] = {};
    uint8_t aligned_len[LZXENC_ALIGNED_SYMBOLS] = {};
    uint16_t main_code[LZXENC_MAIN_SYMBOLS], length_code[LZXENC_LENGTH_SYMBOLS], aligned_code[LZXENC_ALIGNED_SYMBOLS];
    lzxenc_code_lengths(main_freq, e.main_count, 16, main_len);
    lzxenc_code_lengths(length_freq, LZXENC_LENGTH_SYMBOLS, 16, length_len);
    lzxenc_code_lengths(aligned_freq, LZXENC_ALIGNED_SYMBOLS, 7, aligned_len);  // 3-bit lengths
    lzxenc_canonical_codes(main_len, LZXENC_MAIN_SYMBOLS, main_code);
    lzxenc_canonical_codes(length_len, LZXENC_LENGTH_SYMBOLS, length_code);
    lzxenc_canonical_codes(aligned_len, LZXENC_ALIGNED_SYMBOLS, aligned_code);

    if (type == LZXENC_ALIGNED)
        for (int i = 0; i < LZXENC_ALIGNED_SYMBOLS; ++i) lzxenc_put_bits(e.w, aligned_len[i], 3);
    lzxenc_put_lengths(e.w, e.main_lengths, main_len, 0, 256, e.stats, true);
    lzxenc_put_lengths(e.w, e.main_lengths, main_len, 256, e.main_count, e.stats);
    lzxenc_put_lengths(e.w, e.length_lengths, length_len, 0, LZXENC_LENGTH_SYMBOLS, e.stats);

    for (const LzxencToken& t : tokens) {
        lzxenc_put_code(e.w, main_code[t.main], main_len[t.main]);
        if (t.main < 256) {
            e.stats->literals++;
        } else {
            e.stats->matches++;
            if (t.slot < 4) e.stats->slot_matches[t.slot]++;
            e.stats->highest_slot = std::max<uint32_t>(e.stats->highest_slot, t.slot);
            if (t.length_sym >= 0) {
                lzxenc_put_code(e.w, length_code[t.length_sym], length_len[t.length_sym]);
                e.stats->long_matches++;
            }
            const int x = lzxenc_slot_extra_bits(t.slot);
            if (type == LZXENC_ALIGNED && x >= 3) {
                lzxenc_put_bits(e.w, t.extra >> 3, x - 3);
                lzxenc_put_code(e.w, aligned_code[t.extra & 7], aligned_len[t.extra & 7]);
                e.stats->aligned_codes++;
            } else if (t.slot >= 4) {
                lzxenc_put_bits(e.w, t.extra, x);
            }
        }
        if (t.end % LZXENC_FRAME == 0 && t.end != 0) {
            uint64_t before = e.w.consumed;
            lzxenc_realign(e.w);
            if (e.w.consumed != before) e.stats->realign_drops++;
        }
        lzxenc_mark_frames(e, e.window_start + t.end, e.w.consumed);
    }
    if (!tokens.empty()) e.stats->tail_match = tokens.back().past_data;
}

// ---------------------------------------------------------------------------------------------
// Whole streams
// ---------------------------------------------------------------------------------------------

// The block-type cycle of LZXENC_MIXED: every ordered pair of the three types occurs once.
static constexpr int lzxenc_mixed_cycle[9] = {1, 1, 2, 2, 3, 3, 1, 3, 2};

LzxencResult lzxenc_encode(const uint8_t* input, size_t size, const LzxencOptions& options) {
    lzxenc_require(options.window_bits >= 15 && options.window_bits <= 21, "window bits outside 15..21");
    lzxenc_require(size < (uint64_t(1) << 31), "data too large");
    LzxencResult result;

    std::vector<uint8_t> data(input, input + size);
    result.stats.translated = lzxenc_translate_calls(data.data(), size, options.translation_size);

    const uint32_t window_size = uint32_t(1) << options.window_bits;
    const int slots = lzxenc_position_slots(options.window_bits);

    std::vector<LzxencBlock> blocks = options.blocks;
    if (blocks.empty()) {
        lzxenc_require(options.block_size > 0 && options.block_size < (1u << 24), "block size outside 1..2^24-1");
        for (uint64_t pos = 0, index = 0; pos < size || (size == 0 && index == 0); ++index) {
            const uint64_t window_end = (pos / window_size + 1) * window_size;
            const uint64_t len = std::min<uint64_t>({options.block_size, window_end - pos, size - pos});
            const int type = options.block_type == LZXENC_MIXED ? lzxenc_mixed_cycle[index % 9] : options.block_type;
            blocks.push_back({type, uint32_t(len)});
            pos += len;
        }
    }
    uint64_t total = 0;
    for (const LzxencBlock& b : blocks) {
        lzxenc_require(b.type >= 1 && b.type <= 3, "block type outside 1..3");
        total += b.length;
    }
    lzxenc_require(total == size, "block lengths do not add up to the data size");

    LzxencEncoder e{};
    e.data = data.data();
    e.size = size;
    e.window_size = window_size;
    e.main_count = 256 + 8 * slots;
    e.r[0] = e.r[1] = e.r[2] = 1;
    e.window_start = 0;
    e.hash_bits = std::clamp(options.window_bits - 1, 15, 20);
    e.head.assign(size_t(1) << e.hash_bits, -1);
    e.prev.assign(size, -1);
    e.stats = &result.stats;
    e.matches_end_at_frames = options.matches_end_at_frames;
    e.frame_bits = &result.frame_bits;
    if (size > 0) result.frame_bits.push_back(0);

    // The decoder's window position: window_size once the window has filled, masked to 0 when
    // the next run begins; a block boundary that finds it at window_size resets the stream.
    uint64_t window_pos = 0;
    bool header_due = true;
    uint64_t pos = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const LzxencBlock& b = blocks[i];
        if (window_pos == window_size) {
            header_due = true;
            std::fill(e.main_lengths, e.main_lengths + LZXENC_MAIN_SYMBOLS, uint8_t(0));
            std::fill(e.length_lengths, e.length_lengths + 250, uint8_t(0));
            e.r[0] = e.r[1] = e.r[2] = 1;
            e.window_start = pos;
        }
        if (header_due) {
            result.header_bits.push_back(e.w.consumed);
            lzxenc_put_stream_header(e.w, options.translation_size);
            result.stats.headers++;
            header_due = false;
        }

        uint32_t declared = b.length;
        if (options.pad_last_block && i + 1 == blocks.size()) {
            const uint64_t end = pos + b.length;
            declared = uint32_t((end + LZXENC_FRAME - 1) / LZXENC_FRAME * LZXENC_FRAME - pos);
        }
        LzxencBlockInfo info{b.type, uint32_t(pos), declared, e.w.consumed, 0};
        lzxenc_put_block_header(e.w, uint32_t(b.type), declared);
        info.header_end_bit = e.w.consumed;
        result.blocks.push_back(info);
        result.stats.blocks[b.type]++;

        if (b.length > 0 && window_pos == window_size) window_pos = 0;
        if (b.type == LZXENC_UNCOMPRESSED)
            lzxenc_uncompressed_block(e, pos, b.length, declared, options.rotate_queue,
                                      window_pos + declared == window_size);
        else
            lzxenc_compressed_block(e, b.type, pos, b.length, declared, slots);
        pos += b.length;
        window_pos += b.length;
    }
    result.stream = lzxenc_finish(e.w);
    return result;
}
