// The pool: its threads, the batch of the search's own directory they fetch,
// and the slots and sources of what they read ahead. Only the pool's files
// (and their tests) include this header.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine/metadata/entry_meta.h"
#include "platform/machine/workers/pool_locks.h"
#include "platform/machine/workers/slot.h"
#include "platform/machine/workers/source.h"
#include "platform/machine/workers/tuning.h"
#include "platform/machine/workers/waiting.h"
#include "platform/machine/workers/walk_key.h"

/// The pool of the process. It lives as long as the process: a worker that a
/// file system keeps waiting at the end may still use it.
struct Pool {
    Pool() {
        // The first slots are given out first: a pool that may use only
        // some of them (ahead_slots) never touches the others.
        for (std::size_t i = 0; i < max_ahead; ++i) free_slots[i] = &ahead[max_ahead - 1 - i];
    }

    // The slots.
    AheadSlot ahead[max_ahead];
    std::size_t ahead_used GUARDED_BY(pool_lock) = 0;  // slots not free
    /// The free slots, in the first max_ahead - ahead_used places.
    AheadSlot* free_slots[max_ahead] GUARDED_BY(pool_lock) = {};
    /// The slots read and not taken, in the walk's order.
    std::vector<AheadSlot*> done GUARDED_BY(pool_lock);
    std::size_t held_entries GUARDED_BY(pool_lock) = 0;  // in the slots of done
    std::size_t fill_pending GUARDED_BY(pool_lock) = 0;  // slots marked fill_pending
    /// Slots picked and not yet passed to the pool: counted up under the
    /// pool's lock, down by their reader as it passes them on, and waited on
    /// without the lock by a withdrawal of everything (ahead_drop_all).
    std::atomic<int> working{0};
    /// Slots read and shown to the search, to be handed over by the next
    /// holder of the pool's lock: a stack that each reader pushes onto by a
    /// release compare-exchange, and that the holder empties by an acquire
    /// exchange.
    std::atomic<AheadSlot*> handed{nullptr};
    /// Set by a withdrawal of everything while it waits for working to fall:
    /// a reader that passes a slot on then wakes it. Both sides are seq_cst,
    /// so that one of them sees the other's store.
    std::atomic<bool> drop_waits{false};
    /// The slots holding a directory wider than the workers read ahead
    /// otherwise (AheadSlot::wide): counted by the worker that reads one,
    /// and again when the search takes its listing or the slot is freed.
    std::atomic<int> wide_held{0};

    // The sources.
    std::vector<AheadSource> sources GUARDED_BY(pool_lock);
    /// The places in sources of those dead and closed, for the next source:
    /// looking over every place at each hand-over was slow.
    std::vector<std::size_t> free_sources GUARDED_BY(pool_lock);
    std::size_t source_fds GUARDED_BY(pool_lock) = 0;  // descriptors the sources hold
    std::uint64_t source_ids GUARDED_BY(pool_lock) = 0;
    /// The sources with a subdirectory to read ahead, the nearest first.
    std::vector<std::size_t> queue GUARDED_BY(pool_lock);
    unsigned passes GUARDED_BY(pool_lock) = 0;    // over what the search left behind
    WalkKey point GUARDED_BY(pool_lock);          // where the search is, as the pool last looked
    bool dropping GUARDED_BY(pool_lock) = false;  // everything read ahead is being withdrawn

