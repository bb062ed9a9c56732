// Reading ahead: the search offers the subdirectories of each directory it
// reads (a source), and between batches the workers read the nearest of them
// in the walk's order into slots, making what they find below a source in
// turn; the search takes a slot when it gets there (ahead_take), or reads the
// directory itself.
//
// The worker that finishes a read picks the next directory (pick_ahead), not
// the search: in a walk that goes deep first the subdirectories of what was
// just read are what the search needs next, and the thread that read them
// learns of them first. Picking on the search's own steps was measured
// slower on a large tree with many processors: each new level waited for
// the search's next step, and the search paid for the lock and the wake-ups.
// The search only says where it is (ahead_set_point) and takes what was read.
//
// A slot has two states, the pool's and the search's:
//
//   state (the pool's)   seen (what the search sees)
//   free                 free       nothing in it
//   working              working    a worker reads it; the search, wanting
//                                   it, waits for seen to change
//   working              ready      read: the worker shows it to the search
//                                   before it waits for the pool's lock
//   working              taken      the search took it before the worker got
//                                   the lock; nothing frees it yet
//   done                 ready      read, ahead of the search; ahead_take may
//                                   take it
//   done                 taken      the search took it (its listing, or its
//                                   refusal); sync_with_search frees it
//   free                 free       again, once freed
//
// A slot the search has gone past while it was read is withdrawn as the
// worker hands it over; withdraw frees a ready one.
//
// Which lock guards what:
//
//   Pool::lock (a mutex)    slot.state, and every other field of a slot not
//                           being read; the sources (sources, queue,
//                           source_fds, source_ids), done, held_entries,
//                           point, passes, the sleepers and the watcher,
//                           dropping; the batch being fetched (current,
//                           generation, active) and the threads (helpers)
//   Pool::handover (spin)   slot.seen (written), shown_hash, search_point,
//                           point_moved, taken, closing: what the search
//                           changes while it walks, without waiting behind
//                           the pool's planning
//   the worker reading it   the fields of a working slot but state and seen
//   no lock                 slot.seen read by the search while it waits
//                           (acquire); a batch's next and ready (atomics)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <new>

#include "platform/attributes.h"
#include "platform/machine/host_report.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/name_hash.h"
#include "platform/machine/pool_state.h"
#include "platform/machine/worker_pool.h"

