// Fetching a batch's entries, as the search and the workers both do it, and
// the window of entries they may fetch ahead of the search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/machine/metadata/entry_meta.h"

/// Fetches the entries from up to to of the batch, each marked fetched and
/// its waiter woken. path is a buffer for the attribute look-ups.
void fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path);

/// fetch_range on a worker: false when it ran out of memory, with the
/// entries it could not fetch given back to the search, which fetches them
/// itself.
bool worker_fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path);

/// The end of the entries that may be claimed now: the window's.
inline std::size_t claimable_end(const MetaBatch& batch) {
    return std::min(batch.count, batch.kept.load(std::memory_order_acquire) +
                                     std::min(batch.capacity, batch.count));
}

/// Claims up to most entries not claimed yet, within the window, as from up
/// to to: false when none is left there.
bool claim_entries(MetaBatch& batch, std::size_t most, std::size_t& from, std::size_t& to);

enum class ClaimAnswer { claimed, none_left };

/// claim_entries on a worker of the search's own batch: while the window is
/// full, it waits for the search to move it on (move_window), or for leave.
ClaimAnswer claim_or_wait(MetaBatch& batch, std::size_t most, std::size_t& from, std::size_t& to,
                          const std::atomic<bool>& leave);

/// By the search: the entries below kept are no longer needed, and their
/// places may take later ones. The subdirectories among them are kept
/// first (record_directories); a few workers waiting for room are woken.
void move_window(MetaBatch& batch, std::size_t kept);

/// move_window without keeping the subdirectories, waking up to wakes of
/// the workers waiting for room: for a batch being taken back, whose workers
/// may still write their places, all of them.
void open_window(MetaBatch& batch, std::size_t kept, int wakes);

/// Wakes every worker waiting for room, to look at what it waits for again:
/// for workers told to leave.
void wake_room_sleepers(MetaBatch& batch);
