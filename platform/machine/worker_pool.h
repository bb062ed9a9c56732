// The pool of worker threads below the machine: they fetch the metadata of
// the directory the search is in, and read ahead the directories it will
// come to, in the walk's order. Only the model includes this header.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/dir_names.h"
#include "platform/machine/dos_attributes.h"
#include "platform/machine/entry_meta.h"
#include "platform/machine/walk_key.h"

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

/// Offers the subdirectories of a directory the search read itself for
/// reading ahead: path is its absolute host path without a trailing '/', the
/// name the search takes them by; dir_fd the directory open, which they are
/// opened relative to, on device dev, with the inode number ino its "."
/// gave (0 when not known); host_names and order its listing as
/// read_sorted_names gives it. True when they were taken: the workers then
/// read the names in that listing, which stays unchanged until
/// ahead_forget_listing or ahead_drop_all.
bool ahead_offer(const WalkKey& key, const std::string& path, int dir_fd, dev_t dev, ino_t ino,
                 AttrSource attrs, const char* host_names, const std::vector<std::size_t>& order);
/// Ends the offer of the listing whose names are host_names, before the
/// search changes or frees it.
void ahead_forget_listing(const char* host_names);
/// Tells the workers where the search is: everything read ahead at or before
/// key in the walk's order is of no more use. The subdirectories of what a
/// worker read are read ahead in turn, nearest first.
void ahead_set_point(const WalkKey& key);
/// Takes over the read-ahead of the directory at the absolute host path, if
/// a worker read it and found it the directory the parent's listing found
/// (device dev, inode number ino as entry_dir_ino gives it), waiting for one
/// a worker is reading: its descriptor into fd, its names, shown names and
/// metadata swapped into names. The search is then at that directory, and
/// its subdirectories stay offered. key is the directory's place in the
/// walk: when no worker reads it, the search reads it itself, and none will.
bool ahead_take(const WalkKey& key, const std::string& path, dev_t dev, std::uint32_t ino, int& fd,
                DirNames& names);
/// Closes a descriptor of a directory the search is done with, or leaves it
/// to the workers.
void ahead_close(int fd);
/// Withdraws everything read or offered ahead, for a tree that may have
/// changed or a walk that starts afresh.
void ahead_drop_all();
/// Ends the workers: each finishes what it is doing, leaves, and its thread
/// is joined. False when that took too long (a file system keeps one
/// waiting, or the calling thread holds the pool's lock) and the workers may
/// still run. The workers start again at the next batch or offer.
bool stop_workers();

/// How many directories the search has taken from the read-ahead so far.
std::size_t ahead_taken_count();
