// Reading ahead: the search offers the subdirectories of each directory it
// reads, the workers read the nearest of them in the walk's order before the
// search gets there, and the search takes what they read when it does. Only
// the model includes this header.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/names/dir_names.h"
#include "platform/machine/workers/walk_key.h"

/// Offers the subdirectories of a directory the search read itself for
/// reading ahead: path is its absolute host path without a trailing '/', the
/// name the search takes them by; dir_fd the directory open, which they are
/// opened relative to, on device dev, with the inode number ino its "."
/// gave (0 when not known); host_names and order its listing as
/// read_sorted_names gives it. True when they were taken: the workers then
/// read the names in that listing, which is theirs to read until
/// ahead_forget_listing or ahead_drop_all.
bool ahead_offer(const WalkKey& key, const std::string& path, int dir_fd, dev_t dev, ino_t ino,
                 AttrSource attrs, const char* host_names, const NameOrder& order);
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
/// The same, with path_hash the name_hash of path, kept by the caller, and
/// next_hash that of the directory the search takes next, most likely (0:
/// none), whose slot memory is asked for meanwhile.
bool ahead_take(const WalkKey& key, const std::string& path, std::size_t path_hash,
                std::size_t next_hash, dev_t dev, std::uint32_t ino, int& fd, DirNames& names);
/// Closes a descriptor of a directory the search is done with, or leaves it
/// to the workers.
void ahead_close(int fd);
/// Withdraws everything read or offered ahead, for a tree that may have
/// changed or a walk that starts afresh.
void ahead_drop_all();
