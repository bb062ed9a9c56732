// The batch of the search's own directory: handed to the workers, waited
// for entry by entry, and taken back.
#include <climits>

#include "platform/attributes.h"
#include "platform/machine/thread_tables.h"
#include "platform/machine/workers/fetch.h"
#include "platform/machine/workers/pool_sizes.h"
#include "platform/machine/workers/retire.h"
#include "platform/machine/workers/waiting.h"
#include "platform/machine/workers/worker.h"
#include "platform/machine/workers/worker_pool.h"

void meta_start(MetaBatch& batch) {
    Pool& p = pool();
    if (pool_size(p) == 1 || batch.count < min_parallel_entries ||
        batch.next.load(std::memory_order_relaxed) >= batch.count || retire_if_short(p)) {
        return;
    }
    bool wake = false;
    {
        PoolHold hold(pool_lock);
        if (p.helpers == 0) start_workers(p);
        p.current.store(&batch, std::memory_order_relaxed);
        ++p.generation;
        // A worker that is not asleep finds the batch by itself.
        wake = sleeper_to_wake(p);
    }
    if (wake) signal_work(p);
}

const EntryMeta& meta_wait(MetaBatch& batch, std::size_t i) {
    std::string& path = thread_tables().path;
    const std::size_t place = meta_place(i);
    const std::uint32_t fetched = fetched_tag(i);
    std::uint32_t state = batch.ready[place].load(std::memory_order_acquire);
    // The window moves on a share at a time while the entries come fetched,
    // and at once before the search waits or fetches, so that no worker
    // waits for room meanwhile. Entries before i that nobody claimed are
    // claimed first: they stay below the window.
    if (state != fetched || i >= batch.recorded + meta_window / window_moves) {
        move_window(batch, std::min(i, batch.next.load(std::memory_order_relaxed)));
    }
    while (state != fetched) {
        std::size_t from = 0, to = 0;
        if (state == given_back_tag(i)) {
            fetch_range(batch, i, i + 1, path);
        } else if (claim_entries(batch, 1, from, to)) {
            fetch_range(batch, from, to, path);
            if (to <= i) move_window(batch, to);
        } else {
            wait_for_change(batch.ready[place], state, std::chrono::microseconds(0));
        }
        state = batch.ready[place].load(std::memory_order_acquire);
    }
    return batch.meta[place];
}

void meta_stop(MetaBatch& batch) {
    Pool& p = pool();
    // Only the search sets current: a batch never started needs no lock.
    if (p.current.load(std::memory_order_relaxed) == &batch) {
        {
            PoolHold hold(pool_lock);
            // Nothing more is claimed; what is claimed is finished first.
            batch.next.store(batch.count, std::memory_order_relaxed);
            p.current.store(nullptr, std::memory_order_relaxed);
        }
        // Workers waiting for room find none left to claim.
        open_window(batch, batch.count, INT_MAX);
        for (int active; (active = p.active.load(std::memory_order_acquire)) != 0;) {
            wait_for_change(p.active, active, fetch_wait_spin);
        }
    }
    // What was fetched and not handed out yet keeps its subdirectories too.
    record_directories(batch, batch.count);
    // Between two directories, nothing of the pool is in use.
    retire_if_short(p);
}
