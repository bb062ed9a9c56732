// The search's records, made in one file so that the order of their ends
// holds: the cache of levels ends first.
#include "platform/machine/search/state.h"

#include <unistd.h>

#include "platform/machine/workers/read_ahead.h"
#include "platform/machine/workers/worker_pool.h"

Search search;
ParsedPath parsed;
std::string report_path;  // the host path a report on standard error names
unsigned long find_calls = 0;
std::string ahead_path;
std::vector<std::pair<dev_t, AttrSource>> device_sources;
std::size_t open_levels_cap = max_open_levels;
std::vector<std::unique_ptr<Listing>> spare_listings;
// Made after what its end uses (the search, the devices' sources), so that it
// ends before them when the process does.
Cache cache;

void stop_batch() {
    if (search.batch == nullptr) return;
    meta_stop(*search.batch);
    if (search.batch->unsupported.load(std::memory_order_relaxed)) {
        for (auto& [dev, source] : device_sources) {
            if (dev == search.batch->dir_dev) source = without_record(source);
        }
    }
    search.batch = nullptr;
}

void drop_ahead() {
    ahead_drop_all();
    offered_ahead = false;
}

Cache::~Cache() {
    stop_batch();
    for (Level& level : levels) {
        if (level.fd >= 0) close(level.fd);
    }
}
