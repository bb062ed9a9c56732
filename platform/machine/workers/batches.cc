// The batch of the search's own directory: handed to the workers, waited
// for entry by entry, and taken back.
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
        wake = p.sleeping > 0;
    }
    if (wake) signal_work(p);
}

const EntryMeta& meta_wait(MetaBatch& batch, std::size_t i) {
    std::string& path = thread_tables().path;
    for (;;) {
        const int state = batch.ready[i].load(std::memory_order_acquire);
        if (state == entry_fetched) break;
        if (state == entry_given_back) {
            fetch_range(batch, i, i + 1, path);
            continue;
        }
        std::size_t k = batch.next.fetch_add(1, std::memory_order_relaxed);
        if (k < batch.count) {
            fetch_range(batch, k, k + 1, path);
        } else {
            wait_for_change(batch.ready[i], entry_pending, std::chrono::microseconds(0));
        }
    }
    return batch.meta[i];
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
        for (int active; (active = p.active.load(std::memory_order_acquire)) != 0;) {
            wait_for_change(p.active, active, fetch_wait_spin);
        }
    }
    // Between two directories, nothing of the pool is in use.
    retire_if_short(p);
}
