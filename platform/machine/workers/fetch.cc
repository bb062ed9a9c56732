#include "platform/machine/workers/fetch.h"

#include <new>

#include "platform/machine/names/prefetch.h"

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
