// The pool's threads: each fetches the metadata of the directory the search
// is in, and in between reads ahead (read_ahead.cc) what the search will come
// to. The pool owns them: they end and are joined before the program does.
#include "platform/machine/worker_pool.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <new>

#include "platform/machine/cpu_count.h"
#include "platform/machine/machine.h"
#include "platform/machine/pool_state.h"
#include "platform/machine/prefetch.h"
#include "platform/machine/thread_tables.h"

namespace {

/// Entries a worker claims at a time: enough to keep the shared counter cold,
/// few enough that the search rarely waits behind a worker's run.
constexpr std::size_t worker_chunk = 8;
/// Directories smaller than this are fetched by the search itself: waking
/// workers and waiting for them costs more than the few look-ups.
constexpr std::size_t min_parallel_entries = 32;
constexpr std::chrono::microseconds watch_interval{100};
/// A worker's stack: the fetch needs little, and a small one keeps the
/// program's memory small.
constexpr std::size_t worker_stack = 256 * 1024;
/// How long the end of the program waits for the pool's lock (tries, a
/// millisecond apart) and for the workers to finish what they do.
constexpr int stop_lock_tries = 100;
constexpr std::chrono::seconds stop_wait{2};
/// The storage kept back for a worker that finds the heap exhausted.
constexpr std::size_t reserve_size = 512 * 1024;
/// How long a thread tries for the pool's lock before it sleeps on it, in
/// pauses of the processor (a hundred microseconds or so), and the most
/// pauses between two tries. With a pool of workers waiting for it, a
/// quarter of this slept on the lock more often, and each sleeper cost the
/// thread letting go a wake-up: /usr took 5% longer on 15 processors and on
/// 2.
constexpr int lock_pauses = 4000;
constexpr int lock_try_gap = 64;

/// Storage kept back while workers run, given up when the heap has no more:
/// with it, what a worker was doing ends without a failure, and then the
/// workers leave. Apart from the pool, which may not exist yet when an
/// allocation fails.
std::atomic<void*> memory_reserve{nullptr};
std::atomic<bool> short_of_memory{false};

void fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path) {
    for (std::size_t k = from; k < to; ++k) {
        if (k + prefetch_distance < batch.count) {
            prefetch(batch.host_names + batch.order[k + prefetch_distance]);
        }
        fetch_entry_meta(batch, batch.host_names + batch.order[k], path, batch.meta[k]);
        batch.ready[k].store(entry_fetched, std::memory_order_release);
        batch.ready[k].notify_one();
    }
}

/// fetch_range on a worker: false when it ran out of memory, with the
/// entries it could not fetch given back to the search, which fetches them
/// itself.
bool worker_fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path) {
    try {
        fetch_range(batch, from, to, path);
        return true;
    } catch (const std::bad_alloc&) {
        for (std::size_t k = from; k < to; ++k) {
            if (batch.ready[k].load(std::memory_order_relaxed) == entry_fetched) continue;
            batch.ready[k].store(entry_given_back, std::memory_order_release);
            batch.ready[k].notify_one();
        }
        return false;
    }
}

/// Entries a worker fetches of a slot waiting for the search before it
/// looks for other work again: the search's own directory comes first.
constexpr std::size_t fill_entries = 8 * worker_chunk;

/// Fetches some of the slot's entries not claimed yet, while it waits for
/// the search: false when the storage ran out.
bool fill_slot(AheadSlot& slot, std::string& path) {
    MetaBatch& batch = slot.names.batch;
    for (std::size_t done = 0; done < fill_entries; done += worker_chunk) {
        if (slot.seen.load(std::memory_order_relaxed) != seen_ready) break;
        std::size_t k = batch.next.fetch_add(worker_chunk, std::memory_order_relaxed);
        if (k >= batch.count) break;
        if (!worker_fetch_range(batch, k, std::min(k + worker_chunk, batch.count), path)) {
            return false;
        }
    }
    return true;
}

