// The metadata of a directory's entries (type, size, time, attributes),
// fetched by a small pool of worker threads while the search hands out the
// entries in order. Only the model includes this header.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// What one stat and one attribute look-up found for an entry.
struct EntryMeta {
    time_t mtime = 0;
    dev_t dev = 0;
    std::uint32_t size = 0;  // saturated at 32 bits; 0 for directories
    std::uint8_t attr = 0;   // ADVSHR bits, the DOS attributes applied
    bool found = false;      // false: the entry was gone when it was looked up
};

/// One directory's entries, in the order the search hands them out. The
/// search owns it; while a batch runs, workers write meta[i] and then set
/// ready[i], and read nothing else that the search changes.
struct MetaBatch {
    int dir_fd = -1;
    dev_t dir_dev = 0;
    const char* pool = nullptr;          // the host names, NUL-terminated
    const std::size_t* order = nullptr;  // their offsets in hand-out order
    std::size_t count = 0;
    /// The directory's path for lgetxattr, with a trailing '/'; empty when no
    /// path reaches its entries.
    std::string xattr_prefix;
    bool skip_xattr = false;  // the directory's file system keeps no user attributes

    std::unique_ptr<EntryMeta[]> meta;
    std::unique_ptr<std::atomic<int>[]> ready;
    std::size_t capacity = 0;
    std::atomic<std::size_t> next{0};      // the first entry nobody has claimed
    std::atomic<bool> unsupported{false};  // a look-up found no user attributes at all
};

/// Makes room for count entries and marks them all not yet fetched.
void meta_reset(MetaBatch& batch, std::size_t count);

/// Marks the entries from first on as not yet fetched, for a batch that is
/// not running.
void meta_restart(MetaBatch& batch, std::size_t first);

/// Hands the batch to the pool's workers, which fetch its entries ahead of
/// the search. With a pool of one (NOLF_WORKERS=1) nothing runs ahead: each
/// entry is fetched by meta_wait when it is asked for.
void meta_start(MetaBatch& batch);

/// The metadata of entry i, fetched by now; the calling thread fetches it
/// itself when no worker has claimed it yet.
const EntryMeta& meta_wait(MetaBatch& batch, std::size_t i);

/// Takes the batch back from the workers: when it returns, no worker touches
/// the batch any more and the search may change or reuse it.
void meta_stop(MetaBatch& batch);

/// The number of threads that fetch metadata, the searching one included:
/// NOLF_WORKERS when it is a number from 1 to 16, otherwise one per core up
/// to 16.
int meta_pool_size();

/// Fetches one entry of dir_fd, never through a link. path is a buffer for
/// the attribute look-up.
void fetch_entry_meta(MetaBatch& batch, const char* host, std::string& path, EntryMeta& out);

/// Reads the names of the directory open as fd, without "." and "..", into
/// pool (each NUL-terminated) and their offsets, sorted by their bytes, into
/// order. The entries are read straight from the descriptor in large blocks:
/// a directory stream would ask the descriptor's mode and stat it again.
/// False when the directory cannot be read.
bool read_sorted_names(int fd, std::string& pool, std::vector<std::size_t>& order);

/// Exchanges what two batches hold (entries, flags, counts); neither may be
/// running.
void meta_swap(MetaBatch& a, MetaBatch& b);

constexpr int ahead_free = 0, ahead_queued = 1, ahead_working = 2, ahead_done = 3;

/// A directory read ahead by a worker: opened by its absolute host path, its
/// names read and sorted, every entry's metadata fetched, before the search
/// gets there. level, generation and position say where the search met it:
/// the position in the listing of that level as read that time.
struct AheadSlot {
    std::size_t level = 0;
    std::uint64_t generation = 0;
    std::size_t position = 0;
    std::string path;
    dev_t dev = 0;
    bool skip_xattr = false;
    int state = 0;  // ahead_free, ahead_queued, ahead_working, ahead_done
    // Filled by the worker.
    bool ok = false;
    int fd = -1;
    std::string pool;
    std::vector<std::size_t> order;
    MetaBatch batch;
};

/// How many more directories may be read ahead now: the window is bounded by
/// the pool and by the descriptors the process may still open. 0 with a pool
/// of one.
std::size_t ahead_room();
/// Queues a directory for reading ahead; the caller checked ahead_room.
void ahead_submit(std::size_t level, std::uint64_t generation, std::size_t position,
                  const std::string& path, dev_t dev, bool skip_xattr);
/// The slot read ahead for this place, finished, or nullptr when there is
/// none (one not yet started is withdrawn). The caller hands it back with
/// ahead_release.
AheadSlot* ahead_take(std::size_t level, std::uint64_t generation, std::size_t position);
void ahead_release(AheadSlot* slot);
/// Withdraws every slot for which stale is true, waiting for those a worker
/// is reading.
void ahead_drop_if(const std::function<bool(const AheadSlot&)>& stale);
