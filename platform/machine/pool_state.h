// What the pool's threads (worker_pool.cc) and its read-ahead
// (read_ahead.cc) share: a slot read ahead, a source of subdirectories, the
// pool itself, and the read-ahead's steps that a worker runs. read_ahead.cc
// opens with a slot's states and what each lock guards. Only those two files
// include this header.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/dir_names.h"
#include "platform/machine/dos_attributes.h"
#include "platform/machine/walk_key.h"

inline constexpr int ahead_free = 0, ahead_working = 1, ahead_done = 2;
/// A slot as the search sees it: nothing, being read, read and ready to be
/// taken, taken (its storage is handed back to the pool later).
inline constexpr int seen_free = 0, seen_working = 1, seen_ready = 2, seen_taken = 3;

/// A directory read ahead by a worker before the search gets there: opened
/// relative to its parent's descriptor, never through a link, its names read
/// and sorted, the metadata of its first entries fetched.
struct AheadSlot {
    WalkKey key;
    std::string path;         // absolute, without a trailing '/': the slot's name for the search
    std::size_t name_at = 0;  // where the directory's own name begins in path
    int parent_fd = -1;       // its parent's, held by its source while the slot is read
    dev_t dev = 0;            // the directory's device: its parent's, when the parent's
    bool dev_known = false;   // listing knew it, or found by the worker
    dev_t parent_dev = 0;     // the only device a worker reads: no mount point
    ino_t parent_ino = 0;     // the parent's inode number, as its "." gave it; 0: not known
    AttrSource parent_attrs = AttrSource::samba;  // where the parent's entries keep theirs
    bool short_form = false;                      // its names get their 8.3 form
    int state = ahead_free;                       // the pool's view, under its lock
    /// What the search may see: changed under the hand-over lock, and read
    /// without it while the search waits for the slot to be read.
    std::atomic<int> seen{seen_free};
    /// Where the search sleeps until seen changes from working.
    std::mutex wake_lock;
    std::condition_variable woken;
    bool adopted = false;    // the search took its listing
    bool wide = false;       // it holds one of the pool's places for a wide listing
    std::size_t held = 0;    // its entries, while finished
    std::size_t source = 0;  // its own subdirectories' entry in the pool, or none
    std::uint64_t source_id = 0;
    std::size_t parent_source = 0;  // the source it was read for, and its place there
    std::uint64_t parent_source_id = 0;
    std::size_t parent_index = 0;
    /// Workers fetching the metadata of its later entries while it waits for
    /// the search (fill_slot): counted up under the hand-over lock while seen
    /// is ready, and down by each as it ends; a filler stops once seen is not
    /// ready any more. The search, which takes the slot, and the pool, which
    /// frees it, change seen under that lock, then wait for these to end, a
    /// few entries at most.
    std::atomic<int> fillers{0};
    /// Finished with entries that may still want filling: pick_fill looks
    /// only at these (Pool::fill_pending counts them). Under the pool's lock.
    bool fill_pending = false;
    // Filled by the worker.
    bool ok = false;
    int fd = -1;
    ino_t ino = 0;  // the directory's inode number
    DirNames names;
};

inline constexpr int max_pool_size = 16;
inline constexpr std::size_t no_source = static_cast<std::size_t>(-1);
/// Slots for reading ahead: the window of directories read before the
/// search gets there.
inline constexpr std::size_t max_ahead = 128;
/// Descriptors the search leaves the workers to close, at most.
inline constexpr std::size_t max_closing = 32;
/// Descriptors waiting to be closed at most: those, the sources' and one of
/// each worker's.
inline constexpr std::size_t max_pending_closes =
    max_closing + max_ahead + static_cast<std::size_t>(max_pool_size);
