// The workers and what they do for the search: they fetch the metadata of
// the directory the search is in (a batch), and in between they read ahead
// the directories it will come to, in the walk's order, into slots.
//
// A slot has two states, the pool's and the search's:
//
//   state (the pool's)   seen (what the search sees)
//   free                 free       nothing in it
//   working              working    a worker reads it; the search, wanting
//                                   it, waits for seen to change
//   done                 working    for a moment, as the worker hands it over
//   done                 ready      read, ahead of the search; ahead_take may
//                                   take it
//   done                 taken      the search took it (its listing, or its
//                                   refusal); sync_with_search frees it
//   free                 free       again, once freed
//
// A slot the search has gone past while it was read is freed at once
// (working, working to free, free); withdraw frees a ready one.
//
// Which lock guards what:
//
//   Pool::lock (a mutex)    slot.state, and every other field of a slot not
//                           being read; the offers (sources, queue,
//                           source_fds, source_ids), done, held_entries,
//                           point, passes, the sleepers and the watcher,
//                           dropping, offered; the batch being fetched (current,
//                           generation, active) and the threads (helpers)
//   Pool::handover (spin)   slot.seen (written), search_point, point_moved,
//                           taken, closing: what the search changes while it
//                           walks, without waiting behind the pool's planning
//   the worker reading it   the fields of a working slot but state and seen
//   no lock                 slot.seen read by the search while it waits
//                           (acquire); a batch's next and ready (atomics)
#include "platform/machine/worker_pool.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/attributes.h"
#include "platform/machine/cpu_count.h"
#include "platform/machine/dos_attributes.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/name_hash.h"
#include "platform/machine/thread_tables.h"

