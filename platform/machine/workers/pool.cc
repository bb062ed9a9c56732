// The pool itself: made once, sized once (and once more for a cold cache),
// and the storage it keeps back for a worker that finds the heap exhausted.
#include "platform/machine/workers/pool.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include "platform/machine/description/cpu_count.h"
#include "platform/machine/machine.h"
#include "platform/machine/thread_tables.h"
#include "platform/machine/workers/disk_reads.h"
#include "platform/machine/workers/pool_sizes.h"
#include "platform/machine/workers/worker_pool.h"

namespace {

/// The pool once made; the end of the program makes none.
std::atomic<Pool*> made_pool{nullptr};

/// Storage kept back while workers run, given up when the heap has no more:
/// with it, what a worker was doing ends without a failure, and then the
/// workers leave. Apart from the pool, which may not exist yet when an
/// allocation fails.
std::atomic<void*> memory_reserve{nullptr};
std::atomic<bool> short_of_memory{false};

/// The descriptors the process may open, as last asked: at each offer of the
/// search's own listing and each withdrawal, so that a lowered limit is seen
/// by the next walk without a system call in every pick.
std::atomic<rlim_t> descriptor_limit{0};

/// The blocks the process had read from a disk as it started: its own
/// program's pages, read from a disk whatever the cache of the tree holds.
std::uint64_t start_blocks = blocks_read();

/// n, or fewer under the descriptors the process may still open: each slot
/// and each source holds one.
std::size_t within_descriptors(std::size_t n) {
    const rlim_t limit = descriptor_limit.load(std::memory_order_relaxed);
    if (limit != RLIM_INFINITY) {
        n = limit <= reserved_descriptors
                ? 0
                : std::min<std::size_t>(n, (limit - reserved_descriptors) / 2);
    }
    return n;
}

}  // namespace

Pool& pool() {
    static Pool* const instance = [] {
        Pool* made = new Pool;
        made_pool.store(made, std::memory_order_release);
        return made;
    }();
    return *instance;
}

Pool* pool_if_made() {
    return made_pool.load(std::memory_order_acquire);
}

int pool_size(Pool& p) {
    if (p.size == 0) {
        // One per processor the process may use, not per processor the
        // machine has: a restricted affinity or a CPU quota leaves fewer.
        int size = std::min(usable_cpus(), max_pool_size);
        if (const char* text = std::getenv("NOLF_WORKERS")) {
            char* end = nullptr;
            long asked = std::strtol(text, &end, 10);
            if (end != text && *end == 0 && asked >= 1 && asked <= max_pool_size) {
                size = static_cast<int>(asked);
                p.size_asked = true;
            }
        }
        p.size = std::max(size, 1);
    }
    return p.size;
}

void note_start_blocks() {
    start_blocks = blocks_read();
}

void size_for_cold_cache(Pool& p) {
    const int size = pool_size(p);
    if (p.cold || p.size_asked || size == 1 || blocks_read() <= start_blocks) return;
    p.size = std::min(size * cold_threads_per_processor, max_cold_pool_size);
    p.cold = true;
}

std::size_t ahead_slots(const Pool& p) {
    return p.cold ? max_ahead : warm_ahead;
}

int meta_pool_size() {
    return pool_size(pool());
}

void ask_descriptor_limit() {
    rlimit limit{};
    descriptor_limit.store(getrlimit(RLIMIT_NOFILE, &limit) != 0 ? 0 : limit.rlim_cur,
                           std::memory_order_relaxed);
}

std::size_t ahead_window(Pool& p) {
    const std::size_t size = static_cast<std::size_t>(pool_size(p));
    if (size == 1) return 0;
    return within_descriptors(std::min(ahead_slots(p), window_per_thread * size));
}

std::size_t source_window(Pool& p) {
    return pool_size(p) == 1 ? 0 : within_descriptors(ahead_slots(p));
}

void keep_memory_reserve() {
    if (memory_reserve.load(std::memory_order_relaxed) == nullptr && !short_of_memory) {
        memory_reserve.store(std::malloc(reserve_size), std::memory_order_relaxed);
    }
}

bool workers_short_of_memory() {
    return short_of_memory.load(std::memory_order_relaxed);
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
