// The read-ahead's hand-over without the pool's lock on the common path: a
// reader claims each directory picked for it as it comes to it, the search
// claiming one it wants first, and passes what it read to the pool, for the
// next holder of the lock to hand over.
#include "platform/machine/workers/ahead_plan.h"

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
