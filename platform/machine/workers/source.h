// A source of the read-ahead: the subdirectories of a directory that was read
// (by a worker or by the search), to be read ahead in their order.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/names/name_order.h"
#include "platform/machine/workers/walk_key.h"

/// A source in the pool is reached only through Pool::sources, under the
/// pool's lock; one being prepared belongs to the thread preparing it.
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
    /// The subdirectories' positions in the directory's listing: count of
    /// them, in at, or while they follow each other from run_from on (a
    /// directory of directories alone), in no list at all.
    std::size_t count = 0;
    std::uint32_t run_from = 0;
    std::vector<std::uint32_t> at;
    /// Their host names, NUL-terminated: a copy, in names at offsets, of a
    /// listing a worker read; of one the search read itself, that listing,
    /// lent to the pool until the search ends the offer (listed_names and
    /// listed_order, the listing's, ahead_offer).
    std::string names;
    std::vector<std::uint32_t> offsets;
    const char* listed_names = nullptr;
    const NameOffset* listed_order = nullptr;
    /// Of each, whether its metadata was fetched, and so its device is known
    /// to be the directory's (a mount point is not read ahead).
    std::vector<bool> dev_known;
    std::size_t next = 0;  // the first not read ahead yet
    /// Subdirectories before next whose reading gave way to a nearer one,
    /// the nearest last.
    std::vector<std::size_t> returned;
    bool live = false;
    bool queued = false;   // in the pool's queue
    std::uint64_t id = 0;  // which source it holds: its place is reused
};

/// The position of the source's subdirectory k in the directory's listing.
inline std::uint32_t source_at(const AheadSource& s, std::size_t k) {
    return s.at.empty() ? s.run_from + static_cast<std::uint32_t>(k) : s.at[k];
}

/// The host name of the source's subdirectory k.
inline const char* source_name(const AheadSource& s, std::size_t k) {
    return s.listed_names != nullptr ? s.listed_names + s.listed_order[source_at(s, k)]
                                     : s.names.data() + s.offsets[k];
}
