// The sources of the read-ahead: the subdirectories of each directory read,
// queued by the nearest of them in the walk's order.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "platform/attributes.h"
#include "platform/machine/workers/ahead_plan.h"
#include "platform/machine/workers/pool_sizes.h"

namespace {

// Children are left either in the range from next up to count or among those handed back in
// returned.
bool has_child(const AheadSource& s) {
    return s.next < s.count || !s.returned.empty();
}

/// True when the nearest subdirectory of a comes before that of b.
bool nearer(const AheadSource& a, const AheadSource& b) {
    const std::uint32_t a_at = source_at(a, nearest_child(a));
    const std::uint32_t b_at = source_at(b, nearest_child(b));
    return key_less(a.key, &a_at, b.key, &b_at);
}

void unqueue(Pool& p, std::size_t index) REQUIRES(pool_lock) {
    AheadSource& s = p.sources[index];
    if (!s.queued) return;
    // The search is linear because the source's nearest child may have changed already, so the
    // queue's order no longer tells where index stands.
    p.queue.erase(std::find(p.queue.begin(), p.queue.end(), index));
    s.queued = false;
}

}  // namespace

// returned is sorted in descending order, so its back is the smallest position handed back, and it
// goes before next: with returned {9, 5} and next 12 the answer is 5. Without a child left, the
// answer is count, which is no position.
std::size_t nearest_child(const AheadSource& s) {
    return s.returned.empty() ? s.next : s.returned.back();
}

// Must follow a change to next or returned, since the queue is sorted by nearest child. The source
// is taken out and put back at its new place, or left out when no child remains.
void requeue(Pool& p, std::size_t index) {
    unqueue(p, index);
    AheadSource& s = p.sources[index];
    if (!has_child(s)) return;
    auto at = std::upper_bound(p.queue.begin(), p.queue.end(), index,
                               [&](std::size_t a, std::size_t b) REQUIRES(pool_lock) {
                                   return nearer(p.sources[a], p.sources[b]);
                               });
    p.queue.insert(at, index);
    s.queued = true;
}

// Does nothing while the source is live or read from, or once its descriptor is gone, so a
// repeated call is harmless. source must be an element of p.sources, as its index is worked out
// from its address.
void close_source_fd(Pool& p, AheadSource& source) {
    if (source.live || source.readers > 0 || source.fd < 0) return;
    {
        HandoverHold hold(handover_lock);
        if (let_go(p, source.fd)) p.closing.push_back(source.fd);
    }
    source.fd = -1;
    --p.source_fds;
    p.free_sources.push_back(static_cast<std::size_t>(&source - p.sources.data()));
}

void kill_source(Pool& p, std::size_t index) {
    unqueue(p, index);
    AheadSource& source = p.sources[index];
    // Must come before close_source_fd, which passes over live sources. With readers left, the
    // descriptor stays until a later close_source_fd finds none.
    source.live = false;
    source.listed_names = nullptr;
    source.listed_order = nullptr;
    close_source_fd(p, source);
    // What it holds is of no more use: collect_subdirectories starts afresh.
    if (source.at.capacity() > source_kept_entries ||
        source.names.capacity() > source_kept_entries * source_kept_name_bytes) {
        std::string().swap(source.names);
        std::vector<std::uint32_t>().swap(source.at);
        std::vector<std::uint32_t>().swap(source.offsets);
        std::vector<bool>().swap(source.dev_known);
    }
}

// Places in p.sources are reused, so an index alone could name a later source; the id, new for
// each source added, tells them apart.
bool same_source(const Pool& p, std::size_t index, std::uint64_t id) {
    return index != no_source && p.sources[index].live && p.sources[index].id == id;
}

void collect_subdirectories(AheadSource& source, const char* host_names, const NameOrder& order,
                            const MetaBatch* batch, bool listed) {
    source.names.clear();
    source.count = 0;
    source.at.clear();
    source.offsets.clear();
    source.dev_known.clear();
    source.returned.clear();
    source.next = 0;
    source.listed_names = listed ? host_names : nullptr;
    source.listed_order = listed ? order.data() : nullptr;
    // next counts claimed entries, so one below it may still lack its metadata; when fetched_meta
    // gives null, the type byte before the name decides.
    const std::size_t fetched = batch == nullptr ? 0 : batch->next.load(std::memory_order_relaxed);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const char* name = host_names + order[k];
        bool known = false;
        const EntryMeta* fetched_entry = k < fetched ? fetched_meta(*batch, k) : nullptr;
        if (fetched_entry != nullptr) {
            const EntryMeta& meta = *fetched_entry;
            // A mount point is not read ahead (read_ahead).
            if (!meta.found || meta.error != 0 || !(meta.attr & attr_directory) ||
                entry_dev(meta) != source.dev) {
                continue;
            }
            known = true;
        } else {
            const unsigned char type = static_cast<unsigned char>(name[-1]);
            if (type != DT_DIR && type != DT_UNKNOWN) continue;
        }
        // A path the kernel cannot take is not read ahead.
        if (source.path.size() + 1 + std::strlen(name) >= PATH_MAX) continue;
        const auto at = static_cast<std::uint32_t>(k);
        if (source.count == 0) {
            source.run_from = at;
        } else if (!source.at.empty() || at != source.run_from + source.count) {
            // The run has ended: from now on the positions are listed.
            if (source.at.empty()) {
                // With subdirectories at 3, 4 and 5, run_from is 3, count is 3 and at is empty.
                // One at 8 is not 3 + 3, so at becomes 3, 4, 5 and then 8.
                for (std::size_t i = 0; i < source.count; ++i)
                    source.at.push_back(source.run_from + static_cast<std::uint32_t>(i));
            }
            source.at.push_back(at);
        }
        ++source.count;
        if (!listed) {
            source.offsets.push_back(static_cast<std::uint32_t>(source.names.size()));
            source.names.append(name);
            source.names.push_back('\0');
        }
        source.dev_known.push_back(known);
    }
}

