// The window of the read-ahead: which directory a worker reads next, in which
// slot, and what becomes of the slot once it is read, taken or passed by.
//
// The worker that finishes a read picks the next directory, not the search:
// in a walk that goes deep first the subdirectories of what was just read are
// what the search needs next, and the thread that read them learns of them
// first. Picking on the search's own steps made each new level wait for the
// search's next step, and the search pay for the lock and the wake-ups. The
// search only says where it is (ahead_set_point) and takes what was read.
#include <unistd.h>

#include <algorithm>

#include "platform/machine/names/name_hash.h"
#include "platform/machine/workers/ahead_plan.h"
#include "platform/machine/workers/fetch.h"
#include "platform/machine/workers/pool_sizes.h"
#include "platform/machine/workers/waiting.h"

namespace {

bool window_full(const Pool& p, std::size_t window) REQUIRES(pool_lock) {
    return p.ahead_used >= window || p.held_entries > max_held_entries;
}

/// Closes and frees a slot that no worker reads; its subdirectories' source
/// goes with it unless the search took its listing.
void free_slot(Pool& p, AheadSlot& slot, bool keep_source) REQUIRES(pool_lock) {
    // Its seen is no longer ready: no worker starts filling it, and those
    // that do end their few entries first, without waiting for a lock.
    wait_for_fillers(slot);
    if (slot.fill_pending) {
        slot.fill_pending = false;
        --p.fill_pending;
    }
    // The slot's source may be used up and its place taken by another.
    if (!keep_source && same_source(p, slot.source, slot.source_id)) kill_source(p, slot.source);
    slot.source = no_source;
    if (slot.state == SlotState::done) {
        auto at = std::find(p.done.begin(), p.done.end(), &slot);
        if (at != p.done.end()) {
            p.done.erase(at);
            p.held_entries -= slot.held;
        }
    }
    if (slot.fd >= 0) {
        bool last;
        {
            HandoverHold hold(handover_lock);
            last = let_go(p, slot.fd);
        }
        if (last) close(slot.fd);
    }
    slot.fd = -1;
    slot.state = SlotState::free;
    --p.ahead_used;
    p.free_slots[max_ahead - 1 - p.ahead_used] = &slot;
    trim_names(slot.names, 0, slot_kept_entries);
    give_back_wide_room(p, slot);
}

/// Makes room in a full window: a directory the search has gone past is of
/// no more use; failing that, the farthest directory read gives way to a
/// much nearer one, and is offered again. False when there is no room to
/// make.
bool make_room(Pool& p, std::size_t window) REQUIRES(pool_lock) {
    while (!p.done.empty() && !key_less(p.point, nullptr, p.done.front()->key, nullptr)) {
        withdraw(p, *p.done.front());
    }
    if (!window_full(p, window)) return true;
    if (p.done.empty()) return false;
    AheadSlot& far = *p.done.back();
    // Only to one nearer than the middle of those read: the farthest is read
    // again once the search comes near it, and a directory in the farther
    // half waits for the room the search leaves, instead of throwing away
    // what was read for no time gained.
    const AheadSlot& middle = *p.done[p.done.size() / 2];
    const AheadSource& best = p.sources[p.queue.front()];
    const std::uint32_t nearest = source_at(best, nearest_child(best));
    if (!key_less(best.key, &nearest, middle.key, nullptr)) return false;
    // Unless the search has just taken it.
    bool hidden;
    {
        HandoverHold hold(handover_lock);
        hidden = far.seen.load(std::memory_order_relaxed) != Seen::taken;
    }
    if (hidden) return_to_parent(p, far);
    withdraw(p, far);
    return true;
}

/// Puts the nearest subdirectory of the source at best_index into a free
/// slot, now being read.
AheadSlot* start_reading(Pool& p, std::size_t best_index) REQUIRES(pool_lock) {
    AheadSlot* slot = p.free_slots[max_ahead - 1 - p.ahead_used];
    AheadSource& best = p.sources[best_index];
    const std::size_t k = nearest_child(best);
    // The slot's key and path first: storage that runs out here leaves the
    // slot free and the source as it was.
    slot->key.assign(best.key.begin(), best.key.end());
    slot->key.push_back(source_at(best, k));
    slot->path.assign(best.path);
    slot->path.push_back('/');
    slot->name_at = slot->path.size();
    slot->path.append(source_name(best, k));
    if (!best.returned.empty()) {
        best.returned.pop_back();
    } else {
        ++best.next;
    }
    slot->parent_source = best_index;
    slot->parent_source_id = best.id;
    slot->parent_index = k;
    slot->parent_fd = best.fd;
    ++best.readers;
    slot->dev = best.dev;
    slot->dev_known = best.dev_known[k];
    slot->parent_dev = best.dev;
    slot->parent_ino = best.ino;
    slot->parent_attrs = best.attrs;
    slot->short_form = best.short_form;
    slot->source = no_source;
    slot->state = SlotState::working;
    const std::size_t path_hash = name_hash(slot->path);
    {
        HandoverHold hold(handover_lock);
        slot->seen.store(Seen::working, std::memory_order_relaxed);
        show(p, *slot, path_hash);
        slot->adopted = false;
    }
    ++p.ahead_used;
    p.working.fetch_add(1, std::memory_order_relaxed);
    requeue(p, best_index);
    return slot;
}

}  // namespace