    // What the search changes as it walks.
    WalkKey search_point GUARDED_BY(handover_lock);
    bool point_moved GUARDED_BY(handover_lock) = false;
    /// Set by the search, under the hand-over lock, when it moves or takes a
    /// slot; read without it: the pool looks for what changed only then.
    std::atomic<bool> search_moved{false};
    /// The slots the search took that the pool has not taken back yet.
    AheadSlot* taken[max_ahead] GUARDED_BY(handover_lock) = {};
    std::size_t taken_count GUARDED_BY(handover_lock) = 0;
    /// The path hash of each slot shown to the search, in the order of
    /// ahead, and 0 for the others; and the table that finds them by it: at
    /// the place a hash names, or the first after it, the index + 1 of its
    /// slot (0: an empty place). The search may take those seen working or
    /// ready (shown_slots.cc).
    std::size_t shown_hash[max_ahead] GUARDED_BY(handover_lock) = {};
    std::uint16_t shown_places[shown_table_places] GUARDED_BY(handover_lock) = {};
    std::vector<int> closing GUARDED_BY(handover_lock);  // descriptors left to the workers
    /// Of each descriptor a slot (or the search, which took it) shares with
    /// a source, how many of the two still hold it; 0 for one not shared.
    std::uint8_t fd_holders[shared_descriptors] GUARDED_BY(handover_lock) = {};
    /// The search's takes and moves, and the count at which it wakes a worker
    /// that sleeps for want of room in the window (0: none does).
    std::size_t search_steps GUARDED_BY(handover_lock) = 0;
    std::size_t wake_at_step GUARDED_BY(handover_lock) = 0;

    // The batch of the search's own directory.
    /// Set and cleared by the search under the pool's lock, read by the
    /// workers under it, and by the search, its only writer, without it.
    std::atomic<MetaBatch*> current{nullptr};
    std::uint64_t generation GUARDED_BY(pool_lock) = 0;  // of current, for the workers
    /// Workers on the batch: counted under the pool's lock, waited on without
    /// it by the search taking the batch back.
    std::atomic<int> active{0};
    /// Set as the workers are told to leave: one asleep until the window of
    /// the batch has room leaves it then (claim_or_wait).
    std::atomic<bool> leaving{false};

    // The threads.
    int sleeping GUARDED_BY(pool_lock) = 0;  // workers waiting on work
    /// Where a worker with nothing to do sleeps, once it let the pool's lock
    /// go, until whatever gives it work wakes it.
    WakeUps work;
    int helpers GUARDED_BY(pool_lock) = 0;  // threads started and not joined
    int running GUARDED_BY(pool_lock) = 0;  // threads that have not left their work
    pthread_t threads[max_cold_pool_size] GUARDED_BY(pool_lock) = {};
    void* stacks[max_cold_pool_size] GUARDED_BY(pool_lock) = {};  // theirs, mapped for them
    bool stopping GUARDED_BY(pool_lock) = false;                  // every worker leaves
    std::condition_variable gone;                                 // a worker left its work
    /// Its threads, the searching one included: known before the first one
    /// starts, and not changed while any runs.
    int size = 0;
    bool size_asked = false;  // NOLF_WORKERS set it
    /// The run had read from the disk when the workers first started: the
    /// pool and its window are a cold cache's (size_for_cold_cache). Set by
    /// the search before any worker runs, and never cleared.
    bool cold = false;
    /// The workers left for want of memory and the search goes on alone.
    std::atomic<bool> retired{false};
    /// The search reads a slot itself (read_one_ahead): the search's alone.
    bool search_reading = false;
};

/// The one pool of the process.
Pool& pool();

/// Whether a worker sleeps for want of work that no wake-up is owed to yet:
/// a thread giving work under the pool's lock wakes one only then, as one
/// woken already takes the work it finds, and waking each sleeper for every
/// directory picked cost a system call and a switch of threads each.
inline bool sleeper_to_wake(Pool& p) REQUIRES(pool_lock) {
    return p.sleeping > p.work.pending();
}

/// Wakes a worker that sleeps for want of work: by a thread that found it
/// sleeping and gave it work under the pool's lock. A sleeper counts itself
/// (Pool::sleeping) under the lock before it lets it go.
inline void signal_work(Pool& p) {
    p.work.notify_one();
}

/// Whether a thread of the process ran out of storage: the workers then
/// leave, and the search ends the pool (retire_if_short).
bool workers_short_of_memory();