/// A worker's work, until the storage runs short: a worker that runs out of
/// it gives back what it took on and leaves, and so do the others once the
/// reserve is spent (see machine_give_up_reserve). The search does that
/// work itself.
void work(Pool& p) {
    std::string path;
    AheadSource prepared[max_picked];
    std::vector<int> closing;
    try {
        path.reserve(PATH_MAX);
        closing.reserve(max_pending_closes);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::uint64_t seen_generation = 0;
    std::unique_lock<std::mutex> hold = lock_pool(p);
    for (;;) {
        if (p.stopping || short_of_memory.load(std::memory_order_relaxed)) return;
        // The search's own directory comes first: the search waits for it.
        if (p.current != nullptr && p.generation != seen_generation) {
            seen_generation = p.generation;
            MetaBatch& batch = *p.current;
            ++p.active;
            // Each worker that joins wakes the next while the batch holds
            // more than those joined take at first: the search, which waits
            // for the batch, wakes only one.
            const bool wake_next =
                p.sleeping > 0 && batch.next.load(std::memory_order_relaxed) +
                                          worker_chunk * static_cast<std::size_t>(p.active) <
                                      batch.count;
            hold.unlock();
            if (wake_next) p.work.notify_one();
            bool fetched = true;
            while (fetched) {
                std::size_t k = batch.next.fetch_add(worker_chunk, std::memory_order_relaxed);
                if (k >= batch.count) break;
                fetched =
                    worker_fetch_range(batch, k, std::min(k + worker_chunk, batch.count), path);
            }
            hold = lock_pool(p);
            if (--p.active == 0) p.idle.notify_all();
            if (!fetched) return;
            continue;
        }
        bool more = false;
        AheadSlot* slot = nullptr;
        try {
            slot = pick_ahead(p, more);
        } catch (const std::bad_alloc&) {
            return;
        }
        // The next ones too, from a directory of many subdirectories: the
        // pool's lock, taken for each pick and hand-over, is then what the
        // workers wait for.
        AheadSlot* picked[max_picked] = {slot};
        std::size_t count = slot == nullptr ? 0 : 1;
        bool short_of_storage = false;
        if (slot != nullptr) {
            const std::size_t wanted = picks_wanted(p, *slot);
            try {
                while (count < wanted && more) {
                    AheadSlot* next = pick_ahead(p, more);
                    if (next == nullptr) break;
                    picked[count++] = next;
                }
            } catch (const std::bad_alloc&) {
                short_of_storage = true;
            }
        }
        {
            std::lock_guard<SpinLock> held(p.handover);
            closing.swap(p.closing);
        }
        // The descriptors left to close are closed once the lock is let go
        // for the work anyway: letting it go and taking it again for them
        // alone made a third of the workers' waits for it.
        const auto close_left = [&] {
            for (int fd : closing) close(fd);
            closing.clear();
        };
        if (slot == nullptr) {
            // Nothing to read: the later entries of a directory read ahead
            // are fetched before the search comes to them, a few at a time,
            // so that the search finds them fetched instead of waiting for
            // the pool there.
            if (AheadSlot* filled = pick_fill(p)) {
                hold.unlock();
                close_left();
                const bool fetched = fill_slot(*filled, path);
                end_fill(*filled);
                hold = lock_pool(p);
                if (!fetched) return;
                continue;
            }
            // Nothing is left open while the worker sleeps; what changed
            // meanwhile is looked at again.
            if (!closing.empty()) {
                hold.unlock();
                close_left();
                hold = lock_pool(p);
                continue;
            }
            // One idle worker looks again every little while, so that the
            // search never has to wake one when it frees a slot or moves on.
            ++p.sleeping;
            if (!p.watching) {
                p.watching = true;
                p.work.wait_for(hold, watch_interval);
                p.watching = false;
            } else {
                p.work.wait(hold);
            }
            --p.sleeping;
            continue;
        }
        // Another worker takes what is left; the search wakes none.
        if (more && p.sleeping > 0) p.work.notify_one();
        hold.unlock();
        close_left();
        // Each is shown to the search once read; a worker short of storage
        // reads no more of them, and hands every one over all the same.
        for (std::size_t i = 0; i < count; ++i) {
            if (short_of_storage) {
                picked[i]->ok = false;
            } else if (!read_slot(*picked[i], prepared[i], path)) {
                short_of_storage = true;
            }
            show_to_search(p, *picked[i]);
        }
        hold = lock_pool(p);
        for (std::size_t i = 0; i < count; ++i) hand_over(p, *picked[i], prepared[i]);
        if (short_of_storage) return;
    }
}

}  // namespace

bool read_one_ahead(Pool& p) {
    static AheadSource prepared;
    std::string& path = thread_tables().path;
    AheadSlot* slot = nullptr;
    {
        // Behind the workers' planning, the search would rather wait for
        // its slot.
        std::unique_lock<std::mutex> hold(p.lock, std::try_to_lock);
        if (!hold.owns_lock()) return false;
        bool more = false;
        slot = pick_ahead(p, more);
        if (slot == nullptr) return false;
        if (more && p.sleeping > 0) p.work.notify_one();
    }
    read_slot(*slot, prepared, path);
    show_to_search(p, *slot);
    std::unique_lock<std::mutex> hold = lock_pool(p);
    hand_over(p, *slot, prepared);
    return true;
}

namespace {

void* worker_main(void*) {
    ThreadTables tables;
    tables.worker = true;
    use_thread_tables(&tables);
    Pool& p = pool();
    work(p);
    use_thread_tables(nullptr);
    {
        std::lock_guard<std::mutex> hold(p.lock);
        --p.running;
    }
    p.gone.notify_all();
    return nullptr;
}

void stop_at_exit() {
    stop_workers();
}

/// The pool once made; the end of the program makes none.
std::atomic<Pool*> made_pool{nullptr};

}  // namespace

Pool& pool() {
    static Pool* const instance = [] {
        Pool* made = new Pool;
        made_pool.store(made, std::memory_order_release);
        return made;
    }();
    return *instance;
}