bool take_wide_room(Pool& p) {
    if (p.wide_held.fetch_add(1, std::memory_order_relaxed) < max_wide_slots) return true;
    p.wide_held.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void give_back_wide_room(Pool& p, AheadSlot& slot) {
    if (!slot.wide) return;
    slot.wide = false;
    p.wide_held.fetch_sub(1, std::memory_order_relaxed);
}

void wait_for_fillers(const AheadSlot& slot) {
    for (int f; (f = slot.fillers.load(std::memory_order_acquire)) > 0;) {
        wait_for_change(slot.fillers, f, fetch_wait_spin);
    }
}

void sync_with_search(Pool& p) {
    // Nothing to learn: the search has neither moved nor taken a slot since
    // the last look, and the lock it needs is left to it.
    if (!p.search_moved.load(std::memory_order_acquire)) return;
    AheadSlot* taken[max_ahead];
    bool adopted[max_ahead];
    std::size_t count = 0;
    {
        HandoverHold hold(handover_lock);
        p.search_moved.store(false, std::memory_order_relaxed);
        if (p.point_moved) {
            p.point.assign(p.search_point.begin(), p.search_point.end());
            p.point_moved = false;
        }
        // The search's list, not a look at every slot: the workers come
        // here at each pick and hand-over, and the search waits behind them.
        std::size_t left = 0;
        for (std::size_t i = 0; i < p.taken_count; ++i) {
            AheadSlot* slot = p.taken[i];
            // Its worker has yet to hand it over, and frees it then.
            if (slot->state == SlotState::working) {
                p.taken[left++] = slot;
                continue;
            }
            slot->seen.store(Seen::free, std::memory_order_relaxed);
            hide(p, *slot);
            adopted[count] = slot->adopted;
            taken[count++] = slot;
        }
        p.taken_count = left;
        // Those still being read are freed at a later look.
        if (left > 0) p.search_moved.store(true, std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < count; ++i) free_slot(p, *taken[i], adopted[i]);
}

bool withdraw(Pool& p, AheadSlot& slot) {
    bool was_taken;
    bool adopted;
    {
        HandoverHold hold(handover_lock);
        was_taken = slot.seen.load(std::memory_order_relaxed) == Seen::taken;
        if (was_taken) {
            AheadSlot** end = std::remove(p.taken, p.taken + p.taken_count, &slot);
            p.taken_count = static_cast<std::size_t>(end - p.taken);
        }
        slot.seen.store(Seen::free, std::memory_order_relaxed);
        hide(p, slot);
        adopted = slot.adopted;
    }
    free_slot(p, slot, was_taken && adopted);
    return !was_taken;
}

AheadSlot* pick_ahead(Pool& p, bool& more) {
    more = false;
    if (p.dropping) return nullptr;
    sync_with_search(p);
    pass_behind(p);
    if (p.queue.empty()) return nullptr;
    const std::size_t window = ahead_window(p);
    if (window_full(p, window)) {
        if (!make_room(p, window)) return nullptr;
        // Freeing may have changed the sources: look again, with room now.
        return pick_ahead(p, more);
    }
    AheadSlot* slot = start_reading(p, p.queue.front());
    more = !p.queue.empty() && p.ahead_used < window;
    return slot;
}

std::size_t picks_wanted(Pool& p, const AheadSlot& first) {
    // Of a directory of thousands of subdirectories, each read in a few
    // microseconds, taking the pool's lock for each to hand it over and pick
    // the next is what the workers wait for. Anywhere else the next directory
    // goes to the worker free first, so that none waits behind another's
    // reads, and so does a window with little room left.
    if (p.sources[first.parent_source].count < wide_source) return 1;
    const std::size_t window = ahead_window(p);
    const std::size_t room = window > p.ahead_used ? window - p.ahead_used : 0;
    const std::size_t each = 2 * static_cast<std::size_t>(pool_size(p));
    return std::clamp<std::size_t>(room / each, 1, max_picked);
}

AheadSlot* pick_fill(Pool& p) {
    if (p.dropping || p.fill_pending == 0) return nullptr;
    for (AheadSlot* slot : p.done) {
        if (!slot->fill_pending) continue;
        // The search changes a slot it takes under this lock.
        HandoverHold hold(handover_lock);
        const MetaBatch& batch = slot->names.batch;
        if (slot->seen.load(std::memory_order_relaxed) != Seen::ready ||
            batch.next.load(std::memory_order_relaxed) >= claimable_end(batch)) {
            // Taken, or nothing left to claim before the search hands some
            // out: not looked at again.
            slot->fill_pending = false;
            --p.fill_pending;
            continue;
        }
        slot->fillers.fetch_add(1, std::memory_order_relaxed);
        return slot;
    }
    return nullptr;
}

void end_fill(AheadSlot& slot) {
    if (slot.fillers.fetch_sub(1, std::memory_order_release) == 1) slot.fillers.notify_all();
}

void show_to_search(Pool&, AheadSlot& slot) {
    // What the pool needs of the listing is taken before the search may
    // take the listing itself. A wide one counts as the widest of the
    // others: only max_wide_slots are ever held.
    slot.held = slot.ok ? std::min(slot.names.order.size(), ahead_entry_limit) : 0;
    // No other thread changes a slot being read: the search, finding it
    // working, waits or reads something else, so the lock that the search
    // takes at each of its steps is not needed here.
    slot.seen.store(Seen::ready, std::memory_order_seq_cst);
    // The search may sleep on it (ahead_take).
    wake_sleeper(slot.seen, slot.search_sleeps);
}

void hand_over(Pool& p, AheadSlot& slot, AheadSource& prepared) {
    // The source the slot was read for keeps its place until now.
    AheadSource& parent = p.sources[slot.parent_source];
    --parent.readers;
    close_source_fd(p, parent);
    slot.parent_fd = -1;
    // Done as if the search had not seen it yet: a slot it took meanwhile
    // is freed with the others it took, and keeps its source when the
    // search took its listing.
    slot.state = SlotState::done;
    p.held_entries += slot.held;
    // Whether its later entries want fetching, pick_fill finds out.
    if (slot.ok) {
        slot.fill_pending = true;
        ++p.fill_pending;
    }
    // Usually the farthest yet: compared with the last first.
    const auto before = [](const AheadSlot* a, const AheadSlot* b) {
        return key_less(a->key, nullptr, b->key, nullptr);
    };
    if (p.done.empty() || !before(&slot, p.done.back())) {
        p.done.push_back(&slot);
    } else {
        p.done.insert(std::upper_bound(p.done.begin(), p.done.end(), &slot, before), &slot);
    }
    if (slot.ok) {
        slot.source = add_source(p, prepared);
        if (slot.source != no_source) slot.source_id = p.sources[slot.source].id;
    }
    sync_with_search(p);
    // The search has gone past it meanwhile, unless it took it (and it is
    // freed already).
    if (slot.state == SlotState::done &&
        (p.dropping || !key_less(p.point, nullptr, slot.key, nullptr))) {
        withdraw(p, slot);
    }
    // A source that was not made leaves its descriptor with the workers, or
    // with the slot that shares it.
    if (prepared.fd >= 0) {
        HandoverHold hold(handover_lock);
        if (let_go(p, prepared.fd)) p.closing.push_back(prepared.fd);
        prepared.fd = -1;
    }
}
