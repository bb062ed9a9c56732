// The pool's threads: each fetches the metadata of the directory the search
// is in, and in between reads ahead what the search will come to, fills the
// later entries of what was read, or sleeps until there is work again. The
// pool owns them: they end and are joined before the program does.
#include "platform/machine/workers/worker.h"

#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/machine/machine.h"
#include "platform/machine/thread_tables.h"
#include "platform/machine/workers/ahead_plan.h"
#include "platform/machine/workers/fetch.h"
#include "platform/machine/workers/pool_sizes.h"
#include "platform/machine/workers/waiting.h"
#include "platform/machine/workers/worker_pool.h"

namespace {

/// What a worker keeps from one step to the next.
struct Worker {
    std::string path;                   // a buffer for the attribute look-ups
    std::vector<int> closing;           // descriptors it took to close
    std::uint64_t seen_generation = 0;  // the last batch it joined
};

/// Fetches some of the slot's entries not claimed yet, while it waits for
/// the search: false when the storage ran out.
bool fill_slot(AheadSlot& slot, std::string& path) {
    MetaBatch& batch = slot.names.batch;
    for (std::size_t done = 0; done < fill_entries; done += worker_chunk) {
        if (slot.seen.load(std::memory_order_relaxed) != Seen::ready) break;
        if (workers_short_of_memory()) return false;
        // No further than the window: the search has handed out none yet.
        std::size_t from = 0, to = 0;
        if (!claim_entries(batch, worker_chunk, from, to)) break;
        if (!worker_fetch_range(batch, from, to, path)) return false;
    }
    return true;
}

/// Fetches entries of the search's own directory with the others: the
/// search waits for it. False when the storage ran out.
bool fetch_batch(Pool& p, Worker& w) REQUIRES(pool_lock) {
    w.seen_generation = p.generation;
    MetaBatch& batch = *p.current.load(std::memory_order_relaxed);
    const auto active = static_cast<std::size_t>(p.active.fetch_add(1) + 1);
    // Each worker that joins wakes the next while the batch holds more than
    // those joined take at first: the search, which waits for the batch,
    // wakes only one.
    const bool wake_next =
        batch.next.load(std::memory_order_relaxed) + worker_chunk * active < batch.count &&
        sleeper_to_wake(p);
    pool_lock.unlock();
    if (wake_next) signal_work(p);
    bool fetched = true;
    // Short of storage, a worker leaves the rest to the search.
    std::size_t from = 0, to = 0;
    while (fetched && !workers_short_of_memory() &&
           claim_or_wait(batch, worker_chunk, from, to, p.leaving) == ClaimAnswer::claimed) {
        fetched = worker_fetch_range(batch, from, to, w.path);
    }
    pool_lock.lock();
    // The search waits for the last to leave before it changes the batch.
    if (p.active.fetch_sub(1, std::memory_order_acq_rel) == 1) p.active.notify_all();
    return fetched;
}

/// The directories to read now, into picked: several at once from a
/// directory of many subdirectories, whose pool's lock, taken for each pick
/// and hand-over, would otherwise be what the workers wait for. more: others
/// are left for another worker. short_of_storage: the storage ran out after
/// the first; before it, the failure is thrown.
std::size_t pick_reads(Pool& p, AheadSlot** picked, bool& more, bool& short_of_storage)
    REQUIRES(pool_lock) {
    AheadSlot* slot = pick_ahead(p, more);
    if (slot == nullptr) return 0;
    picked[0] = slot;
    std::size_t count = 1;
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
    // Each is claimed as the worker comes to it: one the search wants
    // before then, it reads itself instead of waiting behind the others.
    for (std::size_t i = 0; i < count; ++i)
        picked[i]->claimed.store(false, std::memory_order_release);
    return count;
}

/// Takes the descriptors left to the workers to close, which it closes once
/// it lets the pool's lock go for its work anyway: letting it go and taking
/// it again for them alone made the workers wait for the lock more often.
void take_closing(Pool& p, Worker& w) {
    HandoverHold hold(handover_lock);
    w.closing.swap(p.closing);
}

void close_left(Worker& w) {
    for (int fd : w.closing) close(fd);
    w.closing.clear();
}

/// Reads the slot unless the storage ran out, shows it to the search and
/// passes it to the pool, which then hands it over: false when the storage
/// ran out.
bool read_and_pass(Pool& p, Worker& w, AheadSlot& slot, bool short_of_storage) {
    bool read = !short_of_storage && !workers_short_of_memory();
    if (read) {
        read = read_slot(p, slot, slot.prepared, w.path);
    } else {
        slot.ok = false;
    }
    show_to_search(p, slot);
    pass_read(p, slot);
    return read;
}

/// Reads the picked directories in a row, each claimed first, shows each to
/// the search and passes it to the pool once read. A worker short of storage
/// reads no more of them, passes every one on all the same, and answers
/// false. wake: a worker asleep is woken first, once the lock is let go, for
/// what is left.
bool read_picked(Pool& p, Worker& w, AheadSlot* const* picked, std::size_t count,
                 bool short_of_storage, bool wake) REQUIRES(pool_lock) {
    pool_lock.unlock();
    if (wake) signal_work(p);
    close_left(w);
    for (std::size_t i = 0; i < count; ++i) {
        // The search may have come to it first, and reads it itself.
        if (!claim_slot(*picked[i])) continue;
        if (!read_and_pass(p, w, *picked[i], short_of_storage)) short_of_storage = true;
    }
    pool_lock.lock();
    // A worker that leaves for want of storage leaves nothing passed on.
    hand_over_passed(p);
    return !short_of_storage;
}

/// Sleeps until there may be work: woken by an offer, a batch, another
/// worker's finding, or the search once it has made room in a full window.
void sleep_until_work(Pool& p) REQUIRES(pool_lock) {
    // Directories wait to be read, but the window is full: the search makes
    // room as it takes and passes what was read, and wakes a worker once it
    // has made enough for a few reads, not for each.
    if (!p.queue.empty()) {
        HandoverHold hold(handover_lock);
        p.wake_at_step = p.search_steps + std::max<std::size_t>(ahead_window(p) / wake_share, 1);
    }
    ++p.sleeping;
    pool_lock.unlock();
    p.work.wait();
    pool_lock.lock();
    --p.sleeping;
}

/// Nothing to read: fills the later entries of a directory read ahead, a
/// few at a time, so that the search finds them fetched instead of waiting
/// for the pool there; or closes what it was left, so that nothing stays
/// open while it sleeps; or sleeps. False when the storage ran out.
bool idle(Pool& p, Worker& w) REQUIRES(pool_lock) {
    if (AheadSlot* filled = pick_fill(p)) {
        pool_lock.unlock();
        close_left(w);
        const bool fetched = fill_slot(*filled, w.path);
        end_fill(*filled);
        pool_lock.lock();
        return fetched;
    }
    if (!w.closing.empty()) {
        pool_lock.unlock();
        close_left(w);
        pool_lock.lock();
        return true;
    }
    sleep_until_work(p);
    return true;
}

/// A worker's work, until the storage runs short: a worker that runs out of
/// it gives back what it took on and leaves, and so do the others once the
/// reserve is spent (see machine_give_up_reserve). The search does that
/// work itself.
void work(Pool& p) {
    Worker w;
    try {
        w.path.reserve(PATH_MAX);
        w.closing.reserve(max_closing + ahead_slots(p) + static_cast<std::size_t>(pool_size(p)));
    } catch (const std::bad_alloc&) {
        return;
    }
    PoolHold hold(pool_lock);
    for (;;) {
        hand_over_passed(p);
        if (p.stopping || workers_short_of_memory()) return;
        // The search's own directory comes first: the search waits for it.
        if (p.current.load(std::memory_order_relaxed) != nullptr &&
            p.generation != w.seen_generation) {
            if (!fetch_batch(p, w)) return;
            continue;
        }
        AheadSlot* picked[max_picked];
        bool more = false;
        bool short_of_storage = false;
        std::size_t count = 0;
        try {
            count = pick_reads(p, picked, more, short_of_storage);
        } catch (const std::bad_alloc&) {
            short_of_storage = true;
        }
        take_closing(p, w);
        if (count == 0) {
            if (short_of_storage || !idle(p, w)) return;
            continue;
        }
        // Another worker takes what is left; the search wakes none.
        const bool wake = more && sleeper_to_wake(p);
        if (!read_picked(p, w, picked, count, short_of_storage, wake)) return;
    }
}

void* worker_main(void*) {
    ThreadTables tables;
    tables.worker = true;
    use_thread_tables(&tables);
    Pool& p = pool();
    work(p);
    use_thread_tables(nullptr);
    {
        PoolHold hold(pool_lock);
        --p.running;
    }
    p.gone.notify_all();
    return nullptr;
}

void stop_at_exit() {
    stop_workers();
}

/// The guard below a worker's stack, which a stack that overflows meets.
std::size_t guard_size() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

int add_tls_segment(dl_phdr_info* info, std::size_t, void* total) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_TLS) continue;
        const std::size_t align = segment.p_align > 0 ? segment.p_align : 1;
        *static_cast<std::size_t*>(total) += (segment.p_memsz + align - 1) / align * align;
    }
    return 0;
}

