// The read-ahead's hand-over without the pool's lock on the common path: a
// holder of the lock picks a few directories for whichever reader claims
// them first, and a reader passes what it read to the pool, for the next
// holder to hand over. A worker that finds the lock held reads one of those
// picked instead of waiting for it.
#include "platform/machine/workers/ahead_plan.h"

void keep_picked(Pool& p) {
    for (;;) {
        // Only a holder of the pool's lock moves the tail.
        const std::size_t tail = p.picked_tail.load(std::memory_order_relaxed);
        const std::size_t head = p.picked_head.load(std::memory_order_acquire);
        if (tail - head >= p.picked_kept.load(std::memory_order_relaxed)) return;
        bool more = false;
        AheadSlot* slot = pick_ahead(p, more);
        if (slot == nullptr) return;
        // Fewer than picked_kept (at most max_picked_ahead) wait, so the place is not one a reader
        // may still be claiming.
        slot->picked_at.store(tail, std::memory_order_relaxed);
        slot->claimed.store(false, std::memory_order_release);
        p.picked[tail % max_picked_ahead].store(slot, std::memory_order_relaxed);
        p.picked_tail.store(tail + 1, std::memory_order_release);
        if (!more) return;
    }
}

AheadSlot* claim_picked(Pool& p) {
    std::size_t head = p.picked_head.load(std::memory_order_acquire);
    while (head != p.picked_tail.load(std::memory_order_acquire)) {
        // Loaded before the claim of its place: no holder writes the place
        // again before the head is past it.
        AheadSlot* slot = p.picked[head % max_picked_ahead].load(std::memory_order_relaxed);
        if (!p.picked_head.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
            continue;
        }
        // The search may have claimed it for itself, and it may be picked
        // again since, in a later place.
        if (slot->picked_at.load(std::memory_order_relaxed) == head && claim_slot(*slot)) {
            return slot;
        }
        ++head;
    }
    return nullptr;
}

bool claim_slot(AheadSlot& slot) {
    return !slot.claimed.exchange(true, std::memory_order_acq_rel);
}

void pass_read(Pool& p, AheadSlot& slot) {
    AheadSlot* top = p.handed.load(std::memory_order_relaxed);
    do {
        slot.next_handed = top;
    } while (!p.handed.compare_exchange_weak(top, &slot, std::memory_order_release,
                                             std::memory_order_relaxed));
    // From here the slot is the pool's: it may be handed over and picked
    // again at once.
    p.working.fetch_sub(1, std::memory_order_seq_cst);
    if (p.drop_waits.load(std::memory_order_seq_cst)) p.working.notify_all();
}

void hand_over_passed(Pool& p) {
    AheadSlot* slot = p.handed.exchange(nullptr, std::memory_order_acquire);
    while (slot != nullptr) {
        AheadSlot* next = slot->next_handed;
        hand_over(p, *slot, slot->prepared);
        slot = next;
    }
}

void unpick_all(Pool& p) {
    while (AheadSlot* slot = claim_picked(p)) {
        slot->ok = false;
        slot->held = 0;
        p.working.fetch_sub(1, std::memory_order_relaxed);
        hand_over(p, *slot, slot->prepared);
    }
}