namespace {

constexpr std::size_t ahead_fetched_entries = 128;
/// How long the search waits on the processor for a slot being read before
/// it sleeps: about what a directory of a few hundred names takes.
constexpr std::chrono::microseconds wait_spin_time{200};
/// How long the search sleeps at most before it looks at the slot again.
constexpr std::chrono::milliseconds wake_check{1};
constexpr std::size_t ahead_entry_limit = few_names;
/// The entries the finished slots may hold together before only a nearer
/// directory is read: a few wide directories read ahead would otherwise hold
/// megabytes.
constexpr std::size_t max_held_entries = 4096;
/// The slots that may hold a directory of more than ahead_entry_limit names
/// at once: two, so that a nearer one is not left to the search when a
/// worker reading a farther one found it wide first.
constexpr int max_wide_slots = 2;
/// The names a wide directory read ahead holds at most (some megabytes with
/// its metadata); a wider one is left to the search.
constexpr std::size_t wide_entry_limit = 32768;

/// Takes one of the places for a wide listing; false when none is left.
bool take_wide_room(Pool& p) {
    if (p.wide_held.fetch_add(1, std::memory_order_relaxed) < max_wide_slots) return true;
    p.wide_held.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

/// Gives the slot's place for a wide listing back, if it has one.
void give_back_wide_room(Pool& p, AheadSlot& slot) {
    if (!slot.wide) return;
    slot.wide = false;
    p.wide_held.fetch_sub(1, std::memory_order_relaxed);
}

/// Reads the slot's directory: names sorted by their bytes, then the
/// metadata of its first entries.
void read_ahead(AheadSlot& slot, std::string& path) {
    slot.ok = false;
    // One component relative to the parent its source holds: a component
    // above swapped for a link since the parent was read changes nothing, and
    // the directory itself is never reached through a link. The search would
    // open it the same way.
    slot.fd = openat(slot.parent_fd, slot.path.c_str() + slot.name_at,
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (slot.fd < 0) return;
    DirNames& names = slot.names;
    // A wide directory is read ahead whole while a place for one is free,
    // and otherwise left to the search, which reads it once it gets there:
    // many of them read ahead at once would hold megabytes. Reading one
    // itself cost the search a tenth of a walk of /usr.
    DotInodes dots;
    // Never more than the search would hold of it: what is wider the search
    // reads itself, and ends.
    const std::size_t name_limit = directory_name_limit();
    if (!read_sorted_names(slot.fd, names.host_names, names.order,
                           std::min(ahead_entry_limit, name_limit), &dots)) {
        if (names.order.size() != ahead_entry_limit || !take_wide_room(pool())) return;
        slot.wide = true;
        if (lseek(slot.fd, 0, SEEK_SET) != 0 ||
            !read_sorted_names(slot.fd, names.host_names, names.order,
                               std::min(wide_entry_limit, name_limit), &dots)) {
            give_back_wide_room(pool(), slot);
            trim_names(names, 0, 0);
            return;
        }
    }
    // The directory's own entry tells its inode number. Its device is its
    // parent's when the parent's listing found it on that device, or when
    // its ".." is the parent's "." (the root of a mounted file system names
    // itself there): only otherwise is it stat'ed.
    slot.ino = dots.self;
    if (!slot.dev_known && (dots.self == 0 || dots.parent == 0 || dots.parent != slot.parent_ino)) {
        struct stat st;
        if (fstat(slot.fd, &st) != 0) return;
        slot.dev = st.st_dev;
        slot.ino = st.st_ino;
    }
    // A mount point is left to the search, which knows the devices it
    // refuses: the workers read only within the device of the directory the
    // search came from. (Only root can put another device in a directory's
    // place; a directory renamed into it has another inode number.)
    if (slot.dev != slot.parent_dev) return;
    const AttrSource attrs = slot.parent_attrs;
    name_directory(names, slot.short_form, slot.fd, attrs);
    const char* host_names = names.host_names.data();
    MetaBatch& batch = names.batch;
    meta_reset(batch, names.order.size());
    batch.dir_fd = slot.fd;
    batch.dir_dev = slot.dev;
    batch.host_names = host_names;
    batch.order = names.order.data();
    batch.source = attrs;
    // Of a wide directory only the first entries: the rest are fetched by
    // the whole pool once the search gets there.
    const std::size_t fetched = std::min(batch.count, ahead_fetched_entries);
    for (std::size_t k = 0; k < fetched; ++k) {
        fetch_entry_meta(batch, host_names + names.order[k], path, batch.meta[k]);
        batch.ready[k].store(entry_fetched, std::memory_order_relaxed);
    }
    batch.next.store(fetched, std::memory_order_relaxed);
    slot.ok = true;
}

/// The descriptors the process may open, as last asked: at each offer of the
/// search's own listing and each withdrawal, so that a lowered limit is seen
/// by the next walk without a system call in every pick.
std::atomic<rlim_t> descriptor_limit{0};

void ask_descriptor_limit() {
    rlimit limit{};
    descriptor_limit.store(getrlimit(RLIMIT_NOFILE, &limit) != 0 ? 0 : limit.rlim_cur,
                           std::memory_order_relaxed);
}

/// n, or fewer under the descriptors the process may still open: each slot
/// and each source holds one.
std::size_t within_descriptors(std::size_t n) {
    const rlim_t limit = descriptor_limit.load(std::memory_order_relaxed);
    const rlim_t reserve = 128;  // the search's own levels and the program's
    if (limit != RLIM_INFINITY) {
        n = limit <= reserve ? 0 : std::min<std::size_t>(n, (limit - reserve) / 2);
    }
    return n;
}

/// The directories the workers keep read ahead at most: bounded by the pool
/// and by the descriptors the process may still open, since each slot holds
/// one until the search takes it.
std::size_t ahead_window() {
    const std::size_t size = static_cast<std::size_t>(meta_pool_size());
    if (size == 1) return 0;
    return within_descriptors(std::min<std::size_t>(max_ahead, 8 * size));
}

/// The sources kept at most, whatever the pool's size: the directories
/// above the search each keep theirs while their later subdirectories wait,
/// and a small pool that could keep no more would find nothing to read
/// ahead below them, leaving the search to read alone.
std::size_t source_window() {
    return meta_pool_size() == 1 ? 0 : within_descriptors(max_ahead);
}

/// False with a pool of one: nothing is read ahead.
bool reads_ahead() {
    return meta_pool_size() > 1;
}

/// A free slot keeps the storage of a small directory for the next one it
/// reads: freeing and allocating it again under the pool's lock held up
/// every other worker. A larger one is freed, so that the window's memory is
/// that of the slots read and not yet taken, which max_held_entries bounds,
/// and at most this many entries for each slot besides.
constexpr std::size_t slot_kept_entries = 64;
/// A dead source keeps the storage of this many subdirectories (with names
/// of this many bytes each on average) for the next one in its place: the
/// worker that makes that one fills what it is handed back, and a walk that
/// allocated and freed each directory's list, the freeing under the pool's
/// lock, spent its time in the heap's own lock. A larger one gives it back.
constexpr std::size_t source_kept_entries = 64;
constexpr std::size_t source_kept_name_bytes = 16;

bool has_child(const AheadSource& s) {
    return s.next < s.at.size() || !s.returned.empty();
}

/// The nearest subdirectory of the source not read ahead; there is one.
std::size_t nearest_child(const AheadSource& s) {
    return s.returned.empty() ? s.next : s.returned.back();
}

/// True when the nearest subdirectory of a comes before that of b.
bool nearer(const AheadSource& a, const AheadSource& b) {
    return key_less(a.key, &a.at[nearest_child(a)], b.key, &b.at[nearest_child(b)]);
}

void unqueue(Pool& p, std::size_t index) {
    AheadSource& s = p.sources[index];
    if (!s.queued) return;
    p.queue.erase(std::find(p.queue.begin(), p.queue.end(), index));
    s.queued = false;
}

/// Puts the source in its place in the queue, or takes it out when it has
/// nothing more to offer.
void requeue(Pool& p, std::size_t index) {
    unqueue(p, index);
    AheadSource& s = p.sources[index];
    if (!has_child(s)) return;
    auto at = std::upper_bound(
        p.queue.begin(), p.queue.end(), index,
        [&](std::size_t a, std::size_t b) { return nearer(p.sources[a], p.sources[b]); });
    p.queue.insert(at, index);
    s.queued = true;
}

/// Leaves the descriptor of a dead source to the workers to close (outside
/// the pool's lock) once no slot reads relative to it.
void close_source_fd(Pool& p, AheadSource& source) {
    if (source.live || source.readers > 0 || source.fd < 0) return;
    {
        std::lock_guard<SpinLock> hold(p.handover);
        p.closing.push_back(source.fd);
    }
    source.fd = -1;
    --p.source_fds;
    p.free_sources.push_back(static_cast<std::size_t>(&source - p.sources.data()));
}

void kill_source(Pool& p, std::size_t index) {
    unqueue(p, index);
    AheadSource& source = p.sources[index];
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
        std::vector<char>().swap(source.dev_known);
    }
}

/// Takes the slot out of the search's sight. Under the hand-over lock.
void hide(Pool& p, AheadSlot& slot) {
    p.shown_hash[static_cast<std::size_t>(&slot - p.ahead)] = 0;
}

/// True when the source at index is still the one recorded with id.
bool same_source(const Pool& p, std::size_t index, std::uint64_t id) {
    return index != no_source && p.sources[index].live && p.sources[index].id == id;
}

/// Closes and frees a slot that no worker reads; its subdirectories' source
/// goes with it unless the search took its listing.
void free_slot(Pool& p, AheadSlot& slot, bool keep_source) {
    // Its seen is no longer ready: no worker starts filling it, and those
    // that do end their few entries first, without waiting for a lock.
    wait_for_fillers(slot);
    if (slot.fill_pending) {
        slot.fill_pending = false;
        --p.fill_pending;
    }
    // The slot's source may be used up and its place taken by another.
    if (!keep_source && same_source(p, slot.source, slot.source_id)) kill_source(p, slot.source);
    slot.source = no_source;
    if (slot.state == ahead_done) {
        auto at = std::find(p.done.begin(), p.done.end(), &slot);
        if (at != p.done.end()) {
            p.done.erase(at);
            p.held_entries -= slot.held;
        }
    }
    if (slot.fd >= 0) close(slot.fd);
    slot.fd = -1;
    slot.state = ahead_free;
    --p.ahead_used;
    p.free_slots[max_ahead - 1 - p.ahead_used] = &slot;
    trim_names(slot.names, 0, slot_kept_entries);
    give_back_wide_room(p, slot);
}

/// Fills source, whose dev is set, with the subdirectories of a listing;
/// metadata, where fetched, decides, otherwise the type the directory gave.
/// Their names are copied, or with listed the source names them in the
/// listing itself.
void collect_subdirectories(AheadSource& source, const char* host_names,
                            const std::vector<std::size_t>& order, const MetaBatch* batch,
                            bool listed) {
    source.names.clear();
    source.at.clear();
    source.offsets.clear();
    source.dev_known.clear();
    source.returned.clear();
    source.next = 0;
    source.listed_names = listed ? host_names : nullptr;
    source.listed_order = listed ? order.data() : nullptr;
    const std::size_t fetched = batch == nullptr ? 0 : batch->next.load(std::memory_order_relaxed);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const char* name = host_names + order[k];
        bool known = false;
        if (k < fetched && batch->ready[k].load(std::memory_order_relaxed) == entry_fetched) {
            const EntryMeta& meta = batch->meta[k];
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
        source.at.push_back(static_cast<std::uint32_t>(k));
        if (!listed) {
            source.offsets.push_back(static_cast<std::uint32_t>(source.names.size()));
            source.names.append(name);
            source.names.push_back('\0');
        }
        source.dev_known.push_back(known);
    }
}

/// Makes the prepared source live, in the place of a dead one, whose emptied
/// record goes back to the caller. Holds the lock.
/// Gives prepared, the source of the subdirectories of the directory open
/// as dir_fd, a descriptor of its own: false when it has none or none is
/// left. Outside the pool's lock.
bool hold_directory(AheadSource& prepared, int dir_fd) {
    prepared.fd = prepared.at.empty() ? -1 : fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    return prepared.fd >= 0;
}

}  // namespace

std::size_t add_source(Pool& p, AheadSource& prepared) {
    if (prepared.fd < 0 || p.source_fds >= source_window()) return no_source;
    ++p.source_fds;
    prepared.readers = 0;
    // A dead source's place is taken once nothing reads relative to it.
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

namespace {

/// Offers a slot's directory again, once it gave way to a nearer one.
void return_to_parent(Pool& p, const AheadSlot& slot) {
    if (!same_source(p, slot.parent_source, slot.parent_source_id)) return;
    AheadSource& parent = p.sources[slot.parent_source];
    auto at = std::lower_bound(parent.returned.begin(), parent.returned.end(), slot.parent_index,
                               std::greater<std::size_t>());
    parent.returned.insert(at, slot.parent_index);
    requeue(p, slot.parent_source);
}

/// Learns where the search is, and takes back the slots it took. Holds the
/// lock.
void sync_with_search(Pool& p) {
    // Nothing to learn: the search has neither moved nor taken a slot since
    // the last look, and the lock it needs is left to it.
    if (!p.search_moved.load(std::memory_order_acquire)) return;
    AheadSlot* taken[max_ahead];
    std::size_t count = 0;
    {
        std::lock_guard<SpinLock> hold(p.handover);
        p.search_moved.store(false, std::memory_order_relaxed);
        if (p.point_moved) {
            p.point.assign(p.search_point.begin(), p.search_point.end());
            p.point_moved = false;
        }
        // The search's list, not a look at every slot: the workers come
        // here at each pick and hand-over, and the search waits behind them.
        std::size_t left = 0;
        for (std::size_t i = 0; i < p.taken_count; ++i) {
            AheadSlot* slot = p.taken[i];
            // Its worker has yet to hand it over, and frees it then.
            if (slot->state == ahead_working) {
                p.taken[left++] = slot;
                continue;
            }
            slot->seen.store(seen_free, std::memory_order_relaxed);
            hide(p, *slot);
            taken[count++] = slot;
        }
        p.taken_count = left;
        // Those still being read are freed at a later look.
        if (left > 0) p.search_moved.store(true, std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < count; ++i) free_slot(p, *taken[i], taken[i]->adopted);
}

/// Withdraws a finished slot from the search's view and frees it. False when
/// the search had taken it meanwhile. Holds the lock.
bool withdraw(Pool& p, AheadSlot& slot) {
    bool was_taken;
    {
        std::lock_guard<SpinLock> hold(p.handover);
        was_taken = slot.seen.load(std::memory_order_relaxed) == seen_taken;
        if (was_taken) {
            AheadSlot** end = std::remove(p.taken, p.taken + p.taken_count, &slot);
            p.taken_count = static_cast<std::size_t>(end - p.taken);
        }
        slot.seen.store(seen_free, std::memory_order_relaxed);
        hide(p, slot);
    }
    free_slot(p, slot, was_taken && slot.adopted);
    return !was_taken;
}

/// Passes over what the search has left behind: the sources at the front of
/// the queue whose nearest subdirectories lie at or before its place, and
/// now and then every source all of whose subdirectories do.
void pass_behind(Pool& p) {
    while (!p.queue.empty()) {
        const std::size_t index = p.queue.front();
        AheadSource& s = p.sources[index];
        if (key_less(p.point, nullptr, s.key, &s.at[nearest_child(s)])) break;
        while (!s.returned.empty() &&
               !key_less(p.point, nullptr, s.key, &s.at[s.returned.back()])) {
            s.returned.pop_back();
        }
        while (s.next < s.at.size() && !key_less(p.point, nullptr, s.key, &s.at[s.next])) ++s.next;
        requeue(p, index);
    }
    if (++p.passes % 64 != 0) return;
    for (std::size_t i = 0; i < p.sources.size(); ++i) {
        AheadSource& s = p.sources[i];
        if (s.live && !s.queued && !key_less(p.point, nullptr, s.key, &s.at.back()))
            kill_source(p, i);
    }
}

}  // namespace

void wait_while_read(AheadSlot& slot) {
    const auto read = [&slot] { return slot.seen.load(std::memory_order_acquire) != seen_working; };
    // On the processor first, looking at the clock now and then: a yield at
    // each look was a system call each, some thousands in a walk.
    const auto until = std::chrono::steady_clock::now() + wait_spin_time;
    for (int spins = 0;; ++spins) {
        if (read()) return;
        cpu_relax();
        if (spins % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
    }
    std::unique_lock<std::mutex> hold(slot.wake_lock);
    // Woken by the worker; the search looks again now and then all the
    // same, so that nothing could keep it asleep once the slot is read.
    while (!read()) slot.woken.wait_for(hold, wake_check);
}

void wake_waiting_search(AheadSlot& slot) {
    { std::lock_guard<std::mutex> hold(slot.wake_lock); }
    slot.woken.notify_all();
}

/// The next directory to read ahead, nearest to the search first, in a slot
/// marked as being read; nullptr when there is none or the window is full of
/// nearer ones. Sets more when others wait. Holds the lock.
AheadSlot* pick_ahead(Pool& p, bool& more) {
    more = false;
    if (p.dropping) return nullptr;
    sync_with_search(p);
    pass_behind(p);
    if (p.queue.empty()) return nullptr;
    const std::size_t window = ahead_window();
    if (p.ahead_used >= window || p.held_entries > max_held_entries) {
        // A directory the search has gone past is of no more use; failing
        // that, the farthest directory read gives way to a much nearer one,
        // and is offered again.
        while (!p.done.empty() && !key_less(p.point, nullptr, p.done.front()->key, nullptr)) {
            withdraw(p, *p.done.front());
        }
        if (p.ahead_used >= window || p.held_entries > max_held_entries) {
            if (p.done.empty()) return nullptr;
            AheadSlot& far = *p.done.back();
            // Only to one nearer than the last quarter of those read: the
            // farthest is read again once the search comes near it, and a
            // directory as far as the others waits for the room they leave.
            // Giving way to any nearer one threw away a sixth of what was
            // read of /usr, for no less time.
            const AheadSlot& last_quarter = *p.done[p.done.size() * 3 / 4];
            const AheadSource& best = p.sources[p.queue.front()];
            if (!key_less(best.key, &best.at[nearest_child(best)], last_quarter.key, nullptr))
                return nullptr;
            // Unless the search has just taken it.
            bool hidden;
            {
                std::lock_guard<SpinLock> hold(p.handover);
                hidden = far.seen.load(std::memory_order_relaxed) != seen_taken;
            }
            if (hidden) return_to_parent(p, far);
            withdraw(p, far);
        }
        // Freeing may have changed the sources: look again, with room now.
        return pick_ahead(p, more);
    }
    // The window is not full: a free slot is left.
    AheadSlot* slot = p.free_slots[max_ahead - 1 - p.ahead_used];
    const std::size_t best_index = p.queue.front();
    AheadSource& best = p.sources[best_index];
    const std::size_t k = nearest_child(best);
    // The slot's key and path first: storage that runs out here leaves the
    // slot free and the source as it was.
    slot->key.assign(best.key.begin(), best.key.end());
    slot->key.push_back(best.at[k]);
    slot->path.assign(best.path);
    slot->path.push_back('/');
    slot->name_at = slot->path.size();
    slot->path.append(source_name(best, k));
    if (!best.returned.empty()) {
        best.returned.pop_back();
    } else {
        ++best.next;
    }
    slot->parent_source = best_index;
    slot->parent_source_id = best.id;
    slot->parent_index = k;
    slot->parent_fd = best.fd;
    ++best.readers;
    slot->dev = best.dev;
    slot->dev_known = best.dev_known[k] != 0;
    slot->parent_dev = best.dev;
    slot->parent_ino = best.ino;
    slot->parent_attrs = best.attrs;
    slot->short_form = best.short_form;
    slot->source = no_source;
    slot->state = ahead_working;
    const std::size_t path_hash = name_hash(slot->path);
    {
        std::lock_guard<SpinLock> hold(p.handover);
        slot->seen.store(seen_working, std::memory_order_relaxed);
        p.shown_hash[static_cast<std::size_t>(slot - p.ahead)] = path_hash;
        slot->adopted = false;
    }
    ++p.ahead_used;
    requeue(p, best_index);
    more = !p.queue.empty() && p.ahead_used < window;
    return slot;
}

std::size_t picks_wanted(const Pool& p, const AheadSlot& first) {
    // A directory of thousands of subdirectories, each read in a few
    // microseconds, took the pool's lock once for each to hand it over and
    // pick the next: on one of 100,000 the workers spent most of their time
    // waiting for that lock. Anywhere else the next directory goes to the
    // worker free first, so that none waits behind another's reads (picking
    // several everywhere made the walks of /usr and of the 1M tree slower),
    // and so does a window with little room left.
    if (p.sources[first.parent_source].at.size() < wide_source) return 1;
    const std::size_t window = ahead_window();
    const std::size_t room = window > p.ahead_used ? window - p.ahead_used : 0;
    const std::size_t each = 2 * static_cast<std::size_t>(meta_pool_size());
    return std::clamp<std::size_t>(room / each, 1, max_picked);
}

AheadSlot* pick_fill(Pool& p) {
    if (p.dropping || p.fill_pending == 0) return nullptr;
    for (AheadSlot* slot : p.done) {
        if (!slot->fill_pending) continue;
        // The search changes a slot it takes under this lock.
        std::lock_guard<SpinLock> hold(p.handover);
        const MetaBatch& batch = slot->names.batch;
        if (slot->seen.load(std::memory_order_relaxed) != seen_ready ||
            batch.next.load(std::memory_order_relaxed) >= batch.count) {
            // Taken, or nothing left to claim: not looked at again.
            slot->fill_pending = false;
            --p.fill_pending;
            continue;
        }
        slot->fillers.fetch_add(1, std::memory_order_relaxed);
        return slot;
    }
    return nullptr;
}

void end_fill(AheadSlot& slot) {
    slot.fillers.fetch_sub(1, std::memory_order_release);
}

bool read_slot(AheadSlot& slot, AheadSource& prepared, std::string& path) {
    try {
        read_ahead(slot, path);
        if (slot.ok) {
            prepared.key = slot.key;
            prepared.path = slot.path;
            prepared.dev = slot.dev;
            prepared.ino = slot.ino;
            prepared.short_form = slot.short_form;
            prepared.attrs = slot.names.batch.unsupported.load(std::memory_order_relaxed)
                                 ? without_record(slot.names.batch.source)
                                 : slot.names.batch.source;
            // The slot's listing goes to the search, and is replaced there
            // as it pleases: the source keeps a copy of the names.
            collect_subdirectories(prepared, slot.names.host_names.data(), slot.names.order,
                                   &slot.names.batch, false);
            hold_directory(prepared, slot.fd);
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Not read after all: the search reads the directory itself.
        slot.ok = false;
        trim_names(slot.names, 0, 0);
        prepared.at.clear();
    }
    return false;
}

void show_to_search(Pool& p, AheadSlot& slot) {
    // What the pool needs of the listing is taken before the search may
    // take the listing itself. A wide one counts as the widest of the
    // others: only two are ever held (max_wide_slots).
    slot.held = slot.ok ? std::min(slot.names.order.size(), ahead_entry_limit) : 0;
    {
        std::lock_guard<SpinLock> held(p.handover);
        slot.seen.store(seen_ready, std::memory_order_seq_cst);
    }
    wake_waiting_search(slot);
}

void hand_over(Pool& p, AheadSlot& slot, AheadSource& prepared) {
    // The source the slot was read for keeps its place until now.
    AheadSource& parent = p.sources[slot.parent_source];
    --parent.readers;
    close_source_fd(p, parent);
    slot.parent_fd = -1;
    // Done as if the search had not seen it yet: a slot it took meanwhile
    // is freed with the others it took, and keeps its source when the
    // search took its listing.
    slot.state = ahead_done;
    p.held_entries += slot.held;
    // Whether its later entries want fetching, pick_fill finds out.
    if (slot.ok) {
        slot.fill_pending = true;
        ++p.fill_pending;
    }
    // Usually the farthest yet: compared with the last first.
    const auto before = [](const AheadSlot* a, const AheadSlot* b) {
        return key_less(a->key, nullptr, b->key, nullptr);
    };
    if (p.done.empty() || !before(&slot, p.done.back())) {
        p.done.push_back(&slot);
    } else {
        p.done.insert(std::upper_bound(p.done.begin(), p.done.end(), &slot, before), &slot);
    }
    if (slot.ok) {
        slot.source = add_source(p, prepared);
        if (slot.source != no_source) slot.source_id = p.sources[slot.source].id;
    }
    sync_with_search(p);
    // The search has gone past it meanwhile, unless it took it (and it is
    // freed already).
    if (slot.state == ahead_done &&
        (p.dropping || !key_less(p.point, nullptr, slot.key, nullptr))) {
        withdraw(p, slot);
    }
    // A source that was not made leaves its descriptor with the workers.
    if (prepared.fd >= 0) {
        std::lock_guard<SpinLock> held(p.handover);
        p.closing.push_back(prepared.fd);
        prepared.fd = -1;
    }
    if (p.dropping) p.handed.notify_all();
}

bool ahead_offer(const WalkKey& key, const std::string& path, int dir_fd, dev_t dev, ino_t ino,
                 AttrSource attrs, const char* names, const std::vector<std::size_t>& order) {
    if (!reads_ahead()) return false;
    ask_descriptor_limit();
    static AheadSource prepared;
    prepared.key = key;
    prepared.path = path;
    prepared.dev = dev;
    prepared.ino = ino;
    prepared.attrs = attrs;
    prepared.short_form = machine.name_form == NameForm::short_names;
    collect_subdirectories(prepared, names, order, nullptr, true);
    if (!hold_directory(prepared, dir_fd)) return false;
    Pool& p = pool();
    bool added = false;
    bool wake = false;
    {
        std::unique_lock<std::mutex> hold = lock_pool(p);
        if (p.helpers == 0) start_workers(p);
        // A directory offered once keeps its source.
        bool offered_before = false;
        for (const AheadSource& s : p.sources) offered_before |= s.live && s.key == key;
        added = !offered_before && add_source(p, prepared) != no_source;
        wake = added && p.sleeping > 0;
    }
    if (prepared.fd >= 0) close(prepared.fd);
    prepared.fd = -1;
    if (wake) p.work.notify_one();
    return added;
}

void ahead_forget_listing(const char* names) {
    Pool& p = pool();
    std::unique_lock<std::mutex> hold = lock_pool(p);
    for (std::size_t i = 0; i < p.sources.size(); ++i) {
        if (p.sources[i].live && p.sources[i].listed_names == names) kill_source(p, i);
    }
}

namespace {

/// Tells the workers that the search is at key: at a directory it entered,
/// took, or reads itself, so that none reads that one too. Under the
/// hand-over lock.
void move_search_point(Pool& p, const WalkKey& key) {
    p.search_point.assign(key.begin(), key.end());
    p.point_moved = true;
    p.search_moved.store(true, std::memory_order_release);
}

}  // namespace

void ahead_set_point(const WalkKey& key) {
    Pool& p = pool();
    if (!reads_ahead()) return;
    std::lock_guard<SpinLock> hold(p.handover);
    move_search_point(p, key);
}

namespace {

std::atomic<std::size_t> taken_from_ahead{0};

/// The descriptor the search was done with last, left to the workers at its
/// next hold of the hand-over lock: it closes a directory just before it
/// takes the next one, and took the lock for each. -1 when none.
int search_closed = -1;

/// Leaves the search's last descriptor to the workers, a few at a time: they
/// count against the descriptor limit. Where their list is full, it stays
/// with the search. Under the hand-over lock.
void pass_search_closed(Pool& p) {
    if (search_closed >= 0 && p.closing.size() < max_closing) {
        p.closing.push_back(search_closed);
        search_closed = -1;
    }
}

}  // namespace

std::size_t ahead_taken_count() {
    return taken_from_ahead.load(std::memory_order_relaxed);
}

bool ahead_take(const WalkKey& key, const std::string& path, dev_t dev, std::uint32_t ino, int& fd,
                DirNames& names) {
    Pool& p = pool();
    if (!reads_ahead()) return false;
    const std::size_t hash = name_hash(path);
    AheadSlot* found = nullptr;
    std::unique_lock<SpinLock> hold(p.handover);
    pass_search_closed(p);
    for (std::size_t i = 0; i < max_ahead; ++i) {
        if (p.shown_hash[i] != hash) continue;
        AheadSlot& slot = p.ahead[i];
        const int seen = slot.seen.load(std::memory_order_relaxed);
        if ((seen == seen_working || seen == seen_ready) && slot.path == path) {
            found = &slot;
            break;
        }
    }
    if (found == nullptr) {
        move_search_point(p, key);
        return false;
    }
    // A slot read already is taken under this same hold of the lock: the
    // workers take it for every directory they show and hand over, and on
    // a wide tree the search waited for it at each of its takings.
    if (found->seen.load(std::memory_order_relaxed) == seen_working) {
        hold.unlock();
        // A worker is reading it: meanwhile the search reads what comes
        // after it, so that on a few processors it shares the reading
        // instead of waiting for it; then it waits, without the lock that
        // the worker needs to hand it over.
        while (found->seen.load(std::memory_order_acquire) == seen_working && read_one_ahead(p)) {
        }
        wait_while_read(*found);
        hold.lock();
    }
    // Withdrawn meanwhile, or read for another directory since.
    AheadSlot& slot = *found;
    if (slot.seen.load(std::memory_order_relaxed) != seen_ready || slot.path != path) {
        move_search_point(p, key);
        return false;
    }
    slot.seen.store(seen_taken, std::memory_order_relaxed);
    hide(p, slot);
    p.taken[p.taken_count++] = &slot;
    p.search_moved.store(true, std::memory_order_release);
    // No worker starts filling it now (pick_fill looks at seen under this
    // lock); those that do end their few entries first.
    wait_for_fillers(slot);
    // A directory that is no more the one the parent's listing found is read
    // afresh.
    slot.adopted = slot.ok && slot.dev == dev && static_cast<std::uint32_t>(slot.ino) == ino;
    if (!slot.adopted) return false;
    // A wide listing is the search's now.
    give_back_wide_room(p, slot);
    // The search alone counts them: a plain store, where an atomic addition
    // would wait for every store before it, to lines the worker wrote last.
    taken_from_ahead.store(taken_from_ahead.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    move_search_point(p, slot.key);
    fd = slot.fd;
    slot.fd = -1;
    names.host_names.swap(slot.names.host_names);
    names.order.swap(slot.names.order);
    names.short_names.swap(slot.names.short_names);
    names.long_names.shown.swap(slot.names.long_names.shown);
    names.long_names.at.swap(slot.names.long_names.at);
    meta_swap(names.batch, slot.names.batch);
    return true;
}

void ahead_close(int fd) {
    Pool& p = pool();
    if (!reads_ahead()) {
        close(fd);
        return;
    }
    if (search_closed >= 0) {
        {
            std::lock_guard<SpinLock> hold(p.handover);
            pass_search_closed(p);
        }
        // Their list is full: the search closes it itself.
        if (search_closed >= 0) close(search_closed);
    }
    search_closed = fd;
}

void ahead_drop_all() {
    Pool& p = pool();
    if (!reads_ahead()) return;
    ask_descriptor_limit();
    std::unique_lock<std::mutex> hold(p.lock);
    p.dropping = true;
    for (;;) {
        for (std::size_t i = 0; i < p.sources.size(); ++i) {
            if (p.sources[i].live) kill_source(p, i);
        }
        bool working = false;
        for (AheadSlot& slot : p.ahead) {
            if (slot.state == ahead_working) {
                working = true;
            } else if (slot.state == ahead_done) {
                withdraw(p, slot);
            }
        }
        if (!working) break;
        // No slot is picked while everything is dropped: each one being read
        // is handed over and freed by its worker, which needs the lock that
        // the wait gives up.
        p.handed.wait(hold);
    }
    std::vector<int> closing;
    {
        std::lock_guard<SpinLock> held(p.handover);
        closing.swap(p.closing);
        p.search_point.clear();
        p.point_moved = false;
        // Taken slots were freed with the rest.
        p.taken_count = 0;
        for (AheadSlot& slot : p.ahead) {
            slot.seen.store(seen_free, std::memory_order_relaxed);
            hide(p, slot);
        }
    }
    for (int fd : closing) close(fd);
    if (search_closed >= 0) close(search_closed);
    search_closed = -1;
    p.point.clear();
    p.dropping = false;
}