/// The subdirectories of a directory that was read (by a worker or by the
/// search), to be read ahead in their order.
struct AheadSource {
    WalkKey key;
    std::string path;  // the directory's absolute host path, without a trailing '/'
    /// A descriptor of the directory: its subdirectories are opened relative
    /// to it, so that no component above them is looked up again. Closed when
    /// the source is dead and no slot reads relative to it.
    int fd = -1;
    int readers = 0;  // slots being read relative to fd
    dev_t dev = 0;
    ino_t ino = 0;  // the directory's inode number, as its "." gave it; 0: not known
    AttrSource attrs = AttrSource::samba;  // where the directory's entries keep their attributes
    bool short_form = false;               // names get their 8.3 form
    std::vector<std::uint32_t> at;  // the subdirectories' positions in the directory's listing
    /// Their host names, NUL-terminated: a copy, in names at offsets, of a
    /// listing a worker read; of one the search read itself, that listing,
    /// which the search keeps unchanged while the source lives (listed_names
    /// and listed_order, the listing's, ahead_offer).
    std::string names;
    std::vector<std::uint32_t> offsets;
    const char* listed_names = nullptr;
    const std::size_t* listed_order = nullptr;
    /// Of each, whether its metadata was fetched, and so its device is known
    /// to be the directory's (a mount point is not read ahead).
    std::vector<char> dev_known;
    std::size_t next = 0;  // the first not read ahead yet
    /// Subdirectories before next whose reading gave way to a nearer one,
    /// the nearest last.
    std::vector<std::size_t> returned;
    bool live = false;
    bool queued = false;   // in the pool's queue
    std::uint64_t id = 0;  // which source it holds: its place is reused
};

/// The host name of the source's subdirectory k.
inline const char* source_name(const AheadSource& s, std::size_t k) {
    return s.listed_names != nullptr ? s.listed_names + s.listed_order[s.at[k]]
                                     : s.names.data() + s.offsets[k];
}

/// Tells the processor that the thread waits in a loop.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

/// A lock held only for a few steps at a time: the search takes a read-ahead
/// through it without waiting behind the workers' planning. A thread waiting
/// for it pauses on the processor for some microseconds, longer than it is
/// ever held, and only then yields at each look: a holder that lost its
/// processor gets it back, and a lock held as briefly as this costs no
/// system call. (Yielding after a few looks made a sixth of a walk's
/// yields.)
struct SpinLock {
    static constexpr int spins_before_yield = 1024;
    std::atomic<bool> held{false};
    void lock() {
        for (int spins = 0; held.exchange(true, std::memory_order_acquire);) {
            while (held.load(std::memory_order_relaxed)) {
                if (++spins > spins_before_yield) {
                    std::this_thread::yield();
                } else {
                    cpu_relax();
                }
            }
        }
    }
    void unlock() { held.store(false, std::memory_order_release); }
};

/// Waits for the workers filling the slot to end what they claimed: on the
/// processor a while, then yielding, for one that lost its processor.
inline void wait_for_fillers(const AheadSlot& slot) {
    for (int spins = 0; slot.fillers.load(std::memory_order_acquire) > 0; ++spins) {
        if (spins > SpinLock::spins_before_yield) {
            std::this_thread::yield();
        } else {
            cpu_relax();
        }
    }
}

struct Pool;

/// The pool's lock, taken after trying a while before sleeping on it: the
/// lock is held a few microseconds at a time, less than a sleeping thread
/// takes to wake, and waking it costs the thread that lets go as much again.
std::unique_lock<std::mutex> lock_pool(Pool& p);

