// The search's side of the read-ahead: it offers what it read itself, says
// where it is, takes what the workers read, and withdraws it all when the
// tree may have changed.
#include <unistd.h>

#include "platform/machine/description/machine_state.h"
#include "platform/machine/names/name_hash.h"
#include "platform/machine/workers/ahead_plan.h"
#include "platform/machine/workers/pool_sizes.h"
#include "platform/machine/workers/read_ahead.h"
#include "platform/machine/workers/take_seam.h"
#include "platform/machine/workers/waiting.h"
#include "platform/machine/workers/worker.h"

namespace {

/// False with a pool of one, or once the pool has ended: nothing is read
/// ahead.
bool reads_ahead(Pool& p) {
    return pool_size(p) > 1 && !p.retired.load(std::memory_order_relaxed);
}

/// Tells the workers that the search is at key: at a directory it entered,
/// took, or reads itself, so that none reads that one too.
void move_search_point(Pool& p, const WalkKey& key) REQUIRES(handover_lock) {
    p.search_point.assign(key.begin(), key.end());
    p.point_moved = true;
    p.search_moved.store(true, std::memory_order_release);
}

/// Counts a take or a move of the search: true when it has made room enough
/// to wake a worker that sleeps for want of it.
bool step_makes_room(Pool& p) REQUIRES(handover_lock) {
    if (++p.search_steps != p.wake_at_step) return false;
    p.wake_at_step = 0;
    return true;
}

/// Wakes a worker that sleeps for want of room. The search takes the pool's
/// lock for a moment first, as the worker that asked for the wake-up holds
/// it until it sleeps; where a worker holds it now, the search waits for
/// none: it tries again at its next step.
void wake_for_room(Pool& p) EXCLUDES(pool_lock, handover_lock) {
    if (pool_lock.try_lock()) {
        pool_lock.unlock();
        p.work.notify_one();
        return;
    }
    HandoverHold hold(handover_lock);
    if (p.wake_at_step == 0) p.wake_at_step = p.search_steps + 1;
}

/// The descriptor the search was done with last, left to the workers at its
/// next hold of the hand-over lock: it closes a directory just before it
/// takes the next one, and took the lock for each. -1 when none. The
/// search's alone.
int search_closed = -1;

/// Leaves the search's last descriptor to the workers, a few at a time: they
/// count against the descriptor limit. Where their list is full, it stays
/// with the search. One a source still shares is the source's to close.
void pass_search_closed(Pool& p) REQUIRES(handover_lock) {
    if (search_closed >= 0 && p.closing.size() < max_closing) {
        if (let_go(p, search_closed)) p.closing.push_back(search_closed);
        search_closed = -1;
    }
}

/// Waits, without the hand-over lock that the worker needs to hand it over,
/// until no worker reads the slot; meanwhile the search reads what comes
/// after it, so that on a few processors it shares the reading instead of
/// waiting for it.
void wait_while_read(Pool& p, AheadSlot& slot) EXCLUDES(handover_lock) {
    while (slot.seen.load(std::memory_order_acquire) == Seen::working && read_one_ahead(p)) {
    }
    if (spin_for_change(slot.seen, Seen::working, read_wait_spin)) return;
    sleep_while(slot.seen, Seen::working, slot.search_sleeps);
}

/// Takes the slot's listing and descriptor for the search.
void adopt(AheadSlot& slot, int& fd, DirNames& names) {
    fd = slot.fd;
    slot.fd = -1;
    names.host_names.swap(slot.names.host_names);
    names.order.swap(slot.names.order);
    names.short_names.swap(slot.names.short_names);
    names.long_names.shown.swap(slot.names.long_names.shown);
    names.long_names.at.swap(slot.names.long_names.at);
    meta_swap(names.batch, slot.names.batch);
}

}  // namespace

bool ahead_offer(const WalkKey& key, const std::string& path, int dir_fd, dev_t dev, ino_t ino,
                 AttrSource attrs, const char* names, const NameOrder& order) {
    Pool& p = pool();
    if (!reads_ahead(p)) return false;
    ask_descriptor_limit();
    static AheadSource prepared;
    prepared.key = key;
    prepared.path = path;
    prepared.dev = dev;
    prepared.ino = ino;
    prepared.attrs = attrs;
    prepared.short_form = machine.name_form == NameForm::short_names;
    collect_subdirectories(prepared, names, order, nullptr, true);
    if (!hold_directory(prepared, dir_fd)) return false;
    bool added = false;
    bool wake = false;
    {
        PoolHold hold(pool_lock);
        if (p.helpers == 0) start_workers(p);
        // A directory offered once keeps its source; a pool ended meanwhile,
        // for want of memory, takes none.
        bool offered_before = p.retired.load(std::memory_order_relaxed);
        for (const AheadSource& s : p.sources) offered_before |= s.live && s.key == key;
        added = !offered_before && add_source(p, prepared) != no_source;
        wake = added && p.sleeping > 0;
    }
    if (prepared.fd >= 0) close(prepared.fd);
    prepared.fd = -1;
    if (wake) signal_work(p);
    return added;
}

void ahead_forget_listing(const char* names) {
    Pool& p = pool();
    PoolHold hold(pool_lock);
    for (std::size_t i = 0; i < p.sources.size(); ++i) {
        if (p.sources[i].live && p.sources[i].listed_names == names) kill_source(p, i);
    }
}

void ahead_set_point(const WalkKey& key) {
    Pool& p = pool();
    if (!reads_ahead(p)) return;
    bool wake;
    {
        HandoverHold hold(handover_lock);
        move_search_point(p, key);
        wake = step_makes_room(p);
    }
    if (wake) wake_for_room(p);
}

