// The numbers the workers are tuned by, each with its reason. What they
// bound, and which thread uses them, is said where they are used.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/machine/names/dir_names.h"

// The pool.

/// Threads at most, the searching one included, where the processors size
/// the pool: more wait for each other in the file system's own locks.
inline constexpr int max_pool_size = 16;
/// Threads for each processor, and at most, once the run has read from the
/// disk: most of them then wait for it, and a disk finishes many requests
/// in flight sooner than a few in turn. More than the disk can keep busy only
/// wait for each other.
inline constexpr int cold_threads_per_processor = 8;
inline constexpr int max_cold_pool_size = 32;
/// A worker's stack: the fetch needs little, and a small one keeps the run small.
inline constexpr std::size_t worker_stack = 256 * 1024;
/// Kept back while workers run, so that a worker that finds the heap empty
/// can end what it does.
inline constexpr std::size_t reserve_size = 512 * 1024;
/// How long the end of the program waits for the workers: a file system may
/// keep one waiting for ever.
inline constexpr std::chrono::seconds stop_wait{2};
/// Tries of the pool's lock at the end, a millisecond apart: the search may
/// hold it itself, having run out of storage under it.
inline constexpr int stop_lock_tries = 100;

// Waiting.

/// Pauses a thread tries the pool's lock for before it sleeps on it, and the
/// most between two tries: a sleeper costs the thread letting go a wake-up.
inline constexpr int lock_pauses = 4000;
inline constexpr int lock_try_gap = 64;
/// Looks at the hand-over lock before a waiting thread yields at each: more
/// than it is ever held, so only a holder that lost its processor makes one.
inline constexpr int spins_before_yield = 1024;
/// The search's wait on the processor for a directory being read: about what
/// a few hundred names take, less than sleeping and being woken.
inline constexpr std::chrono::microseconds read_wait_spin{200};
/// A wait on the processor for an entry or two being fetched: a stat takes a
/// few microseconds.
inline constexpr std::chrono::microseconds fetch_wait_spin{20};

// The batch of the search's own directory.

/// Entries a worker claims at a time: the shared counter stays cold, and the
/// search rarely waits behind one worker's run.
inline constexpr std::size_t worker_chunk = 8;
/// Below this the search fetches alone: waking workers costs more than a few
/// look-ups.
inline constexpr std::size_t min_parallel_entries = 32;
/// Moves of the window of fetched entries over its length, while the
/// entries come fetched: each may wake the workers waiting for room, and
/// makes their claims look at a word the search wrote.
inline constexpr std::size_t window_moves = 8;
/// The share of the window a worker waits to see free before it fetches
/// again, once the window was full.
inline constexpr std::size_t room_share = 8;
/// Workers woken at once when the window has room again: a few fetch faster
/// than the search hands entries out, and all of them woken at once took
/// processors from the search.
inline constexpr int room_wakes = 4;
/// Entries a worker fills of a directory read ahead before it looks for work
/// again: the search's own directory comes first.
inline constexpr std::size_t fill_entries = 8 * worker_chunk;

// Reading ahead.

/// Slots at most: each directory read ahead holds a descriptor until taken.
/// The pool of a cold cache may use all of them, one sized by the processors
/// the first warm_ahead, and either as many sources.
inline constexpr std::size_t max_ahead = 256;
inline constexpr std::size_t warm_ahead = 128;
/// Places of the table that finds a shown slot by its path's hash: a power
/// of two, at least twice the slots, so that a look-up meets few others.
inline constexpr std::size_t shown_table_places = 2 * max_ahead;
static_assert((shown_table_places & (shown_table_places - 1)) == 0);
/// Slots for each thread of the pool: enough that the search rarely finds
/// its directory still being read.
inline constexpr std::size_t window_per_thread = 8;
/// Descriptors left to the search's levels and the program when the window
/// and the sources are sized by the process's limit.
inline constexpr std::size_t reserved_descriptors = 128;
/// Entries whose metadata a worker fetches as it reads a directory ahead:
/// the rest of a wide one is fetched by the whole pool.
inline constexpr std::size_t ahead_fetched_entries = 128;
/// Names of a directory read ahead, beyond which it needs a place for a wide
/// one: many wide ones read ahead would hold megabytes.
inline constexpr std::size_t ahead_entry_limit = few_names;
/// Places for a wide directory: two, so that a nearer one is not left to the
/// search when a farther one took the first place.
inline constexpr int max_wide_slots = 2;
/// Names of a wide directory read ahead at most: some megabytes with its
/// metadata; a wider one is left to the search.
inline constexpr std::size_t wide_entry_limit = 32768;
/// Entries the finished slots hold together before only a nearer directory is
/// read: a few wide ones would otherwise hold megabytes.
inline constexpr std::size_t max_held_entries = 4096;
/// Entries a free slot keeps room for: allocating it again under the pool's
/// lock held up every other worker.
inline constexpr std::size_t slot_kept_entries = 64;
/// Subdirectories, and name bytes for each, a dead source keeps room for:
/// allocating each list anew made the walk wait in the heap's own lock.
inline constexpr std::size_t source_kept_entries = 64;
inline constexpr std::size_t source_kept_name_bytes = 16;
/// Descriptors below this number a directory read ahead shares with the
/// source of its subdirectories, which count their holders in a byte each;
/// a higher one is duplicated for the source.
inline constexpr int shared_descriptors = 1 << 16;
/// Descriptors the search leaves the workers to close at most: they count
/// against the process's limit until a worker wakes.
inline constexpr std::size_t max_closing = 32;
/// Directories a worker picks at once at most, to read in a row.
inline constexpr std::size_t max_picked = 8;
/// Subdirectories from which a worker picks several at once: each is read in
/// microseconds, and taking the pool's lock for each was the workers' wait.
inline constexpr std::size_t wide_source = 1024;
/// Passes over what the search left behind between two looks at every
/// source: one look walks them all.
inline constexpr unsigned passes_between_sweeps = 64;
/// The share of the window the search takes or passes before it wakes a
/// worker that waits for room: each wake costs the search a system call.
inline constexpr std::size_t wake_share = 4;
