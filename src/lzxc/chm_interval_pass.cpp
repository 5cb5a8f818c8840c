// A reader's own windows in front of the shared cache (chm_interval_pass.h).
#include "lzxc/chm_interval_pass.h"

#include <new>
#include <utility>

namespace {

using Slot = ChmIntervalPass::Slot;

bool chm_pass_is(const Slot* slot, const ChmIntervals& iv, uint32_t k) {
    return slot != nullptr && slot->held && slot->decoded.of == &iv && slot->decoded.index == k;
}

// The slot that holds interval k of `iv`, or null: the two used last are looked at first, as
// reads in order ask for them again and again.
const Slot* chm_pass_find(const ChmIntervalPass& pass, const ChmIntervals& iv, uint32_t k) {
    for (const Slot* slot : pass.recent) {
        if (chm_pass_is(slot, iv, k)) return slot;
    }
    for (const Slot& slot : pass.slots) {
        if (chm_pass_is(&slot, iv, k)) return &slot;
    }
    return nullptr;
}

Slot* chm_pass_find(ChmIntervalPass& pass, const ChmIntervals& iv, uint32_t k) {
    return const_cast<Slot*>(chm_pass_find(static_cast<const ChmIntervalPass&>(pass), iv, k));
}

// The slots a pass fills with windows of 2^window_bits: CHM_INTERVAL_PASS_MEMORY's worth, two at
// least.
uint32_t chm_pass_room(uint32_t window_bits) {
    const uint64_t each = lzx_window_buffer_size(window_bits);
    const uint64_t fit = CHM_INTERVAL_PASS_MEMORY / each;
    return fit < 2 ? 2 : fit > CHM_INTERVAL_PASS_SLOTS ? CHM_INTERVAL_PASS_SLOTS : uint32_t(fit);
}

// The held slot used longest ago, or null where none is held.
Slot* chm_pass_oldest(ChmIntervalPass& pass) {
    Slot* oldest = nullptr;
    for (Slot& slot : pass.slots) {
        if (slot.held && (oldest == nullptr || slot.used < oldest->used)) oldest = &slot;
    }
    return oldest;
}

// A holder of the slot's interval that owns nothing: valid until the slot is used again.
ChmHeldInterval chm_pass_hold(ChmIntervalPass& pass, Slot& slot) {
    slot.used = ++pass.clock;
    if (pass.recent[0] != &slot) {
        pass.recent[1] = pass.recent[0];
        pass.recent[0] = &slot;
    }
    return ChmHeldInterval(std::shared_ptr<void>(), &slot.decoded);
}

void chm_pass_give_back(void* context, ChmWindowBuffer window) {
    ChmIntervalPass& pass = *static_cast<ChmIntervalPass*>(context);
    if (window == nullptr) return;
    if (!pass.free.empty() && pass.free.back().get_deleter().bits != window.get_deleter().bits) pass.free.clear();
    try {
        pass.free.push_back(std::move(window));
    } catch (const std::bad_alloc&) {
        // Let go of.
    }
}

// Empties the slot, its window among the free ones.
void chm_pass_drop(ChmIntervalPass& pass, Slot& slot) {
    if (slot.decoded.window != nullptr) chm_pass_give_back(&pass, std::move(slot.decoded.window));
    slot.decoded = ChmDecodedInterval();
    slot.held = false;
    slot.judged = false;
}

ChmHeldInterval chm_pass_held(void* context, const ChmIntervals& iv, uint32_t k) {
    ChmIntervalPass& pass = *static_cast<ChmIntervalPass*>(context);
    if (Slot* slot = chm_pass_find(pass, iv, k)) return chm_pass_hold(pass, *slot);
    const ChmIntervalStore shared = chm_interval_cache_store(*pass.shared);
    return shared.held(shared.context, iv, k);
}

ChmHeldInterval chm_pass_keep(void* context, ChmDecodedInterval&& decoded) {
    ChmIntervalPass& pass = *static_cast<ChmIntervalPass*>(context);
    Slot* slot = chm_pass_find(pass, *decoded.of, decoded.index);
    if (slot == nullptr) {
        const uint32_t room = chm_pass_room(decoded.of->window_bits);
        uint32_t held = 0;
        for (Slot& each : pass.slots) {
            if (each.held) {
                ++held;
            } else if (slot == nullptr) {
                slot = &each;
            }
        }
        if (held >= room || slot == nullptr) slot = chm_pass_oldest(pass);
    }
    chm_pass_drop(pass, *slot);
    slot->decoded = std::move(decoded);
    slot->held = true;
    return chm_pass_hold(pass, *slot);
}

ChmWindowBuffer chm_pass_window(void* context, uint32_t window_bits) {
    ChmIntervalPass& pass = *static_cast<ChmIntervalPass*>(context);
    if (!pass.free.empty() && pass.free.back().get_deleter().bits == window_bits) {
        ChmWindowBuffer window = std::move(pass.free.back());
        pass.free.pop_back();
        return window;
    }
    pass.free.clear();  // for another size
    uint32_t held = 0;
    for (const Slot& slot : pass.slots) held += slot.held && slot.decoded.window != nullptr;
    // Where the pass is full, the interval used longest ago gives its window up, where it has one
    // of that size.
    Slot* oldest = held + 1 > chm_pass_room(window_bits) ? chm_pass_oldest(pass) : nullptr;
    if (oldest != nullptr && oldest->decoded.window != nullptr &&
        oldest->decoded.window.get_deleter().bits == window_bits) {
        ChmWindowBuffer window = std::move(oldest->decoded.window);
        chm_pass_drop(pass, *oldest);
        return window;
    }
    return chm_window_buffer(window_bits);
}

int chm_pass_verdict(void* context, const ChmIntervals& iv, uint32_t k) {
    ChmIntervalPass& pass = *static_cast<ChmIntervalPass*>(context);
    const Slot* slot = chm_pass_find(pass, iv, k);
    if (slot != nullptr && slot->judged) return int(slot->verdict);
    const ChmIntervalStore shared = chm_interval_cache_store(*pass.shared);
    return shared.verdict(shared.context, iv, k);
}

void chm_pass_note_verdict(void* context, const ChmIntervals& iv, uint32_t k, ChmLoss verdict) {
    ChmIntervalPass& pass = *static_cast<ChmIntervalPass*>(context);
    if (Slot* slot = chm_pass_find(pass, iv, k)) {
        slot->judged = true;
        slot->verdict = verdict;
    }
    const ChmIntervalStore shared = chm_interval_cache_store(*pass.shared);
    shared.note_verdict(shared.context, iv, k, verdict);
}

}  // namespace

ChmIntervalStore chm_interval_pass_store(ChmIntervalPass& pass) {
    ChmIntervalStore store;
    store.context = &pass;
    store.held = chm_pass_held;
    store.keep = chm_pass_keep;
    store.window = chm_pass_window;
    store.give_back = chm_pass_give_back;
    store.verdict = chm_pass_verdict;
    store.note_verdict = chm_pass_note_verdict;
    return store;
}

bool chm_interval_pass_holds(const ChmIntervalPass& pass, const ChmIntervals& iv, uint32_t k) {
    return chm_pass_find(pass, iv, k) != nullptr;
}