std::unique_lock<std::mutex> lock_pool(Pool& p) {
    std::unique_lock<std::mutex> hold(p.lock, std::defer_lock);
    // Less often the longer it takes: each try takes the lock's line from
    // the thread that holds it.
    for (int waited = 0, pause = 1; waited < lock_pauses;
         waited += pause, pause = std::min(2 * pause, lock_try_gap)) {
        if (hold.try_lock()) return hold;
        for (int i = 0; i < pause; ++i) cpu_relax();
    }
    hold.lock();
    return hold;
}

void start_workers(Pool& p) {
#ifdef M_ARENA_MAX
    // The workers' storage is handed to the search and back: with an arena
    // for each thread, each keeps what was freed into it, and the memory of
    // a run grows with the number of workers.
    mallopt(M_ARENA_MAX, 1);
#endif
    // What the pool changes under its locks has its room before any worker
    // runs, so that no worker runs out of memory while it holds them.
    p.sources.reserve(2 * max_ahead + static_cast<std::size_t>(max_pool_size));
    p.free_sources.reserve(p.sources.capacity());
    p.queue.reserve(2 * max_ahead + static_cast<std::size_t>(max_pool_size));
    p.done.reserve(max_ahead);
    p.closing.reserve(max_pending_closes);
    if (memory_reserve.load(std::memory_order_relaxed) == nullptr && !short_of_memory) {
        memory_reserve.store(std::malloc(reserve_size), std::memory_order_relaxed);
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, worker_stack);
    // However the program ends, its workers end first, before anything they
    // might use is destroyed.
    static const bool stop_registered = std::atexit(stop_at_exit) == 0;
    // A thread that cannot be started leaves a smaller pool, never a failure.
    for (int i = 1; i < p.size && stop_registered; ++i) {
        if (pthread_create(&p.threads[p.helpers], &attr, worker_main, nullptr) != 0) break;
        ++p.helpers;
        ++p.running;
    }
    pthread_attr_destroy(&attr);
}

int meta_pool_size() {
    Pool& p = pool();
    if (p.size == 0) {
        // One per processor the process may use, not per processor the
        // machine has: a restricted affinity or a CPU quota leaves fewer.
        int size = std::min(usable_cpus(), max_pool_size);
        if (const char* text = std::getenv("NOLF_WORKERS")) {
            char* end = nullptr;
            long asked = std::strtol(text, &end, 10);
            if (end != text && *end == 0 && asked >= 1 && asked <= max_pool_size) {
                size = static_cast<int>(asked);
            }
        }
        p.size = std::max(size, 1);
    }
    return p.size;
}

void meta_start(MetaBatch& batch) {
    Pool& p = pool();
    if (meta_pool_size() == 1 || batch.count < min_parallel_entries ||
        batch.next.load(std::memory_order_relaxed) >= batch.count) {
        return;
    }
    bool wake = false;
    {
        std::unique_lock<std::mutex> hold = lock_pool(p);
        if (p.helpers == 0) start_workers(p);
        p.current = &batch;
        ++p.generation;
        // A worker that is not asleep finds the batch by itself.
        wake = p.sleeping > 0;
    }
    if (wake) p.work.notify_one();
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
            batch.ready[i].wait(entry_pending, std::memory_order_acquire);
        }
    }
    return batch.meta[i];
}

bool stop_workers() {
    // No pool, no workers: and the end of a run that ran out of storage
    // before its first search makes none.
    Pool* made = made_pool.load(std::memory_order_acquire);
    if (made == nullptr) return true;
    Pool& p = *made;
    // The search may hold the lock itself, when it ran out of storage under
    // it; then the workers are left as they are.
    std::unique_lock<std::mutex> hold(p.lock, std::defer_lock);
    for (int tries = 0; !hold.try_lock(); ++tries) {
        if (tries == stop_lock_tries) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (p.helpers == 0) return true;
    p.stopping = true;
    p.work.notify_all();
    // A worker reading a directory ends once the read does; one that a file
    // system keeps waiting longer is left to the end of the process.
    if (!p.gone.wait_for(hold, stop_wait, [&] { return p.running == 0; })) return false;
    for (int i = 0; i < p.helpers; ++i) pthread_join(p.threads[i], nullptr);
    p.helpers = 0;
    p.stopping = false;
    return true;
}

bool machine_on_worker_thread() {
    return thread_tables().worker;
}

bool machine_give_up_reserve() {
    short_of_memory.store(true, std::memory_order_relaxed);
    void* reserve = memory_reserve.exchange(nullptr, std::memory_order_relaxed);
    std::free(reserve);
    return reserve != nullptr;
}

void meta_stop(MetaBatch& batch) {
    Pool& p = pool();
    // Only the search sets current: a batch never started needs no lock.
    if (p.current != &batch) return;
    std::unique_lock<std::mutex> hold = lock_pool(p);
    // Nothing more is claimed; what is claimed is finished first.
    batch.next.store(batch.count, std::memory_order_relaxed);
    p.current = nullptr;
    p.idle.wait(hold, [&] { return p.active == 0; });
}
