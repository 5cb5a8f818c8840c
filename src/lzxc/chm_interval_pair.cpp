// Two windows for one thread's intervals (chm_interval_pair.h).
#include "lzxc/chm_interval_pair.h"

#include <utility>

namespace {

using Slot = ChmIntervalPair::Slot;

// The slot that holds interval k of `iv`, or null.
Slot* chm_pair_find(ChmIntervalPair& pair, const ChmIntervals& iv, uint32_t k) {
    // A section is matched by the address of its ChmIntervals, not by its contents, so
    // chm_interval_pair_forget() must come before another section is laid out in the same object;
    // otherwise the old section's bytes would be found for the new one.
    for (Slot& slot : pair.slots) {
        if (slot.held && slot.decoded.of == &iv && slot.decoded.index == k) return &slot;
    }
    return nullptr;
}

// The slot used longest ago.
Slot& chm_pair_oldest(ChmIntervalPair& pair) {
    // An emptied slot keeps its `used`, so the slot returned may hold nothing; on a tie, as before
    // first use, it is slot 0.
    return pair.slots[0].used <= pair.slots[1].used ? pair.slots[0] : pair.slots[1];
}

// A holder of the slot's interval that owns nothing: valid until the slot is used again.
ChmHeldInterval chm_pair_hold(ChmIntervalPair& pair, Slot& slot) {
    slot.used = ++pair.clock;
    // Sharing with an empty owner gives a non-null pointer with no reference count and no
    // allocation, so a live holder does not stop the slot from being refilled.
    return ChmHeldInterval(std::shared_ptr<void>(), &slot.decoded);
}

// Takes a window off `window`, into the free ones where there is room (else it is let go of).
void chm_pair_give_back(void* context, ChmWindowBuffer window) {
    ChmIntervalPair& pair = *static_cast<ChmIntervalPair*>(context);
    for (ChmWindowBuffer& free : pair.free) {
        if (free == nullptr) {
            free = std::move(window);
            return;
        }
    }
}

// Empties the slot, its window among the free ones.
void chm_pair_drop(ChmIntervalPair& pair, Slot& slot) {
    // The window is moved out first, since the assignment below would destroy it.
    if (slot.decoded.window != nullptr) chm_pair_give_back(&pair, std::move(slot.decoded.window));
    slot.decoded = ChmDecodedInterval();
    slot.held = false;
    slot.judged = false;
}

ChmHeldInterval chm_pair_held(void* context, const ChmIntervals& iv, uint32_t k) {
    ChmIntervalPair& pair = *static_cast<ChmIntervalPair*>(context);
    Slot* slot = chm_pair_find(pair, iv, k);
    return slot != nullptr ? chm_pair_hold(pair, *slot) : nullptr;
}

ChmHeldInterval chm_pair_keep(void* context, ChmDecodedInterval&& decoded) {
    ChmIntervalPair& pair = *static_cast<ChmIntervalPair*>(context);
    // An interval already held is replaced in its own slot, so no interval is ever in both; next
    // comes an empty slot, and only then the one used longest ago.
    Slot* slot = chm_pair_find(pair, *decoded.of, decoded.index);
    if (slot == nullptr) slot = !pair.slots[0].held ? &pair.slots[0] : !pair.slots[1].held ? &pair.slots[1] : nullptr;
    if (slot == nullptr) slot = &chm_pair_oldest(pair);
    // This clears the old verdict too, so a verdict has to be noted after the interval is kept.
    chm_pair_drop(pair, *slot);
    slot->decoded = std::move(decoded);
    slot->held = true;
    return chm_pair_hold(pair, *slot);
}

ChmWindowBuffer chm_pair_window(void* context, uint32_t window_bits) {
    ChmIntervalPair& pair = *static_cast<ChmIntervalPair*>(context);
    for (ChmWindowBuffer& free : pair.free) {
        if (free != nullptr && free.get_deleter().bits == window_bits) return std::move(free);
    }
    // The interval used longest ago gives its window up, where it has one of that size.
    Slot& oldest = chm_pair_oldest(pair);
    // With interval 4 used at clock 7 and interval 5 at clock 8, 4 gives its window up and 5 stays
    // readable as the history for 6.
    if (oldest.held && oldest.decoded.window != nullptr && oldest.decoded.window.get_deleter().bits == window_bits) {
        // Taken before the drop, which would otherwise put this window among the free ones.
        ChmWindowBuffer window = std::move(oldest.decoded.window);
        chm_pair_drop(pair, oldest);
        return window;
    }
    return chm_window_buffer(window_bits);
}

int chm_pair_verdict(void* context, const ChmIntervals& iv, uint32_t k) {
    const Slot* slot = chm_pair_find(*static_cast<ChmIntervalPair*>(context), iv, k);
    // A verdict lasts only as long as its interval is held: once the slot is emptied the answer is
    // -1 again.
    return slot != nullptr && slot->judged ? int(slot->verdict) : -1;
}

void chm_pair_note_verdict(void* context, const ChmIntervals& iv, uint32_t k, ChmLoss verdict) {
    Slot* slot = chm_pair_find(*static_cast<ChmIntervalPair*>(context), iv, k);
    if (slot == nullptr) return;
    slot->judged = true;
    slot->verdict = verdict;
}

}  // namespace

ChmIntervalStore chm_interval_pair_store(ChmIntervalPair& pair) {
    ChmIntervalStore store;
    // The store keeps a bare pointer, so the pair must outlive it and stay where it is.
    store.context = &pair;
    store.held = chm_pair_held;
    store.keep = chm_pair_keep;
    store.window = chm_pair_window;
    store.give_back = chm_pair_give_back;
    store.verdict = chm_pair_verdict;
    store.note_verdict = chm_pair_note_verdict;
    return store;
}

void chm_interval_pair_forget(ChmIntervalPair& pair) {
    for (Slot& slot : pair.slots) chm_pair_drop(pair, slot);
}

bool chm_interval_pair_reserve(ChmIntervalPair& pair, uint32_t window_bits) {
    unsigned have = 0;
    for (Slot& slot : pair.slots) {
        if (slot.held && slot.decoded.window != nullptr && slot.decoded.window.get_deleter().bits == window_bits) ++have;
    }
    for (ChmWindowBuffer& free : pair.free) {
        // A free window of another size would take up a place needed below.
        if (free != nullptr && free.get_deleter().bits != window_bits) free.reset();
        if (free != nullptr) ++have;
    }
    for (ChmWindowBuffer& free : pair.free) {
        // With one fitting window held and none free, `have` starts at 1, one window is made and
        // the loop stops at 2.
        if (have >= 2) break;
        if (free != nullptr) continue;
        free = chm_window_buffer(window_bits);
        if (free == nullptr) return false;
        ++have;
    }
    return have >= 2;
}
