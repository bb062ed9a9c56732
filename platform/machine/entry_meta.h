// The metadata of a directory's entries (type, size, time, attributes),
// fetched by a small pool of worker threads while the search hands out the
// entries in order. Only the model includes this header.
#pragma once

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/dos_attributes.h"
#include "platform/machine/long_names.h"
#include "platform/machine/short_names.h"

/// A time as both systems keep it: hour, minute and seconds/2 in time, years
/// since 1980, month and day in date.
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

/// The host time t in local time, packed; before 1980 the earliest time the
/// systems can keep, after 2107 the latest.
DosTime pack_dos_time(time_t t);

/// What one stat and one attribute look-up found for an entry, kept small:
/// a directory of many entries holds one for each.
struct EntryMeta {
    std::uint32_t size = 0;  // saturated at 32 bits; 0 for directories
    std::uint32_t dev = 0;   // the device, as the kernel numbers it (see entry_dev)
    DosTime time;
    std::uint8_t attr = 0;  // ADVSHR bits, the DOS attributes applied
    bool found = false;     // false: the entry was gone when it was looked up
};

/// The device of the entry. The kernel numbers devices in 32 bits (12 for
/// the major number, 20 for the minor one), so the packed form loses nothing.
inline dev_t entry_dev(const EntryMeta& meta) {
    return makedev(meta.dev >> 20, meta.dev & 0xFFFFF);
}

/// The states of an entry's metadata in a batch (MetaBatch::ready).
inline constexpr int entry_pending = 0;     // nobody has fetched it yet
inline constexpr int entry_fetched = 1;     // meta[i] holds it
inline constexpr int entry_given_back = 2;  // a worker claimed it and could not fetch it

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
    AttrSource source = AttrSource::samba;  // where its file system keeps DOS attributes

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
/// NOLF_WORKERS when it is a number from 1 to 16, otherwise one per processor
/// the process may use (its affinity, a cgroup's CPU quota) up to 16.
int meta_pool_size();

/// Fetches one entry of dir_fd, never through a link. path is a buffer for
/// the attribute look-up.
void fetch_entry_meta(MetaBatch& batch, const char* host, std::string& path, EntryMeta& out);

/// Reads the names of the directory open as fd, without "." and "..", into
/// pool (each NUL-terminated, the byte before it the type the directory
/// gives, or DT_UNKNOWN) and their offsets, sorted by their bytes, into
/// order. The entries are read straight from the descriptor in large blocks:
/// a directory stream would ask the descriptor's mode and stat it again.
/// False when the directory cannot be read, or holds more than limit names.
bool read_sorted_names(int fd, std::string& pool, std::vector<std::size_t>& order,
                       std::size_t limit = static_cast<std::size_t>(-1));

/// Exchanges what two batches hold (entries, flags, counts); neither may be
/// running.
void meta_swap(MetaBatch& a, MetaBatch& b);

/// Where a directory lies in the walk's order: the positions, in their
/// parents' sorted listings, of the directories from the start of the walk
/// down to it. The walk meets one directory before another exactly when its
/// key is the smaller: a directory before its subdirectories, they in the
/// order of its listing, all before its next sibling.
using WalkKey = std::vector<std::uint32_t>;

/// Offers the subdirectories of a directory the search read itself for
/// reading ahead: path is its absolute host path without a trailing '/', the
/// name the search takes them by; dir_fd the directory open, which they are
/// opened relative to; pool and order its listing as read_sorted_names
/// gives it.
void ahead_offer(const WalkKey& key, const std::string& path, int dir_fd, dev_t dev,
                 AttrSource attrs, const char* pool, const std::vector<std::size_t>& order);
/// Tells the workers where the search is: everything read ahead at or before
/// key in the walk's order is of no more use. The subdirectories of what a
/// worker read are read ahead in turn, nearest first.
void ahead_set_point(const WalkKey& key);
/// One directory's names as read_sorted_names gives them, and as the running
/// system shows them (8.3 names in the short-name form, the long-name view
/// otherwise), with their metadata.
struct DirNames {
    std::string pool;
    std::vector<std::size_t> order;
    std::vector<ShortName> short_names;
    LongNames long_names;
    MetaBatch batch;
};

/// Gives the names read their shown form: 8.3 names, or the long-name view.
/// The directory is open as dir_fd; where its file system keeps 8.3 names
/// (attrs), those are the names' short forms.
void name_directory(DirNames& names, bool short_form, int dir_fd, AttrSource attrs);

/// Gives back the storage of names that has room for more than kept and
/// for many more than the needed names they hold (the names are kept, the
/// shown names and metadata are not), so that a directory once wide does not
/// hold its memory for the rest of the walk.
void trim_names(DirNames& names, std::size_t needed, std::size_t kept);

/// Takes over the read-ahead of the directory at the absolute host path, if
/// a worker read it and found it on device dev (waiting for one a worker is
/// reading): its descriptor into fd, its names, shown names and metadata
/// swapped into names. The search is then at that directory, and its
/// subdirectories stay offered.
bool ahead_take(const std::string& path, dev_t dev, int& fd, DirNames& names);
/// Closes a descriptor of a directory the search is done with, or leaves it
/// to the workers.
void ahead_close(int fd);
/// Withdraws everything read or offered ahead, for a tree that may have
/// changed or a walk that starts afresh.
void ahead_drop_all();