/// The room a worker's stack is mapped with: what the worker needs, and the
/// thread-local storage of every module loaded, which the C library places
/// in a stack it is given (a sanitizer's runtime keeps most of its own
/// there), with a page or two for the thread's own record.
std::size_t stack_room() {
    static const std::size_t room = [] {
        std::size_t tls = 0;
        dl_iterate_phdr(add_tls_segment, &tls);
        const std::size_t page = guard_size();
        return (worker_stack + tls + 4 * page + page - 1) / page * page;
    }();
    return room;
}

/// A stack for a worker, with its guard below it: mapped for the thread and
/// unmapped once it is joined, since the C library would keep one of its own
/// making for another thread, for the rest of the run. Null when there is no
/// room for one.
void* map_stack() {
    void* stack = mmap(nullptr, guard_size() + stack_room(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return nullptr;
    if (mprotect(stack, guard_size(), PROT_NONE) != 0) {
        munmap(stack, guard_size() + stack_room());
        return nullptr;
    }
    return stack;
}

/// Starts one worker on a stack of its own: false when it cannot.
bool start_worker(Pool& p) REQUIRES(pool_lock) {
    void* stack = map_stack();
    if (stack == nullptr) return false;
    pthread_attr_t attr;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstack(&attr, static_cast<char*>(stack) + guard_size(),
                                        stack_room()) == 0 &&
                  pthread_create(&p.threads[p.helpers], &attr, worker_main, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        munmap(stack, guard_size() + stack_room());
        return false;
    }
    p.stacks[p.helpers] = stack;
    ++p.helpers;
    ++p.running;
    return true;
}

/// Takes the pool's lock at the end of the program, trying a while: the
/// search may hold it itself, when it ran out of storage under it.
bool lock_pool_to_stop() TRY_ACQUIRE(true, pool_lock) {
    for (int tries = 0; tries < stop_lock_tries; ++tries) {
        if (pool_lock.try_lock()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

namespace {

/// The search passed a slot on that may not be handed over yet: the search's
/// alone.
bool search_passed = false;

}  // namespace

void read_for_search(Pool& p, AheadSlot& slot) {
    p.search_reading = true;
    read_slot(p, slot, slot.prepared, thread_tables().path);
    show_to_search(p, slot);
    pass_read(p, slot);
    p.search_reading = false;
    // It may be taken at once, shown as it is; handing it over waits for a
    // free lock, here or at a later step of the search.
    search_passed = true;
    hand_over_search_passed(p);
}

void hand_over_search_passed(Pool& p) {
    if (!search_passed) return;
    // The holder of the lock hands it over at its next round, or the search
    // does once the lock is free: a worker about to sleep may have looked
    // before the search passed it on.
    if (p.handed.load(std::memory_order_acquire) == nullptr) {
        search_passed = false;
    } else if (pool_lock.try_lock()) {
        hand_over_passed(p);
        pool_lock.unlock();
        search_passed = false;
    }
}

bool read_one_ahead(Pool& p) {
    // The search's own allocations end the run when they fail: short of
    // storage, it does no more than its own work.
    if (workers_short_of_memory()) return false;
    // Behind the workers' planning, the search would rather wait for its
    // slot.
    if (!pool_lock.try_lock()) return false;
    bool more = false;
    AheadSlot* slot = pick_ahead(p, more);
    const bool wake = slot != nullptr && more && sleeper_to_wake(p);
    pool_lock.unlock();
    if (wake) signal_work(p);
    if (slot == nullptr) return false;
    read_for_search(p, *slot);
    return true;
}

void start_workers(Pool& p) {
    // Once the storage ran out, the search goes on alone.
    if (workers_short_of_memory()) return;
#ifdef M_ARENA_MAX
    // The workers' storage is handed to the search and back: with an arena
    // for each thread, each keeps what was freed into it, and the memory of
    // a run grows with the number of workers.
    mallopt(M_ARENA_MAX, 1);
#endif
    // What the pool changes under its locks has its room before any worker
    // runs, so that no worker runs out of memory while it holds them.
    size_for_cold_cache(p);
    const std::size_t slots = ahead_slots(p);
    const auto threads = static_cast<std::size_t>(pool_size(p));
    p.sources.reserve(2 * slots + threads);
    p.free_sources.reserve(p.sources.capacity());
    p.queue.reserve(2 * slots + threads);
    p.done.reserve(slots);
    {
        HandoverHold hold(handover_lock);
        p.closing.reserve(max_closing + slots + threads);
    }
    keep_memory_reserve();
    // However the program ends, its workers end first, before anything they
    // might use is destroyed.
    static const bool stop_registered = std::atexit(stop_at_exit) == 0;
    for (int i = 1; i < pool_size(p) && stop_registered; ++i) {
        if (!start_worker(p)) break;
    }
}

namespace {

/// Ends the workers as stop_workers does: how many threads were joined, or
/// -1 when they could not all be.
int join_workers() {
    // No pool, no workers: and the end of a run that ran out of storage
    // before its first search makes none.
    Pool* made = pool_if_made();
    if (made == nullptr) return 0;
    Pool& p = *made;
    if (!lock_pool_to_stop()) return -1;
    const int joined = p.helpers;
    if (joined == 0) {
        pool_lock.unlock();
        return 0;
    }
    p.stopping = true;
    p.work.notify_all();
    p.leaving.store(true, std::memory_order_seq_cst);
    if (MetaBatch* batch = p.current.load(std::memory_order_relaxed)) wake_room_sleepers(*batch);
    // A worker reading a directory ends once the read does; one that a file
    // system keeps waiting longer is left to the end of the process. The
    // lock is held again when the wait ends, as it was before it.
    std::unique_lock<std::mutex> held(pool_lock.native(), std::adopt_lock);
    const bool left =
        p.gone.wait_for(held, stop_wait, [&p]() REQUIRES(pool_lock) { return p.running == 0; });
    held.release();
    if (left) {
        for (int i = 0; i < p.helpers; ++i) {
            pthread_join(p.threads[i], nullptr);
            munmap(p.stacks[i], guard_size() + stack_room());
            p.stacks[i] = nullptr;
        }
        p.helpers = 0;
        p.stopping = false;
        p.work.reset();
        p.leaving.store(false, std::memory_order_relaxed);
    }
    pool_lock.unlock();
    return left ? joined : -1;
}

}  // namespace

bool stop_workers() {
    return join_workers() >= 0;
}
