// A slot of the read-ahead: one directory read by a worker before the search
// gets there, and the states it goes through.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/names/dir_names.h"
#include "platform/machine/workers/pool_locks.h"
#include "platform/machine/workers/source.h"
#include "platform/machine/workers/walk_key.h"

/// A slot has two states, the pool's (state) and the search's (seen):
///
///   state      seen
///   free       free       nothing in it
///   working    working    picked by a worker among several to read in a
///                         row (claimed is false): the worker, or the search
///                         wanting it first, claims it and reads it
///   working    working    its reader reads it; the search, wanting it,
///                         waits for seen to change
///   working    ready      read: the worker shows it to the search, then
///                         passes it to the pool (Pool::handed) for the next
///                         holder of the pool's lock to hand over
///   working    taken      the search took it before the worker got the lock;
///                         nothing frees it yet
///   done       ready      read, ahead of the search; ahead_take may take it
///   done       taken      the search took it (its listing, or its refusal);
///                         the pool frees it at its next look (sync_with_search)
///   free       free       again, once freed
///
/// A slot the search has gone past while it was read is withdrawn as the
/// worker hands it over; a withdrawal frees a ready one.
enum class SlotState : std::uint8_t { free, working, done };
enum class Seen : int { free, working, ready, taken };

inline constexpr std::size_t no_source = static_cast<std::size_t>(-1);

/// A directory read ahead by a worker before the search gets there: opened
/// relative to its parent's descriptor, never through a link, its names read
/// and sorted, the metadata of its first entries fetched. Its fields without
/// a lock belong to its state: the pool sets them as it picks the slot, the
/// worker that reads it fills them, and once it is done they are the pool's
/// (under its lock) until the search takes them.
struct AheadSlot {
    SlotState state GUARDED_BY(pool_lock) = SlotState::free;
    /// What the search may see: changed under the hand-over lock, but from
    /// working to ready, which only the slot's reader makes, without it (a
    /// seq_cst store, which releases what it read to the search's acquire
    /// load); read without the lock while the search waits for the slot.
    std::atomic<Seen> seen{Seen::free};
    /// The search sleeps on seen until the worker reading the slot shows it.
    std::atomic<bool> search_sleeps{false};
    /// False only while the slot is picked in a worker's row and that worker
    /// has not come to it: the one whose exchange turns it true, the worker
    /// or the search, reads it. Set false by a release store after the
    /// fields below it were set (under the pool's lock), and turned true by
    /// an exchange that acquires them.
    std::atomic<bool> claimed{true};
    /// The next slot passed to the pool with it (Pool::handed): written by
    /// its reader before it publishes the slot there.
    AheadSlot* next_handed = nullptr;

    // Set as the slot is picked. The search compares path while it sees the
    // slot working or ready, which its picking came before.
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
    /// The source it was read for, which id tells from a later one in the
    /// same place, and its subdirectory's place there.
    std::size_t parent_source GUARDED_BY(pool_lock) = no_source;
    std::uint64_t parent_source_id GUARDED_BY(pool_lock) = 0;
    std::size_t parent_index GUARDED_BY(pool_lock) = 0;

    // Filled by the worker.
    bool ok = false;
    int fd = -1;
    ino_t ino = 0;  // the directory's inode number
    DirNames names;
    bool wide = false;     // it holds one of the places for a wide listing
    std::size_t held = 0;  // its entries, counted against max_held_entries
    /// The source of its subdirectories, made by its reader and added by
    /// whoever hands the slot over; what it gets back in exchange is kept
    /// for the slot's next reading.
    AheadSource prepared;

    /// Its own subdirectories' source, once handed over, or none.
    std::size_t source GUARDED_BY(pool_lock) = no_source;
    std::uint64_t source_id GUARDED_BY(pool_lock) = 0;
    bool adopted GUARDED_BY(handover_lock) = false;  // the search took its listing
    /// Workers fetching the metadata of its later entries while it waits for
    /// the search (fill_slot): counted up under the hand-over lock while seen
    /// is ready, and down by each as it ends; a filler stops once seen is not
    /// ready any more. The search, which takes the slot, and the pool, which
    /// frees it, change seen under that lock, then wait for these to end, a
    /// few entries at most.
    std::atomic<int> fillers{0};
    /// Finished with entries that may still want filling: pick_fill looks
    /// only at these (Pool::fill_pending counts them).
    bool fill_pending GUARDED_BY(pool_lock) = false;
};
