// The records of the search in progress, and where they live: the levels it
// resolved, the search text parsed, the directory being searched. They are
// made in state.cc, in the order their ends need.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/metadata/dos_time.h"
#include "platform/machine/metadata/entry_meta.h"
#include "platform/machine/search/levels.h"
#include "platform/machine/workers/walk_key.h"

/// The search in progress: the level searched, where in its listing it is,
/// and what it looks for.
struct Search {
    bool active = false;
    std::size_t level = 0;
    std::size_t next = 0;   // index into the listing's order
    int dots = 0;           // how many of "." and ".." are still to come
    std::uint8_t attr = 0;  // the H, S, D bits that may be present
    std::string pattern;
    std::string stem;  // pattern without ".*" or ".", for names without a dot
    bool has_stem = false;
    bool all_names = false;      // the pattern matches every name
    bool read_ahead = false;     // subdirectories found are read ahead
    DosTime dir_time;            // the time of "." and ".."
    MetaBatch* batch = nullptr;  // the batch the workers may be fetching
};

// The directory part of the search text as one text: the current directory for a relative path, and
// the path. parts are its components after ".", ".." and empty ones are applied, as offset and
// length; shared counts those that the previous search had in the same
// place. The walk searches one directory after another below the same start,
// so only the last few components are parsed and compared again, and a
// search 20,000 levels down costs no more than one near the top.
struct ParsedPath {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t shared = 0;
    std::size_t settled = 0;  // no ".." at or after this offset
    int drive = -1;
};

extern Search search;
extern ParsedPath parsed;
extern std::string report_path;  // the host path a report on standard error names
extern unsigned long find_calls;
// The absolute host path of a directory that may have been read ahead.
extern std::string ahead_path;
// Where the file system of each device met keeps its DOS attributes, asked
// once a device; a device found to keep none at all is asked nothing more.
extern std::vector<std::pair<dev_t, AttrSource>> device_sources;
// The levels kept open at most in this walk: max_open_levels, fewer when the
// process may open only a few files (ulimit -n), asked as each walk starts.
extern std::size_t open_levels_cap;
// Listings given back, for the next level to use.
extern std::vector<std::unique_ptr<Listing>> spare_listings;
extern Cache cache;

/// Takes the running batch back from the workers and keeps what it learnt
/// about the file system. Every change to a listing or a level comes after it.
void stop_batch();

/// Withdraws everything read or offered ahead (ahead_drop_all).
void drop_ahead();