bool hold_directory(AheadSource& prepared, int dir_fd) {
    prepared.fd = prepared.count == 0 ? -1 : fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    return prepared.fd >= 0;
}

bool share_directory(Pool& p, AheadSource& prepared, int dir_fd) {
    if (prepared.count == 0 || dir_fd >= shared_descriptors)
        return hold_directory(prepared, dir_fd);
    HandoverHold hold(handover_lock);
    // The two holders are the caller and this source: the first let_go leaves 1 and returns false,
    // the second leaves 0 and returns true, so the last one closes it.
    p.fd_holders[dir_fd] = 2;
    prepared.fd = dir_fd;
    return true;
}

bool let_go(Pool& p, int fd) {
    if (fd >= shared_descriptors || p.fd_holders[fd] == 0) return true;
    return --p.fd_holders[fd] == 0;
}

// When the answer is no_source, prepared is unchanged and still holds any descriptor it had.
std::size_t add_source(Pool& p, AheadSource& prepared) {
    if (prepared.fd < 0 || p.source_fds >= source_window(p)) return no_source;
    ++p.source_fds;
    prepared.readers = 0;
    // A dead source's place is taken once nothing reads relative to it; its
    // emptied record goes back to the caller.
    std::size_t index = p.sources.size();
    if (!p.free_sources.empty()) {
        index = p.free_sources.back();
        p.free_sources.pop_back();
    } else {
        p.sources.emplace_back();
    }
    std::swap(p.sources[index], prepared);
    AheadSource& s = p.sources[index];
    s.live = true;
    s.queued = false;
    s.id = ++p.source_ids;
    requeue(p, index);
    return index;
}

void return_to_parent(Pool& p, const AheadSlot& slot) {
    if (!same_source(p, slot.parent_source, slot.parent_source_id)) return;
    AheadSource& parent = p.sources[slot.parent_source];
    // Keeps the descending order nearest_child relies on: 7 goes into {9, 5} before the 5, giving
    // {9, 7, 5}.
    auto at = std::lower_bound(parent.returned.begin(), parent.returned.end(), slot.parent_index,
                               std::greater<std::size_t>());
    parent.returned.insert(at, slot.parent_index);
    requeue(p, slot.parent_source);
}

// The queue's front has the nearest child of all queued sources, so the loop stops at the first
// one still ahead of the point. Otherwise at least that child is dropped before requeue, so the
// loop ends.
void pass_behind(Pool& p) {
    while (!p.queue.empty()) {
        const std::size_t index = p.queue.front();
        AheadSource& s = p.sources[index];
        const std::uint32_t nearest = source_at(s, nearest_child(s));
        if (key_less(p.point, nullptr, s.key, &nearest)) break;
        while (!s.returned.empty()) {
            const std::uint32_t at = source_at(s, s.returned.back());
            if (key_less(p.point, nullptr, s.key, &at)) break;
            s.returned.pop_back();
        }
        while (s.next < s.count) {
            const std::uint32_t at = source_at(s, s.next);
            if (key_less(p.point, nullptr, s.key, &at)) break;
            ++s.next;
        }
        requeue(p, index);
    }
    if (++p.passes % passes_between_sweeps != 0) return;
    for (std::size_t i = 0; i < p.sources.size(); ++i) {
        AheadSource& s = p.sources[i];
        if (!s.live || s.queued) continue;
        // An unqueued source may still get a child back through return_to_parent, so it is killed
        // only once the point has reached its last child. count is at least 1 here: hold_directory
        // gives an empty source no descriptor, and add_source refuses it.
        const std::uint32_t last = source_at(s, s.count - 1);
        if (!key_less(p.point, nullptr, s.key, &last)) kill_source(p, i);
    }
}