namespace {

constexpr int ahead_free = 0, ahead_working = 1, ahead_done = 2;
/// A slot as the search sees it: nothing, being read, read and ready to be
/// taken, taken (its storage is handed back to the pool later).
constexpr int seen_free = 0, seen_working = 1, seen_ready = 2, seen_taken = 3;

/// A directory read ahead by a worker before the search gets there: opened
/// relative to its parent's descriptor, never through a link, its names read
/// and sorted, the metadata of its first entries fetched.
struct AheadSlot {
    WalkKey key;
    std::string path;         // absolute, without a trailing '/': the slot's name for the search
    std::size_t name_at = 0;  // where the directory's own name begins in path
    int parent_fd = -1;       // its parent's, held by the offer while the slot is read
    dev_t dev = 0;            // the directory's device, once known
    bool dev_known = false;
    dev_t parent_dev = 0;
    AttrSource parent_attrs = AttrSource::samba;  // where the parent's entries keep theirs
    int state = ahead_free;                       // the pool's view, under its lock
    /// What the search may see: changed under the hand-over lock, and read
    /// without it while the search waits for the slot to be read.
    std::atomic<int> seen{seen_free};
    std::size_t path_hash = 0;
    bool adopted = false;    // the search took its listing
    std::size_t held = 0;    // its entries, while finished
    std::size_t source = 0;  // its own subdirectories' entry in the pool, or none
    std::uint64_t source_id = 0;
    std::size_t parent_source = 0;  // the offer it was read for, and its place there
    std::uint64_t parent_source_id = 0;
    std::size_t parent_index = 0;
    // Filled by the worker.
    bool ok = false;
    int fd = -1;
    DirNames names;
};

/// Entries a worker claims at a time: enough to keep the shared counter cold,
/// few enough that the search rarely waits behind a worker's run.
constexpr std::size_t worker_chunk = 8;
constexpr int max_pool_size = 16;
/// Directories smaller than this are fetched by the search itself: waking
/// workers and waiting for them costs more than the few look-ups.
constexpr std::size_t min_parallel_entries = 32;
/// Slots for reading ahead: the window of directories read before the
/// search gets there.
constexpr std::size_t max_ahead = 128;
constexpr std::size_t ahead_fetched_entries = 128;
constexpr std::size_t ahead_entry_limit = few_names;
/// The entries the finished slots may hold together before only a nearer
/// directory is read: a few wide directories read ahead would otherwise hold
/// megabytes.
constexpr std::size_t max_held_entries = 4096;
constexpr std::size_t no_source = static_cast<std::size_t>(-1);
constexpr std::chrono::microseconds watch_interval{100};
/// Descriptors the search leaves the workers to close, at most.
constexpr std::size_t max_closing = 32;
/// Descriptors waiting to be closed at most: those, the offers' and one of
/// each worker's.
constexpr std::size_t max_pending_closes =
    max_closing + max_ahead + static_cast<std::size_t>(max_pool_size);
/// A worker's stack: the fetch needs little, and a small one keeps the
/// program's memory small.
constexpr std::size_t worker_stack = 256 * 1024;
/// How long the end of the program waits for the pool's lock (tries, a
/// millisecond apart) and for the workers to finish what they do.
constexpr int stop_lock_tries = 100;
constexpr std::chrono::seconds stop_wait{2};
/// The storage kept back for a worker that finds the heap exhausted.
constexpr std::size_t reserve_size = 512 * 1024;

/// The subdirectories of a directory that was read (by a worker or by the
/// search), to be read ahead in their order.
struct AheadSource {
    WalkKey key;
    std::string path;  // the directory's absolute host path, without a trailing '/'
    /// A descriptor of the directory: its subdirectories are opened relative
    /// to it, so that no component above them is looked up again. Closed when
    /// the offer is dead and no slot reads relative to it.
    int fd = -1;
    int readers = 0;  // slots being read relative to fd
    dev_t dev = 0;
    AttrSource attrs = AttrSource::samba;  // where the directory's entries keep their attributes
    std::string names;                     // the subdirectories' host names, NUL-terminated
    std::vector<std::uint32_t> at;         // their positions in the directory's listing
    std::vector<std::uint32_t> offsets;    // their names in names
    std::vector<dev_t> devs;               // the device of each, when known
    std::vector<char> dev_known;
    std::size_t next = 0;  // the first not read ahead yet
    /// Subdirectories before next whose reading gave way to a nearer one,
    /// the nearest last.
    std::vector<std::size_t> returned;
    bool live = false;
    bool queued = false;   // in the pool's queue
    std::uint64_t id = 0;  // which offer it holds: its place is reused
};

/// A lock held only for a few steps at a time: the search takes a read-ahead
/// through it without waiting behind the workers' planning.
struct SpinLock {
    std::atomic<bool> held{false};
    void lock() {
        for (int spins = 0; held.exchange(true, std::memory_order_acquire);) {
            while (held.load(std::memory_order_relaxed)) {
                if (++spins > 64) std::this_thread::yield();
            }
        }
    }
    void unlock() { held.store(false, std::memory_order_release); }
};

/// The workers, the batch they work on, and what they read ahead. It lives
/// as long as the process: a worker that a file system keeps waiting at the
/// end may still use it.
struct Pool {
    std::mutex lock;
    std::condition_variable work;  // a new batch, or something to read ahead
    std::condition_variable idle;  // the last worker left the batch
    AheadSlot ahead[max_ahead];
    std::size_t ahead_used = 0;  // slots not free
    std::vector<AheadSource> sources;
    std::size_t source_fds = 0;  // descriptors the offers hold
    std::uint64_t source_ids = 0;
    /// The offers with a subdirectory to read ahead, the nearest first.
    std::vector<std::size_t> queue;
    /// The slots read and not taken, in the walk's order.
    std::vector<AheadSlot*> done;
    unsigned passes = 0;
    WalkKey point;  // where the search is
    int sleeping = 0;
    bool watching = false;  // an idle worker looks for work now and then
    bool dropping = false;  // everything read ahead is being withdrawn
    bool offered = false;   // something was offered since the last withdrawal
    /// Shared with the search under handover: where it is, and how many slots it
    /// took that the pool has not taken back yet.
    SpinLock handover;
    WalkKey search_point;
    bool point_moved = false;
    std::size_t taken = 0;
    std::vector<int> closing;      // descriptors the search is done with
    std::size_t held_entries = 0;  // in the slots read and not taken back
    MetaBatch* current = nullptr;
    std::uint64_t generation = 0;
    int active = 0;
    int helpers = 0;  // worker threads started, and not joined
    int running = 0;  // worker threads that have not left work()
    pthread_t threads[max_pool_size];
    bool stopping = false;         // the program ends: every worker leaves
    std::condition_variable gone;  // a worker left work()
    int size = 0;                  // 0 until known
};

/// Storage kept back while workers run, given up when the heap has no more:
/// with it, what a worker was doing ends without a failure, and then the
/// workers leave. Apart from the pool, which may not exist yet when an
/// allocation fails.
std::atomic<void*> memory_reserve{nullptr};
std::atomic<bool> short_of_memory{false};

Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

void fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path) {
    for (std::size_t k = from; k < to; ++k) {
        fetch_entry_meta(batch, batch.pool + batch.order[k], path, batch.meta[k]);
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

/// The devices the machine refuses to search, as the workers see them: a
/// copy, since the machine's own list is gone when the program ends and the
/// workers may still be reading. Changed only while no worker reads.
std::vector<dev_t>& refused_devices() {
    static auto* const devices = new std::vector<dev_t>;
    return *devices;
}

/// Whether the workers give names their 8.3 form; as refused_devices.
bool& short_form() {
    static bool form = false;
    return form;
}

bool refused_device(dev_t dev) {
    const std::vector<dev_t>& devices = refused_devices();
    return std::find(devices.begin(), devices.end(), dev) != devices.end();
}

/// Reads the slot's directory: names sorted by their bytes, then the
/// metadata of its first entries.
void read_ahead(AheadSlot& slot, std::string& path) {
    slot.ok = false;
    // One component relative to the parent the offer holds: a component
    // above swapped for a link since the parent was read changes nothing, and
    // the directory itself is never reached through a link. The search would
    // open it the same way.
    slot.fd = openat(slot.parent_fd, slot.path.c_str() + slot.name_at,
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (slot.fd < 0) return;
    if (!slot.dev_known) {
        struct stat st;
        if (fstat(slot.fd, &st) != 0) return;
        slot.dev = st.st_dev;
        slot.dev_known = true;
    }
    if (refused_device(slot.dev)) return;
    DirNames& names = slot.names;
    // A wide directory is left to the search, which reads it once it gets
    // there: several of them read ahead at once would hold megabytes.
    if (!read_sorted_names(slot.fd, names.pool, names.order, ahead_entry_limit)) return;
    // Below a mount point the file system may keep its attributes elsewhere.
    const AttrSource attrs =
        slot.dev == slot.parent_dev ? slot.parent_attrs : attribute_source(slot.fd);
    name_directory(names, short_form(), slot.fd, attrs);
    const char* pool = names.pool.data();
    MetaBatch& batch = names.batch;
    meta_reset(batch, names.order.size());
    batch.dir_fd = slot.fd;
    batch.dir_dev = slot.dev;
    batch.pool = pool;
    batch.order = names.order.data();
    batch.xattr_prefix = slot.path;
    batch.xattr_prefix.push_back('/');
    batch.source = attrs;
    // Of a wide directory only the first entries: the rest are fetched by
    // the whole pool once the search gets there.
    const std::size_t fetched = std::min(batch.count, ahead_fetched_entries);
    for (std::size_t k = 0; k < fetched; ++k) {
        fetch_entry_meta(batch, pool + names.order[k], path, batch.meta[k]);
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

/// The directories the workers keep read ahead at most: bounded by the pool
/// and by the descriptors the process may still open, since each slot holds
/// one until the search takes it.
std::size_t ahead_window() {
    const std::size_t size = static_cast<std::size_t>(meta_pool_size());
    if (size == 1) return 0;
    std::size_t n = std::min<std::size_t>(max_ahead, 8 * size);
    const rlim_t limit = descriptor_limit.load(std::memory_order_relaxed);
    const rlim_t reserve = 128;  // the search's own levels and the program's
    if (limit != RLIM_INFINITY) {
        n = limit <= reserve ? 0 : std::min<std::size_t>(n, (limit - reserve) / 2);
    }
    return n;
}

/// False with a pool of one: nothing is read ahead.
bool reads_ahead() {
    return meta_pool_size() > 1;
}

/// A free slot keeps no storage: the window's memory is that of the slots
/// read and not yet taken, which max_held_entries bounds.
constexpr std::size_t slot_kept_entries = 0;
/// Nor does a dead offer: the next offer in its place allocates its own.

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

/// Leaves the descriptor of a dead offer to the workers to close (outside
/// the pool's lock) once no slot reads relative to it.
void close_source_fd(Pool& p, AheadSource& source) {
    if (source.live || source.readers > 0 || source.fd < 0) return;
    {
        std::lock_guard<SpinLock> hold(p.handover);
        p.closing.push_back(source.fd);
    }
    source.fd = -1;
    --p.source_fds;
}

void kill_source(Pool& p, std::size_t index) {
    unqueue(p, index);
    AheadSource& source = p.sources[index];
    source.live = false;
    close_source_fd(p, source);
    std::string().swap(source.names);
    std::vector<std::uint32_t>().swap(source.at);
    std::vector<std::uint32_t>().swap(source.offsets);
    std::vector<dev_t>().swap(source.devs);
    std::vector<char>().swap(source.dev_known);
}

/// True when the source at index is still the offer recorded with id.
bool same_source(const Pool& p, std::size_t index, std::uint64_t id) {
    return index != no_source && p.sources[index].live && p.sources[index].id == id;
}

/// Closes and frees a slot that no worker reads; what it offered goes with
/// it unless the search took its listing.
void free_slot(Pool& p, AheadSlot& slot, bool keep_source) {
    // The slot's offer may be used up and its place taken by another.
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
    trim_names(slot.names, 0, slot_kept_entries);
}

/// Fills source with the subdirectories of a listing; metadata, where
/// fetched, decides, otherwise the type the directory gave.
void collect_subdirectories(AheadSource& source, const char* pool,
                            const std::vector<std::size_t>& order, const MetaBatch* batch) {
    source.names.clear();
    source.at.clear();
    source.offsets.clear();
    source.devs.clear();
    source.dev_known.clear();
    source.returned.clear();
    source.next = 0;
    const std::size_t fetched = batch == nullptr ? 0 : batch->next.load(std::memory_order_relaxed);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const char* name = pool + order[k];
        dev_t dev = 0;
        bool known = false;
        if (k < fetched && batch->ready[k].load(std::memory_order_relaxed) == entry_fetched) {
            const EntryMeta& meta = batch->meta[k];
            if (!meta.found || !(meta.attr & attr_directory) || refused_device(entry_dev(meta))) {
                continue;
            }
            dev = entry_dev(meta);
            known = true;
        } else {
            const unsigned char type = static_cast<unsigned char>(name[-1]);
            if (type != DT_DIR && type != DT_UNKNOWN) continue;
        }
        // A path the kernel cannot take is not read ahead.
        if (source.path.size() + 1 + std::strlen(name) >= PATH_MAX) continue;
        source.at.push_back(static_cast<std::uint32_t>(k));
        source.offsets.push_back(static_cast<std::uint32_t>(source.names.size()));
        source.names.append(name);
        source.names.push_back('\0');
        source.devs.push_back(dev);
        source.dev_known.push_back(known);
    }
}

/// Makes the prepared source live, in the place of a dead one, whose emptied
/// record goes back to the caller. Holds the lock.
/// Gives prepared, an offer of the subdirectories of the directory open as
/// dir_fd, a descriptor of its own: false when it offers nothing or none is
/// left. Outside the pool's lock.
bool hold_directory(AheadSource& prepared, int dir_fd) {
    prepared.fd = prepared.at.empty() ? -1 : fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    return prepared.fd >= 0;
}

/// Makes prepared, with the descriptor hold_directory gave it, an offer;
/// no_source when the offers hold as many descriptors as the window allows,
/// and prepared.fd is then still the caller's to close.
std::size_t add_source(Pool& p, AheadSource& prepared) {
    if (prepared.fd < 0 || p.source_fds >= ahead_window()) return no_source;
    ++p.source_fds;
    prepared.readers = 0;
    // A dead offer's place is taken once nothing reads relative to it.
    std::size_t index = 0;
    while (index < p.sources.size() && (p.sources[index].live || p.sources[index].fd >= 0)) {
        ++index;
    }
    if (index == p.sources.size()) p.sources.emplace_back();
    std::swap(p.sources[index], prepared);
    AheadSource& s = p.sources[index];
    s.live = true;
    s.queued = false;
    s.id = ++p.source_ids;
    requeue(p, index);
    return index;
}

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
    AheadSlot* taken[max_ahead];
    std::size_t count = 0;
    {
        std::lock_guard<SpinLock> hold(p.handover);
        if (p.point_moved) {
            p.point.assign(p.search_point.begin(), p.search_point.end());
            p.point_moved = false;
        }
        if (p.taken == 0) return;
        for (AheadSlot& slot : p.ahead) {
            if (slot.seen.load(std::memory_order_relaxed) != seen_taken) continue;
            slot.seen.store(seen_free, std::memory_order_relaxed);
            taken[count++] = &slot;
        }
        p.taken = 0;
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
        if (was_taken) --p.taken;
        slot.seen.store(seen_free, std::memory_order_relaxed);
    }
    free_slot(p, slot, was_taken && slot.adopted);
    return !was_taken;
}

/// Passes over what the search has left behind: the offers at the front of
/// the queue whose nearest subdirectories lie at or before its place, and
/// now and then every offer all of whose subdirectories do.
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
        // that, the farthest directory read gives way to a nearer one, and is
        // offered again.
        while (!p.done.empty() && !key_less(p.point, nullptr, p.done.front()->key, nullptr)) {
            withdraw(p, *p.done.front());
        }
        if (p.ahead_used >= window || p.held_entries > max_held_entries) {
            if (p.done.empty()) return nullptr;
            AheadSlot& far = *p.done.back();
            const AheadSource& best = p.sources[p.queue.front()];
            if (!key_less(best.key, &best.at[nearest_child(best)], far.key, nullptr))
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
        // Freeing may have changed the offers: look again, with room now.
        return pick_ahead(p, more);
    }
    AheadSlot* slot = nullptr;
    for (AheadSlot& candidate : p.ahead) {
        if (candidate.state == ahead_free) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr) return nullptr;
    const std::size_t best_index = p.queue.front();
    AheadSource& best = p.sources[best_index];
    const std::size_t k = nearest_child(best);
    // The slot's key and path first: storage that runs out here leaves the
    // slot free and the offer as it was.
    slot->key.assign(best.key.begin(), best.key.end());
    slot->key.push_back(best.at[k]);
    slot->path.assign(best.path);
    slot->path.push_back('/');
    slot->name_at = slot->path.size();
    slot->path.append(best.names.data() + best.offsets[k]);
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
    slot->dev = best.devs[k];
    slot->dev_known = best.dev_known[k] != 0;
    slot->parent_dev = best.dev;
    slot->parent_attrs = best.attrs;
    slot->source = no_source;
    slot->state = ahead_working;
    slot->path_hash = name_hash(slot->path);
    {
        std::lock_guard<SpinLock> hold(p.handover);
        slot->seen.store(seen_working, std::memory_order_relaxed);
        slot->adopted = false;
    }
    ++p.ahead_used;
    requeue(p, best_index);
    more = !p.queue.empty() && p.ahead_used < window;
    return slot;
}

/// A worker's work, until the storage runs short: a worker that runs out of
/// it gives back what it took on and leaves, and so do the others once the
/// reserve is spent (see machine_give_up_reserve). The search does that
/// work itself.
void work(Pool& p) {
    std::string path;
    AheadSource prepared;
    std::vector<int> closing;
    try {
        path.reserve(PATH_MAX);
        closing.reserve(max_pending_closes);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::uint64_t seen_generation = 0;
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        if (p.stopping || short_of_memory.load(std::memory_order_relaxed)) return;
        // The search's own directory comes first: the search waits for it.
        if (p.current != nullptr && p.generation != seen_generation) {
            seen_generation = p.generation;
            MetaBatch& batch = *p.current;
            ++p.active;
            hold.unlock();
            bool fetched = true;
            while (fetched) {
                std::size_t k = batch.next.fetch_add(worker_chunk, std::memory_order_relaxed);
                if (k >= batch.count) break;
                fetched =
                    worker_fetch_range(batch, k, std::min(k + worker_chunk, batch.count), path);
            }
            hold.lock();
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
        {
            std::lock_guard<SpinLock> held(p.handover);
            closing.swap(p.closing);
        }
        if (!closing.empty()) {
            hold.unlock();
            for (int fd : closing) close(fd);
            closing.clear();
            hold.lock();
        }
        if (slot == nullptr) {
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
        bool out_of_memory = false;
        try {
            read_ahead(*slot, path);
            if (slot->ok) {
                prepared.key = slot->key;
                prepared.path = slot->path;
                prepared.dev = slot->dev;
                prepared.attrs = slot->names.batch.unsupported.load(std::memory_order_relaxed)
                                     ? AttrSource::none
                                     : slot->names.batch.source;
                collect_subdirectories(prepared, slot->names.pool.data(), slot->names.order,
                                       &slot->names.batch);
                hold_directory(prepared, slot->fd);
            }
        } catch (const std::bad_alloc&) {
            // Not read after all: the search reads the directory itself.
            out_of_memory = true;
            slot->ok = false;
            trim_names(slot->names, 0, 0);
            prepared.at.clear();
        }
        hold.lock();
        // The offer the slot was read for keeps its place until now.
        AheadSource& parent = p.sources[slot->parent_source];
        --parent.readers;
        close_source_fd(p, parent);
        slot->parent_fd = -1;
        slot->state = ahead_done;
        sync_with_search(p);
        if (p.dropping || !key_less(p.point, nullptr, slot->key, nullptr)) {
            // The search has gone past it meanwhile.

            {
                std::lock_guard<SpinLock> held(p.handover);
                slot->seen.store(seen_free, std::memory_order_relaxed);
            }
            free_slot(p, *slot, false);
        } else {
            slot->held = slot->ok ? slot->names.order.size() : 0;
            p.held_entries += slot->held;
            p.done.insert(std::upper_bound(p.done.begin(), p.done.end(), slot,
                                           [](const AheadSlot* a, const AheadSlot* b) {
                                               return key_less(a->key, nullptr, b->key, nullptr);
                                           }),
                          slot);
            if (slot->ok) {
                slot->source = add_source(p, prepared);
                if (slot->source != no_source) slot->source_id = p.sources[slot->source].id;
            }
            std::lock_guard<SpinLock> held(p.handover);
            slot->seen.store(seen_ready, std::memory_order_release);
        }
        // An offer that was not made leaves its descriptor with the workers.
        if (prepared.fd >= 0) {
            std::lock_guard<SpinLock> held(p.handover);
            p.closing.push_back(prepared.fd);
            prepared.fd = -1;
        }
        if (out_of_memory) return;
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
        std::lock_guard<std::mutex> hold(p.lock);
        --p.running;
    }
    p.gone.notify_all();
    return nullptr;
}

void stop_at_exit() {
    stop_workers();
}

void start_helpers(Pool& p) {
#ifdef M_ARENA_MAX
    // The workers' storage is handed to the search and back: with an arena
    // for each thread, each keeps what was freed into it, and the memory of
    // a run grows with the number of workers.
    mallopt(M_ARENA_MAX, 1);
#endif
    // What the pool changes under its locks has its room before any worker
    // runs, so that no worker runs out of memory while it holds them.
    p.sources.reserve(2 * max_ahead + static_cast<std::size_t>(max_pool_size));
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

}  // namespace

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
    std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(p.size - 1),
                                               (batch.count - 1) / worker_chunk + 1);
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (p.helpers == 0) start_helpers(p);
        p.current = &batch;
        ++p.generation;
    }
    for (std::size_t i = 0; i < wanted; ++i) p.work.notify_one();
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
    Pool& p = pool();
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
    std::unique_lock<std::mutex> hold(p.lock);
    // Nothing more is claimed; what is claimed is finished first.
    batch.next.store(batch.count, std::memory_order_relaxed);
    p.current = nullptr;
    p.idle.wait(hold, [&] { return p.active == 0; });
}

void ahead_offer(const WalkKey& key, const std::string& path, int dir_fd, dev_t dev,
                 AttrSource attrs, const char* names, const std::vector<std::size_t>& order) {
    if (!reads_ahead()) return;
    ask_descriptor_limit();
    static AheadSource prepared;
    prepared.key = key;
    prepared.path = path;
    prepared.dev = dev;
    prepared.attrs = attrs;
    collect_subdirectories(prepared, names, order, nullptr);
    if (!hold_directory(prepared, dir_fd)) return;
    Pool& p = pool();
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (p.helpers == 0) start_helpers(p);
        // The first offer after a withdrawal: no worker reads now.
        if (!p.offered) {
            refused_devices() = machine.pseudo_devices;
            short_form() = machine.name_form == NameForm::short_names;
        }
        p.offered = true;
        // A directory offered once keeps what it offered.
        bool offered_before = false;
        for (const AheadSource& s : p.sources) offered_before |= s.live && s.key == key;
        if (!offered_before && add_source(p, prepared) != no_source) wake = p.sleeping > 0;
    }
    if (prepared.fd >= 0) close(prepared.fd);
    prepared.fd = -1;
    if (wake) p.work.notify_one();
}