bool ahead_take(const WalkKey& key, const std::string& path, dev_t dev, std::uint32_t ino, int& fd,
                DirNames& names) {
    return ahead_take(key, path, name_hash(path), 0, dev, ino, fd, names);
}

bool ahead_take(const WalkKey& key, const std::string& path, std::size_t path_hash,
                std::size_t next_hash, dev_t dev, std::uint32_t ino, int& fd, DirNames& names) {
    Pool& p = pool();
    if (!reads_ahead(p)) return false;
    hand_over_search_passed(p);
    HandoverHold hold(handover_lock);
    pass_search_closed(p);
    if (step_makes_room(p)) {
        hold.unlock();
        wake_for_room(p);
        hold.lock();
    }
    AheadSlot* found = shown_slot(p, path_hash, path);
    // A slot read already is taken under this same hold of the lock: the
    // workers take it for every directory they pick and hand over, and on a
    // wide tree the search waited for it at each of its takings.
    if (found != nullptr && found->seen.load(std::memory_order_relaxed) == Seen::working) {
        hold.unlock();
        // Picked in a worker's row and not come to yet: the search reads it
        // now rather than wait for the worker.
        if (claim_slot(*found)) {
            read_for_search(p, *found);
        } else {
            wait_while_read(p, *found);
        }
        hold.lock();
    }
    // None, withdrawn meanwhile, or read for another directory since.
    // Its reader shows it without the lock: what it read is acquired here.
    if (found == nullptr || found->seen.load(std::memory_order_acquire) != Seen::ready ||
        found->path != path) {
        move_search_point(p, key);
        return false;
    }
    AheadSlot& slot = *found;
    if (next_hash != 0) prefetch_shown(p, next_hash);
    slot.seen.store(Seen::taken, std::memory_order_relaxed);
    hide(p, slot);
    p.taken[p.taken_count++] = &slot;
    p.search_moved.store(true, std::memory_order_release);
    // No worker starts filling it now (pick_fill looks at seen under this
    // lock); those that do end their few entries first.
    wait_for_fillers(slot);
    // A directory that is no more the one the parent's listing found is read
    // afresh.
    slot.adopted = slot.ok && slot.dev == dev && static_cast<std::uint32_t>(slot.ino) == ino;
    if (!slot.adopted) return false;
    // A wide listing is the search's now.
    give_back_wide_room(p, slot);
    ahead_taken();
    move_search_point(p, slot.key);
    adopt(slot, fd, names);
    return true;
}

void ahead_close(int fd) {
    Pool& p = pool();
    // A pool of one shares nothing; one that has ended may still share the
    // descriptor with a source a worker it could not join reads from.
    if (pool_size(p) == 1) {
        close(fd);
        return;
    }
    if (!reads_ahead(p)) {
        bool last;
        {
            HandoverHold hold(handover_lock);
            last = let_go(p, fd);
        }
        if (last) close(fd);
        return;
    }
    if (search_closed >= 0) {
        int left = -1;
        {
            HandoverHold hold(handover_lock);
            pass_search_closed(p);
            // Their list is full: the search closes it itself.
            if (search_closed >= 0 && let_go(p, search_closed)) left = search_closed;
            search_closed = -1;
        }
        if (left >= 0) close(left);
    }
    search_closed = fd;
}

namespace {

/// Withdraws every source and every slot read, and what was passed on to
/// the pool; false while slots are still being read, each of which its
/// reader passes on, to be freed here.
bool withdraw_all(Pool& p) REQUIRES(pool_lock) {
    hand_over_passed(p);
    for (std::size_t i = 0; i < p.sources.size(); ++i) {
        if (p.sources[i].live) kill_source(p, i);
    }
    bool working = false;
    for (AheadSlot& slot : p.ahead) {
        if (slot.state == SlotState::working) {
            working = true;
        } else if (slot.state == SlotState::done) {
            withdraw(p, slot);
        }
    }
    return !working;
}

}  // namespace

void ahead_drop_all() {
    Pool& p = pool();
    if (!reads_ahead(p)) return;
    ask_descriptor_limit();
    std::vector<int> closing;
    int left = -1;  // the search's last, when no source shares it
    {
        PoolHold hold(pool_lock);
        p.dropping = true;
        // No slot is picked while everything is dropped: the wait gives up
        // the lock, and what the readers pass on meanwhile is withdrawn at the
        // next round.
        while (!withdraw_all(p)) {
            const int working = p.working.load(std::memory_order_seq_cst);
            if (working == 0) continue;
            hold.unlock();
            // A reader that passes a slot on wakes it: the flag before the
            // look at the count, as the reader counts before it looks at the
            // flag.
            p.drop_waits.store(true, std::memory_order_seq_cst);
            if (p.working.load(std::memory_order_seq_cst) == working) {
                wait_for_change(p.working, working, read_wait_spin);
            }
            p.drop_waits.store(false, std::memory_order_relaxed);
            hold.lock();
        }
        {
            HandoverHold handover(handover_lock);
            closing.swap(p.closing);
            if (search_closed >= 0 && let_go(p, search_closed)) left = search_closed;
            search_closed = -1;
            p.search_point.clear();
            p.point_moved = false;
            // Taken slots were freed with the rest.
            p.taken_count = 0;
            p.wake_at_step = 0;
            for (AheadSlot& slot : p.ahead) {
                slot.seen.store(Seen::free, std::memory_order_relaxed);
                hide(p, slot);
            }
        }
        p.point.clear();
        p.dropping = false;
    }
    for (int fd : closing) close(fd);
    if (left >= 0) close(left);
}
