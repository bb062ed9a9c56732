// The levels of the search: the directories from the drive's root down to
// the one searched, each with its descriptor (or none, to stay below the
// cap of open descriptors) and its last listing, and how they are opened,
// reopened and closed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/metadata/dos_time.h"
#include "platform/machine/metadata/entry_meta.h"
#include "platform/machine/search/level_path.h"
#include "platform/machine/search/listing.h"

/// Descriptors the cache keeps open at most. Trees are rarely deeper; below
/// that the levels are reopened from the nearest open ancestor on demand.
constexpr std::size_t max_open_levels = 48;
/// A level this far above the deepest gives back a listing of at most
/// given_back_entries names: a deep chain then holds a few listings, not one
/// a level, and reading so few names again, when the walk comes back for a
/// sibling, costs less than a level's descent below it did.
constexpr std::size_t listings_kept_levels = max_open_levels;
constexpr std::size_t given_back_entries = 16;

struct Level {
    std::string given;  // the component as the caller spelled it (its host name: path_name)
    int fd = -1;        // -1 while closed to stay under the cap
    dev_t dev = 0;      // the directory's device and time when opened
    DosTime time;       // its time, packed
    unsigned long opened_in = 0;       // the find_first call that opened it
    unsigned long adopted_in = 0;      // the call that took its listing from a read-ahead
    bool from_ahead = false;           // its descriptor came from a read-ahead
    bool fd_read = false;              // its descriptor was read: a new reading starts over
    bool pseudo = false;               // on a pseudo file system: listed, never read
    bool given_back = false;           // its listing was given back: it is read again when used
    std::unique_ptr<Listing> listing;  // made when first used
};

/// The level's listing, made (or taken from those given back) when first used.
Listing& listing_of(Level& level);
void invalidate_listing(Level& level);
/// Gives back the level's listing if it holds only a few names, each shown
/// as its host name.
void give_back_listing(Level& level);

struct Cache {
    int drive = -1;            // the drive whose root is levels[0]
    std::string root_dir;      // the host directory that root was opened as
    std::deque<Level> levels;  // [0, depth) are valid; the rest keep their storage
    std::size_t depth = 0;
    int open_count = 0;
    std::size_t closed_below = 1;  // levels [1, closed_below) are all closed
    LevelPath path;                // the host path and walk key of levels [0, depth)
    // The programs end with a search still open; close it, so that a leak
    // check at exit finds nothing.
    ~Cache();
};

bool on_pseudo_device_id(dev_t dev);
bool on_pseudo_device(const struct stat& st);

/// Where the file system of dev, open as fd, keeps its DOS attributes: where
/// the drive being searched names its source, there.
AttrSource device_source(int fd, dev_t dev);

void close_level(Level& level);

/// Drops the levels from n down; their storage stays for reuse.
void truncate_levels(std::size_t n);

/// Stores a freshly opened descriptor, closing the shallowest open level
/// below the root when the cap is reached: the walk works deepest first, and
/// the root stays open as the anchor every reopen can start from. Levels
/// below the root and above cache.closed_below are all closed already, so the
/// search for the shallowest open one starts there.
void set_level_fd(std::size_t index, int fd);

/// The end of a walk that cannot go on: no directory can be opened even with
/// every other level closed, so the listing would silently lose the rest.
[[noreturn]] void too_few_descriptors();

/// openat of a directory, making room when the process may open no more.
int open_directory_at(int parent, const char* name);

/// The model's answer for a directory that could not be opened.
int open_error(int err);

/// Opens name below parent as a directory into the level, never through a
/// link; one on a pseudo file system is marked so. known is the directory's
/// metadata from its parent's listing, which spares a second stat; nullptr
/// when there is none. Returns the descriptor, or -1 with *error set and
/// errno kept from the open or the stat.
int open_dir_at(int parent, const char* name, Level& level, int* error,
                const EntryMeta* known = nullptr);

/// The host path of the directory of the level index, without a trailing
/// '/' (empty for the host's root), cut once it is most bytes long.
void level_host_path(std::size_t index, std::string& path,
                     std::size_t most = static_cast<std::size_t>(-1));

/// Tells that the directory host below the level index (the level itself
/// where host is null) could not be read, or could not be opened where the
/// host is at fault (error, an errno value).
void tell_unreadable(std::size_t index, const char* host, int error);

/// Makes sure the level has an open descriptor, reopening it component by
/// component from its nearest open ancestor.
int ensure_open(std::size_t index);
