// The subdirectories of a listing as its search found them (inode number,
// device, time), kept for the search's entry into each once the window of
// metadata has moved on. A directory of many subdirectories keeps one for
// each, so a record is eight bytes: its place is a bit in a map of the
// listing, and a device other than the first one met is kept aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/machine/metadata/dos_time.h"

struct KnownDirectory {
    std::uint32_t ino = 0;  // entry_dir_ino
    DosTime time;
};

/// Where the records kept, in place order, lie in the listing; filled in
/// the order of the places, which only ever grow until cut.
struct KnownPlaces {
    /// Bit i % 64 of word i / 64: place i is kept; and how many are kept
    /// before each word.
    std::vector<std::uint64_t> places;
    std::vector<std::uint32_t> kept_before;
    std::uint32_t dev = 0;  // the packed device (EntryMeta::dev) of the first
    /// Those on another device (a mount point), by place: rare.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> other_devs;
};

/// Empties them, with room for a listing of count entries asked at once.
void known_reset(KnownPlaces& places, std::vector<KnownDirectory>& kept, std::size_t count);

/// Keeps the subdirectory at place at, after every place kept so far.
void known_keep(KnownPlaces& places, std::vector<KnownDirectory>& kept, std::size_t at,
                std::uint32_t ino, std::uint32_t dev, DosTime time);

/// Drops what was kept from place first on.
void known_cut(KnownPlaces& places, std::vector<KnownDirectory>& kept, std::size_t first);

/// The subdirectory at place at, into ino, dev and time: false when none
/// was kept there (or the records were let go since).
bool known_find(const KnownPlaces& places, const std::vector<KnownDirectory>& kept, std::size_t at,
                std::uint32_t& ino, std::uint32_t& dev, DosTime& time);