void ahead_set_point(const WalkKey& key) {
    Pool& p = pool();
    if (!reads_ahead()) return;
    std::lock_guard<SpinLock> hold(p.handover);
    p.search_point.assign(key.begin(), key.end());
    p.point_moved = true;
}

namespace {

std::atomic<std::size_t> taken_from_ahead{0};

}  // namespace

std::size_t ahead_taken_count() {
    return taken_from_ahead.load(std::memory_order_relaxed);
}

bool ahead_take(const std::string& path, dev_t dev, int& fd, DirNames& names) {
    Pool& p = pool();
    if (!reads_ahead()) return false;
    const std::size_t hash = name_hash(path);
    AheadSlot* found = nullptr;
    {
        std::lock_guard<SpinLock> hold(p.handover);
        for (AheadSlot& slot : p.ahead) {
            const int seen = slot.seen.load(std::memory_order_relaxed);
            if ((seen == seen_working || seen == seen_ready) && slot.path_hash == hash &&
                slot.path == path) {
                found = &slot;
                break;
            }
        }
    }
    if (found == nullptr) return false;
    // A worker is reading it: the search has nothing better to do than wait,
    // without the lock that the worker needs to hand it over.
    while (found->seen.load(std::memory_order_acquire) == seen_working) std::this_thread::yield();
    std::lock_guard<SpinLock> hold(p.handover);
    // Withdrawn meanwhile, or read for another directory since.
    AheadSlot& slot = *found;
    if (slot.seen.load(std::memory_order_relaxed) != seen_ready || slot.path != path) return false;
    slot.seen.store(seen_taken, std::memory_order_relaxed);
    ++p.taken;
    // A directory that is no more the one the parent's listing found is read
    // afresh.
    slot.adopted = slot.ok && slot.dev == dev;
    if (!slot.adopted) return false;
    taken_from_ahead.fetch_add(1, std::memory_order_relaxed);
    p.search_point.assign(slot.key.begin(), slot.key.end());
    p.point_moved = true;
    fd = slot.fd;
    slot.fd = -1;
    names.pool.swap(slot.names.pool);
    names.order.swap(slot.names.order);
    names.short_names.swap(slot.names.short_names);
    names.long_names.pool.swap(slot.names.long_names.pool);
    names.long_names.at.swap(slot.names.long_names.at);
    meta_swap(names.batch, slot.names.batch);
    return true;
}

void ahead_close(int fd) {
    Pool& p = pool();
    if (reads_ahead()) {
        std::lock_guard<SpinLock> hold(p.handover);
        // A few at a time: they count against the descriptor limit.
        if (p.closing.size() < max_closing) {
            p.closing.push_back(fd);
            return;
        }
    }
    close(fd);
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
        hold.unlock();
        std::this_thread::yield();
        hold.lock();
    }
    std::vector<int> closing;
    {
        std::lock_guard<SpinLock> held(p.handover);
        closing.swap(p.closing);
        p.search_point.clear();
        p.point_moved = false;
        // Taken slots were freed with the rest.
        p.taken = 0;
        for (AheadSlot& slot : p.ahead) slot.seen.store(seen_free, std::memory_order_relaxed);
    }
    for (int fd : closing) close(fd);
    p.point.clear();
    p.offered = false;
    p.dropping = false;
}