/// The workers, the batch they work on, and what they read ahead. It lives
/// as long as the process: a worker that a file system keeps waiting at the
/// end may still use it.
struct Pool {
    Pool() {
        for (std::size_t i = 0; i < max_ahead; ++i) free_slots[i] = &ahead[i];
    }
    std::mutex lock;
    std::condition_variable work;    // a new batch, or something to read ahead
    std::condition_variable idle;    // the last worker left the batch
    std::condition_variable handed;  // a slot read was handed over while all is withdrawn
    AheadSlot ahead[max_ahead];
    std::size_t ahead_used = 0;  // slots not free
    /// The free slots, in the first max_ahead - ahead_used places.
    AheadSlot* free_slots[max_ahead] = {};
    std::vector<AheadSource> sources;
    /// The places in sources of those dead and closed, for the next source:
    /// looking over every place at each hand-over made a third of its time.
    std::vector<std::size_t> free_sources;
    std::size_t source_fds = 0;  // descriptors the sources hold
    std::uint64_t source_ids = 0;
    /// The sources with a subdirectory to read ahead, the nearest first.
    std::vector<std::size_t> queue;
    /// The slots read and not taken, in the walk's order.
    std::vector<AheadSlot*> done;
    unsigned passes = 0;
    WalkKey point;  // where the search is
    int sleeping = 0;
    bool watching = false;  // an idle worker looks for work now and then
    bool dropping = false;  // everything read ahead is being withdrawn
    /// Shared with the search under handover: where it is, and the slots it
    /// took that the pool has not taken back yet.
    SpinLock handover;
    WalkKey search_point;
    bool point_moved = false;
    /// Set by the search, under handover, when it moves or takes a slot:
    /// the pool looks for what changed only then.
    std::atomic<bool> search_moved{false};
    AheadSlot* taken[max_ahead] = {};
    std::size_t taken_count = 0;
    /// The path hash of each slot the search may take (seen working or
    /// ready), in the order of ahead, and 0 for the others: the search looks
    /// for its directory in these few lines, not in every slot.
    std::size_t shown_hash[max_ahead] = {};
    std::vector<int> closing;      // descriptors the search is done with
    std::size_t held_entries = 0;  // in the slots read and not taken back
    std::size_t fill_pending = 0;  // slots marked fill_pending
    /// The slots holding a directory wider than the workers read ahead
    /// otherwise (AheadSlot::wide): counted by the worker that reads one,
    /// and again when the search takes its listing or the slot is freed.
    std::atomic<int> wide_held{0};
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

/// The one pool of the process.
Pool& pool();

/// Starts the pool's threads, under its lock.
void start_workers(Pool& p);

/// The nearest directory of the sources not read yet, in a free slot now being
/// read; null when there is none or the window is full. more: another
/// worker may find one too. Under the pool's lock.
AheadSlot* pick_ahead(Pool& p, bool& more);

/// The directories a worker picks at most before it reads them in a row.
inline constexpr std::size_t max_picked = 8;
/// The subdirectories a source offers from which a worker picks several.
inline constexpr std::size_t wide_source = 1024;
/// How many a worker picks now, first among them, one at least: more from
/// a source of many subdirectories while the window has room for two for
/// every worker. Under the pool's lock.
std::size_t picks_wanted(const Pool& p, const AheadSlot& first);

/// Reads the slot's directory and prepares the source of its subdirectories,
/// outside the pool's lock: false when the storage ran out, and the search
/// reads the directory itself.
bool read_slot(AheadSlot& slot, AheadSource& prepared, std::string& path);

/// Makes prepared, with a descriptor of its directory, a source: its index
/// among the sources, or no_source when they hold as many descriptors
/// as the window allows, and prepared.fd is then still the caller's to close.
/// Under the pool's lock.
std::size_t add_source(Pool& p, AheadSource& prepared);

/// Lets the search take the slot just read, without waiting for the pool's
/// lock. Outside it, by the worker that read the slot.
void show_to_search(Pool& p, AheadSlot& slot);

/// Hands the slot read and shown over to the pool: makes prepared a source,
/// frees the slot when the search took it or has gone past it. Under the
/// pool's lock.
void hand_over(Pool& p, AheadSlot& slot, AheadSource& prepared);

/// The nearest slot read and waiting for the search whose later entries'
/// metadata is not all fetched yet, counted as filled by one more worker;
/// null when there is none. Under the pool's lock.
AheadSlot* pick_fill(Pool& p);

/// Ends a worker's filling of the slot that pick_fill gave it. Outside the
/// pool's lock.
void end_fill(AheadSlot& slot);

/// Reads the nearest directory not read yet ahead, as a worker would, when
/// the pool's lock is free and such a directory is left: the search's,
/// while a worker reads the one it wants. False when it read none.
bool read_one_ahead(Pool& p);

/// Waits, without the pool's lock, until no worker reads the slot: a read of
/// a few names is over sooner than a sleeping thread wakes, so the wait
/// spins a while before it sleeps. The search's.
void wait_while_read(AheadSlot& slot);
/// Wakes the search if it sleeps in wait_while_read; after seen changed from
/// working. It takes the slot's wake_lock, which the search holds from its
/// last look at seen until it sleeps: the search either sees the change or
/// is asleep when it is woken.
void wake_waiting_search(AheadSlot& slot);
