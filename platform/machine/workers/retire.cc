#include "platform/machine/workers/retire.h"

#include "platform/machine/machine.h"
#include "platform/machine/workers/pool_sizes.h"
#include "platform/machine/workers/read_ahead.h"
#include "platform/machine/workers/worker_pool.h"

namespace {

/// Gives back the storage of the slots and sources, none of them in use.
void give_back_storage(Pool& p) EXCLUDES(pool_lock, handover_lock) {
    PoolHold hold(pool_lock);
    for (AheadSlot& slot : p.ahead) {
        trim_names(slot.names, 0, 0);
        WalkKey().swap(slot.key);
        std::string().swap(slot.path);
        slot.prepared = AheadSource();
    }
    std::vector<AheadSource>().swap(p.sources);
    std::vector<std::size_t>().swap(p.free_sources);
    std::vector<std::size_t>().swap(p.queue);
    std::vector<AheadSlot*>().swap(p.done);
    WalkKey().swap(p.point);
    HandoverHold handover(handover_lock);
    std::vector<int>().swap(p.closing);
    WalkKey().swap(p.search_point);
}

/// Ends the pool: false when a worker a file system keeps waiting may still
/// use what it holds, and only the search stops using it.
bool retire(Pool& p) EXCLUDES(pool_lock, handover_lock) {
    const bool stopped = stop_workers();
    if (stopped) {
        ahead_drop_all();
        give_back_storage(p);
    }
    p.retired.store(true, std::memory_order_relaxed);
    return stopped;
}

}  // namespace

bool retire_if_short(Pool& p) {
    if (p.retired.load(std::memory_order_relaxed)) return true;
    if (!workers_short_of_memory()) return false;
    retire(p);
    return true;
}

bool machine_end_workers_for_memory() {
    Pool* made = pool_if_made();
    if (made == nullptr || made->retired.load(std::memory_order_relaxed)) return false;
    // The workers need the pool's locks to leave, and a withdrawal waits for
    // every slot being read: a search that holds a lock or reads a slot
    // itself cannot wait for them.
    if (pool_locks_held != 0 || machine_on_worker_thread() || made->search_reading) return false;
    machine_give_up_reserve();
    return retire(*made);
}
