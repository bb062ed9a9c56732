// The directory search of the machine: drive paths resolved to host
// directories, their entries as the running system sees them.
//
// The walk searches one directory after another below the same start, so
// what was resolved is kept: a stack of levels from the drive's root down,
// each with the name as the caller gave it, the host name, an open
// descriptor (or none, to stay below the cap) and the directory's last
// listing. A new search resolves only the components that differ.
//
// A listing is read in one step (read_listing); the metadata of its entries
// is then fetched by a pool of workers (workers/worker_pool.h) while the search hands
// the entries out in order. A path component is resolved in one place
// (resolve_component) through the parent's listing when it has one.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attributes.h"
#include "platform/machine/console/host_report.h"
#include "platform/machine/description/machine_state.h"
#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/names/ascii.h"
#include "platform/machine/names/long_names.h"
#include "platform/machine/names/prefetch.h"
#include "platform/machine/names/short_names.h"
#include "platform/machine/workers/read_ahead.h"
#include "platform/machine/workers/worker_pool.h"

namespace {

/// Descriptors the cache keeps open at most. Trees are rarely deeper; below
/// that the levels are reopened from the nearest open ancestor on demand.
constexpr std::size_t max_open_levels = 48;
/// Descriptors left to the rest of the program under a low limit of open
/// files: the standard streams, the machine description, a reopen.
constexpr rlim_t reserved_descriptors = 6;

constexpr int open_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// Entries a level's listing keeps room for after a much smaller directory.
constexpr std::size_t listing_kept_entries = 1024;

/// The names of one directory as last read: host names in host_names, each
/// NUL-terminated, their offsets in byte order, the names shown for them in
/// the same order (8.3 names in the short-name form, the long-name view
/// otherwise); the metadata of each as the search fetched it, and once a path
/// was resolved through the directory by a shown name no other way finds,
/// its names indexed by the shown spelling.
///
/// Offered to the workers, the host names and their order are theirs to read
/// too: the search reads them through dir, and changes them only through
/// change(), which ends the offer first.
struct Listing {
private:
    DirNames names;
    bool offered = false;  // the workers read its names (ahead_offer)

public:
    Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    const DirNames& dir = names;
    /// The names to change, no longer read by the workers.
    DirNames& change() {
        if (offered) ahead_forget_listing(names.host_names.data());
        offered = false;
        return names;
    }
    /// The metadata the search fetches as it hands the entries out, which
    /// the workers never read through the offer.
    MetaBatch& batch() { return names.batch; }
    /// Offers the subdirectories to the workers, which read them ahead.
    void offer(const WalkKey& key, const std::string& path, int fd, dev_t dev, AttrSource attrs) {
        if (ahead_offer(key, path, fd, dev, self_ino, attrs, names.host_names.data(),
                        names.order)) {
            offered = true;
        }
    }
    NameIndex compared;
    bool indexed = false;
    bool valid = false;
    /// The walk enters a directory's subdirectories in the listing's order:
    /// each is looked for first at the place after the one found before.
    std::size_t probe = 0;
    bool probe_missed = false;  // a shown name was not found from there on
    ino_t self_ino = 0;         // the directory's inode number, as its "." gave it when read
};

/// The name shown for the entry at sorted index i.
const char* shown_name(const Listing& listing, std::size_t i) {
    const char* host = listing.dir.host_names.data() + listing.dir.order[i];
    return machine.name_form == NameForm::short_names
               ? listing.dir.short_names[i].text
               : long_name_at(listing.dir.long_names, host, i);
}

struct Level {
    std::string given;             // the component as the caller spelled it
    std::string host;              // the host name it resolved to
    int fd = -1;                   // -1 while closed to stay under the cap
    dev_t dev = 0;                 // the directory's device and time when opened
    DosTime time;                  // its time, packed
    unsigned long opened_in = 0;   // the find_first call that opened it
    unsigned long adopted_in = 0;  // the call that took its listing from a read-ahead
    std::uint32_t position = 0;    // its place in the parent's listing, 0 when not known
    bool from_ahead = false;       // its descriptor came from a read-ahead
    bool fd_read = false;          // its descriptor was read: a new reading starts over
    bool pseudo = false;           // on a pseudo file system: listed, never read
    Listing listing;
};

struct Cache {
    int drive = -1;            // the drive whose root is levels[0]
    std::string root_dir;      // the host directory that root was opened as
    std::deque<Level> levels;  // [0, depth) are valid; the rest keep their storage
    std::size_t depth = 0;
    int open_count = 0;
    std::size_t closed_below = 1;  // levels [1, closed_below) are all closed
    // The programs end with a search still open; close it, so that a leak
    // check at exit finds nothing.
    ~Cache();
};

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

Search search;
// The directory part of the search text as one text: the current directory for a relative path, and
// the path. parts are its components after ".", ".." and empty ones are applied, as offset and
// length; shared counts those that the previous search had in the same
// place. The walk searches one directory after another below the same start,
// so only the last few components are parsed and compared again, and a
// search 20,000 levels down costs no more than one near the top.
struct ParsedPath {
    std::string text;
    std::string fresh;
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t shared = 0;
    std::size_t settled = 0;  // no ".." at or after this offset
    int drive = -1;
};
ParsedPath parsed;
std::string name_buffer;
std::string report_path;  // the host path a report on standard error names
unsigned long find_calls = 0;

// The walk key of the directory being searched, and the absolute host path
// of a directory that may have been read ahead.
WalkKey search_key;
WalkKey take_key;  // the directory adopt_ahead asks for
std::string ahead_path;
// Where the file system of each device met keeps its DOS attributes, asked
// once a device; a device found to keep none at all is asked nothing more.
std::vector<std::pair<dev_t, AttrSource>> device_sources;
std::string label_name;
// The levels kept open at most in this walk: max_open_levels, fewer when the
// process may open only a few files (ulimit -n), asked as each walk starts.
std::size_t open_levels_cap = max_open_levels;
// Made after what its end uses (the search, the devices' sources), so that it
// ends before them when the process does.
Cache cache;

/// DOS-style wildcards, simply: '*' matches any run of characters (dots
/// included), '?' any one character, letters match without regard to case.
/// "*" and "*.*" match every name; a pattern ending in ".*" or "." also
/// matches a name without a dot whose whole text matches the part before it,
/// so "README.*" finds README as on both systems.
bool glob(const char* p, const char* n) {
    const char* star_p = nullptr;
    const char* star_n = nullptr;
    while (*n != 0) {
        if (*p == '*') {
            star_p = p++;
            star_n = n;
        } else if (*p != 0 && (*p == '?' || machine_upper(*p) == machine_upper(*n))) {
            ++p;
            ++n;
        } else if (star_p != nullptr) {
            p = star_p + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == 0;
}

void set_pattern(std::string_view pattern) {
    search.pattern.assign(pattern);
    search.all_names = pattern == "*" || pattern == "*.*";
    search.has_stem = false;
    std::size_t cut = 0;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        cut = 2;
    } else if (!pattern.empty() && pattern.back() == '.') {
        cut = 1;
    }
    if (cut != 0) {
        search.stem.assign(pattern.substr(0, pattern.size() - cut));
        search.has_stem = true;
    }
}

bool name_matches(const char* name) {
    if (search.all_names) return true;
    const std::string& p = search.pattern;
    if (glob(p.c_str(), name)) return true;
    return search.has_stem && std::strchr(name, '.') == nullptr && glob(search.stem.c_str(), name);
}

bool on_pseudo_device_id(dev_t dev) {
    return std::find(machine.pseudo_devices.begin(), machine.pseudo_devices.end(), dev) !=
           machine.pseudo_devices.end();
}

bool on_pseudo_device(const struct stat& st) {
    return on_pseudo_device_id(st.st_dev);
}

/// Where the file system of dev, open as fd, keeps its DOS attributes: where
/// the drive being searched names its source, there.
AttrSource device_source(int fd, dev_t dev) {
    for (const auto& [known, source] : device_sources) {
        if (known == dev) return source;
    }
    const std::optional<AttrSource> named =
        cache.drive >= 0 ? machine.drives[cache.drive].attributes : std::nullopt;
    device_sources.emplace_back(dev, named ? *named : attribute_source(fd));
    return device_sources.back().second;
}

/// Takes the running batch back from the workers and keeps what it learnt
/// about the file system. Every change to a listing or a level comes after it.
void stop_batch() {
    if (search.batch == nullptr) return;
    meta_stop(*search.batch);
    if (search.batch->unsupported.load(std::memory_order_relaxed)) {
        for (auto& [dev, source] : device_sources) {
            if (dev == search.batch->dir_dev) source = without_record(source);
        }
    }
    search.batch = nullptr;
}

Cache::~Cache() {
    stop_batch();
    for (Level& level : levels) {
        if (level.fd >= 0) close(level.fd);
    }
}

void close_level(Level& level) {
    if (level.fd < 0) return;
    // Closing costs the search a few microseconds a directory; the workers,
    // which opened it, close it too.
    if (level.from_ahead) {
        ahead_close(level.fd);
    } else {
        close(level.fd);
    }
    level.fd = -1;
    --cache.open_count;
}

/// Drops the levels from n down; their storage stays for reuse.
void truncate_levels(std::size_t n) {
    for (std::size_t i = n; i < cache.depth; ++i) {
        close_level(cache.levels[i]);
        cache.levels[i].listing.valid = false;
    }
    if (n < cache.depth) cache.depth = n;
    if (cache.closed_below > cache.depth)
        cache.closed_below = std::max<std::size_t>(cache.depth, 1);
}

/// Stores a freshly opened descriptor, closing the shallowest open level
/// below the root when the cap is reached: the walk works deepest first, and
/// the root stays open as the anchor every reopen can start from. Levels
/// below the root and above cache.closed_below are all closed already, so the
/// search for the shallowest open one starts there.
void set_level_fd(std::size_t index, int fd) {
    cache.levels[index].fd = fd;
    // A worker read the directory of a descriptor it handed over.
    cache.levels[index].fd_read = cache.levels[index].from_ahead;
    ++cache.open_count;
    if (index != 0 && index < cache.closed_below) cache.closed_below = index;
    const std::size_t start = std::max<std::size_t>(cache.closed_below, 1);
    std::size_t i = start;
    for (; static_cast<std::size_t>(cache.open_count) > open_levels_cap && i < cache.depth; ++i) {
        if (i != index && cache.levels[i].fd >= 0) close_level(cache.levels[i]);
    }
    cache.closed_below = index >= start && index < i ? index : i;
}

/// Makes room for one more descriptor when the process has none left to open:
/// closes the shallowest open level below the root other than the one open as
/// keep (the parent being opened from). False when there is none.
bool give_back_descriptor(int keep) {
    for (std::size_t i = std::max<std::size_t>(cache.closed_below, 1); i < cache.depth; ++i) {
        Level& level = cache.levels[i];
        if (level.fd < 0 || level.fd == keep) continue;
        close_level(level);
        if (i == cache.closed_below) cache.closed_below = i + 1;
        return true;
    }
    return false;
}

/// The end of a walk that cannot go on: no directory can be opened even with
/// every other level closed, so the listing would silently lose the rest.
[[noreturn]] void too_few_descriptors() {
    machine_clear_status();
    std::printf(
        "\n%%Too many open files: the search cannot open a directory "
        "(the limit of open files is too low)\n");
    machine_exit(0);
}

/// openat of a directory, making room when the process may open no more.
int open_directory_at(int parent, const char* name) {
    for (;;) {
        const int fd = openat(parent, name, open_flags);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
        if (!give_back_descriptor(parent)) too_few_descriptors();
    }
}

/// The model's answer for a directory that could not be opened.
int open_error(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return machine_path_not_found;
        default:
            return machine_access_denied;
    }
}

/// Opens name below parent as a directory into the level, never through a
/// link; one on a pseudo file system is marked so. known is the directory's
/// metadata from its parent's listing, which spares a second stat; nullptr
/// when there is none. Returns the descriptor, or -1 with *error set and
/// errno kept from the open or the stat.
int open_dir_at(int parent, const char* name, Level& level, int* error,
                const EntryMeta* known = nullptr) {
    int fd = open_directory_at(parent, name);
    if (fd < 0) {
        *error = open_error(errno);
        return -1;
    }
    level.opened_in = find_calls;
    level.from_ahead = false;
    struct stat st;
    if (known != nullptr) {
        level.dev = entry_dev(*known);
        level.time = known->time;
    } else if (fstat(fd, &st) != 0) {
        const int failed = errno;
        close(fd);
        *error = machine_access_denied;
        errno = failed;
        return -1;
    } else {
        level.dev = st.st_dev;
        level.time = pack_dos_time(st.st_mtime);
    }
    level.pseudo = on_pseudo_device_id(level.dev);
    return fd;
}

/// The host path of the directory of the level index, without a trailing
/// '/' (empty for the host's root), cut once it is most bytes long.
void level_host_path(std::size_t index, std::string& path,
                     std::size_t most = static_cast<std::size_t>(-1)) {
    path.assign(cache.root_dir);
    if (!path.empty() && path.back() == '/') path.pop_back();
    for (std::size_t i = 1; i <= index && path.size() < most; ++i) {
        path.push_back('/');
        path.append(cache.levels[i].host);
    }
}

/// Tells that the directory host below the level index (the level itself
/// where host is null) could not be read, or could not be opened where the
/// host is at fault (error, an errno value).
void tell_unreadable(std::size_t index, const char* host, int error) {
    if (host != nullptr && !open_fault(error)) return;
    level_host_path(index, report_path);
    if (host != nullptr) {
        report_path.push_back('/');
        report_path.append(host);
    }
    report_unreadable_directory(report_path, error);
}

/// Makes sure the level has an open descriptor, reopening it component by
/// component from its nearest open ancestor.
int ensure_open(std::size_t index) {
    if (cache.levels[index].fd >= 0) return machine_ok;
    std::size_t anchor = index;
    while (cache.levels[anchor].fd < 0) --anchor;  // the root is always open
    for (std::size_t j = anchor + 1; j <= index; ++j) {
        int error = machine_ok;
        int fd = open_dir_at(cache.levels[j - 1].fd, cache.levels[j].host.c_str(), cache.levels[j],
                             &error);
        if (fd < 0) {
            tell_unreadable(j - 1, cache.levels[j].host.c_str(), errno);
            truncate_levels(j);
            return error;
        }
        set_level_fd(j, fd);
    }
    return machine_ok;
}

/// Makes a listing whose names have their shown form the level's current one.
void name_listing(Listing& listing) {
    listing.indexed = false;
    listing.valid = true;
    listing.probe = 0;
    listing.probe_missed = false;
}

/// Reads the directory of the level index once into its listing, sorted by
/// the bytes of the host names.
int read_listing(std::size_t index) {
    Level& level = cache.levels[index];
    Listing& listing = level.listing;
    DirNames& dir = listing.change();
    listing.valid = false;
    // A descriptor just opened is at the start: only a second reading seeks.
    DotInodes dots;
    const std::size_t limit = directory_name_limit();
    if (level.pseudo) {
        // Its entries are the kernel's own (processes, devices, settings),
        // not files of the drive: the directory is shown, and shown empty.
        dir.host_names.clear();
        dir.order.clear();
    } else if (level.fd_read && lseek(level.fd, 0, SEEK_SET) != 0) {
        tell_unreadable(index, nullptr, errno);
        return machine_access_denied;
    } else if (!read_sorted_names(level.fd, dir.host_names, dir.order, limit, &dots)) {
        if (dir.order.size() != limit) {
            tell_unreadable(index, nullptr, errno);
            return machine_access_denied;
        }
        // More names than a listing holds (a listing that never ends): the
        // directory ends with those read, and the walk goes on.
        sort_names(dir.host_names, dir.order);
        level_host_path(index, report_path);
        report_too_many_names(report_path, limit);
    }
    listing.self_ino = dots.self;
    level.fd_read = true;
    trim_names(dir, dir.order.size(), listing_kept_entries);
    // Named first: the naming's tables of a wide directory are given back
    // before its metadata takes their room.
    name_directory(dir, machine.name_form == NameForm::short_names, level.fd,
                   device_source(level.fd, level.dev));
    name_listing(listing);
    meta_reset(dir.batch, dir.order.size());
    return machine_ok;
}

/// Indexes the listing's names by the shown spelling (8.3 or long),
/// compared without regard to case, once per reading. In the short-name form
/// the host spellings follow, compared the same way: a directory is named by
/// its long name too, and a shown name comes before any of them.
void index_listing(Listing& listing) {
    if (listing.indexed) return;
    const std::size_t count = listing.dir.order.size();
    const bool short_form = machine.name_form == NameForm::short_names;
    std::vector<const char*>& names = listing.compared.names;
    names.resize(short_form ? 2 * count : count);
    for (std::size_t i = 0; i < count; ++i) names[i] = shown_name(listing, i);
    if (short_form) {
        for (std::size_t i = 0; i < count; ++i) {
            names[count + i] = listing.dir.host_names.data() + listing.dir.order[i];
        }
    }
    build_name_index(listing.compared, true);
    listing.indexed = true;
}

/// The position of given in the listing: its exact host spelling first, then
/// the first whose shown name (8.3 or long) is equal without regard to
/// letter case, then in the short-name form the first whose host spelling
/// is. Of names that differ only in case, the first in the listing's (byte)
/// order wins. -1 when none.
std::ptrdiff_t find_in_listing(Listing& listing, std::string_view given) {
    const DirNames& dir = listing.dir;
    const std::size_t count = dir.order.size();
    const auto host = [&dir](std::size_t offset) {
        return std::string_view(dir.host_names.data() + offset);
    };
    const auto found = [&listing](std::size_t i) {
        listing.probe = i + 1;
        return static_cast<std::ptrdiff_t>(i);
    };
    if (listing.probe < count && host(dir.order[listing.probe]) == given) {
        return found(listing.probe);
    }
    // Host spellings are unique and in byte order.
    const auto at = std::lower_bound(
        dir.order.begin(), dir.order.end(), given,
        [&host](std::size_t offset, std::string_view g) { return host(offset) < g; });
    if (at != dir.order.end() && host(*at) == given) {
        return found(static_cast<std::size_t>(at - dir.order.begin()));
    }
    // No two 8.3 names of a directory are equal, unless it holds more names
    // than their numbers: the one found from the probe on is the first.
    if (machine.name_form == NameForm::short_names && count < max_short_number &&
        !listing.probe_missed) {
        for (std::size_t i = listing.probe; i < count; ++i) {
            if (machine_same_name(dir.short_names[i].text, given)) return found(i);
        }
        listing.probe_missed = true;
    }
    index_listing(listing);
    const std::ptrdiff_t i = look_up_name(listing.compared, given);
    return i >= static_cast<std::ptrdiff_t>(count) ? i - static_cast<std::ptrdiff_t>(count) : i;
}

/// Takes the listing of the level index, entry at of its parent's listing,
/// from a read-ahead, if a worker read it; known is its metadata.
bool adopt_ahead(std::size_t index, std::size_t at, const EntryMeta& known) {
    // Read ahead only by an absolute path the kernel can take.
    if (cache.root_dir.empty() || cache.root_dir[0] != '/') return false;
    ahead_path.assign(cache.root_dir);
    if (ahead_path.size() > 1 && ahead_path.back() == '/') ahead_path.pop_back();
    for (std::size_t i = 1; i <= index && ahead_path.size() < PATH_MAX; ++i) {
        if (ahead_path.back() != '/') ahead_path.push_back('/');
        ahead_path.append(
            i < index ? cache.levels[i].host
                      : std::string_view(cache.levels[index - 1].listing.dir.host_names.data() +
                                         cache.levels[index - 1].listing.dir.order[at]));
    }
    if (ahead_path.size() >= PATH_MAX) return false;
    take_key.clear();
    for (std::size_t i = 1; i < index; ++i) take_key.push_back(cache.levels[i].position);
    take_key.push_back(static_cast<std::uint32_t>(at));
    Level& child = cache.levels[index];
    Listing& listing = child.listing;
    // A pseudo file system is opened by the search itself, and shown empty.
    if (on_pseudo_device_id(entry_dev(known)) ||
        !ahead_take(take_key, ahead_path, entry_dev(known), entry_dir_ino(known), child.fd,
                    listing.change())) {
        return false;
    }

    child.dev = entry_dev(known);
    child.time = known.time;
    child.opened_in = find_calls;
    child.adopted_in = find_calls;
    child.from_ahead = true;
    child.pseudo = false;
    name_listing(listing);  // a worker named it
    return true;
}

/// Resolves one component below the level index - 1 into the level index:
/// through the parent's listing when it has one (the walk's case), else by
/// its exact spelling and, failing that, through a fresh listing.
int resolve_component(std::size_t index, std::string_view given) {
    // No shown name holds a control byte: a host name that does is reached
    // only through its shown name.
    if (given.find('/') != std::string_view::npos || given.size() > NAME_MAX ||
        holds_foreign_byte(given)) {
        return machine_path_not_found;
    }
    int error = ensure_open(index - 1);
    if (error != machine_ok) return error;
    if (cache.levels.size() <= index) cache.levels.emplace_back();
    Level& parent = cache.levels[index - 1];
    if (parent.pseudo) return machine_path_not_found;  // it is shown empty
    Level& child = cache.levels[index];
    Listing& listing = parent.listing;

    int fd = -1;
    const char* host = nullptr;
    if (listing.valid) {
        std::ptrdiff_t i = find_in_listing(listing, given);
        if (i >= 0) {
            const std::size_t at = static_cast<std::size_t>(i);
            host = listing.dir.host_names.data() + listing.dir.order[at];
            // Found by a search of the parent, the directory was stat'ed then.
            const EntryMeta* known = nullptr;
            if (at < listing.dir.batch.count &&
                listing.dir.batch.ready[at].load(std::memory_order_acquire) != 0 &&
                listing.dir.batch.meta[at].found && listing.dir.batch.meta[at].error == 0 &&
                (listing.dir.batch.meta[at].attr & attr_directory)) {
                known = &listing.dir.batch.meta[at];
            }
            if (known != nullptr && adopt_ahead(index, at, *known)) {
                child.given.assign(given);
                child.host.assign(host);
                child.position = static_cast<std::uint32_t>(at);
                cache.depth = index + 1;
                set_level_fd(index, child.fd);
                return machine_ok;
            }
            fd = open_dir_at(parent.fd, host, child, &error, known);
            if (fd < 0 && errno != ENOENT) {
                tell_unreadable(index - 1, host, errno);
                return error;
            }
            child.position = static_cast<std::uint32_t>(at);
        }
    }
    if (fd < 0) {
        name_buffer.assign(given);
        fd = open_dir_at(parent.fd, name_buffer.c_str(), child, &error);
        host = name_buffer.c_str();
        child.position = 0;
    }
    if (fd < 0 && errno == ENOENT) {
        // A listing read before may predate the directory: read once more.
        if ((error = read_listing(index - 1)) != machine_ok) return error;
        std::ptrdiff_t i = find_in_listing(listing, given);
        if (i < 0) return machine_path_not_found;
        host = listing.dir.host_names.data() + listing.dir.order[static_cast<std::size_t>(i)];
        fd = open_dir_at(parent.fd, host, child, &error);
        child.position = static_cast<std::uint32_t>(i);
    }
    if (fd < 0) {
        tell_unreadable(index - 1, host, errno);
        return error;
    }
    child.given.assign(given);
    child.host.assign(host);
    child.listing.valid = false;
    cache.depth = index + 1;
    set_level_fd(index, fd);
    return machine_ok;
}

/// Opens the drive's root as level 0, unless it is open already.
int open_root(int drive) {
    const std::string& dir = machine.drives[drive].host_dir;
    if (cache.depth > 0 && cache.drive == drive && cache.root_dir == dir) return machine_ok;
    truncate_levels(0);
    cache.drive = -1;
    // What was read ahead belongs to another walk, and another drive may
    // name another source for the same file system.
    ahead_drop_all();
    device_sources.clear();
    // A relative drive directory starts from where the run started, never
    // from a directory of the walk, where the look-ups left the thread.
    if ((dir.empty() || dir[0] != '/') && !restore_working_directory()) return open_error(errno);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) too_few_descriptors();
    if (fd < 0) {
        const int error = errno;
        if (open_fault(error)) report_unreadable_directory(dir, error);
        return open_error(error);
    }
    rlimit limit{};
    open_levels_cap = max_open_levels;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const rlim_t room =
            limit.rlim_cur > reserved_descriptors ? limit.rlim_cur - reserved_descriptors : 0;
        open_levels_cap =
            std::clamp<std::size_t>(static_cast<std::size_t>(room), 2, max_open_levels);
    }
    if (cache.levels.empty()) cache.levels.emplace_back();
    Level& root = cache.levels[0];
    struct stat st;
    root.opened_in = find_calls;
    root.from_ahead = false;
    root.pseudo = false;
    if (fstat(fd, &st) != 0 || on_pseudo_device(st)) {
        close(fd);
        return machine_access_denied;
    }
    root.dev = st.st_dev;
    root.time = pack_dos_time(st.st_mtime);
    root.given.clear();
    root.host.clear();
    root.listing.valid = false;
    cache.depth = 1;
    cache.drive = drive;
    cache.root_dir = dir;
    set_level_fd(0, fd);
    return machine_ok;
}

std::string_view component(std::size_t i) {
    return std::string_view(parsed.text).substr(parsed.parts[i].first, parsed.parts[i].second);
}

/// Resolves components below the drive's root, keeping every cached level
/// that the new path shares.
int resolve_path(int drive) {
    int error = open_root(drive);
    if (error != machine_ok) return error;
    const std::size_t count = parsed.parts.size();
    // The cached levels below the root hold the previous search's
    // components, so those it shares are equal without a comparison.
    std::size_t keep = std::min(cache.depth, parsed.shared + 1);
    while (keep < cache.depth && keep - 1 < count &&
           cache.levels[keep].given == component(keep - 1)) {
        ++keep;
    }
    truncate_levels(keep);
    for (std::size_t i = keep - 1; i < count; ++i) {
        error = resolve_component(i + 1, component(i));
        if (error != machine_ok) return error;
    }
    return ensure_open(cache.depth - 1);
}

/// Parses parsed.fresh into parsed.parts: "." stays, ".." goes up but never
/// above the root, empty components (doubled backslashes) are ignored. Only
/// the text after the part it shares with the previous search is read.
void parse_components() {
    const std::string& old_text = parsed.text;
    std::string& text = parsed.fresh;
    // Block by block first: deep down the texts run to tens of kilobytes.
    std::size_t common = 0;
    const std::size_t limit = std::min(old_text.size(), text.size());
    constexpr std::size_t block = 256;
    while (common + block <= limit &&
           std::memcmp(old_text.data() + common, text.data() + common, block) == 0) {
        common += block;
    }
    while (common < limit && old_text[common] == text[common]) ++common;
    // Parsing resumes at the start of the component the texts first differ
    // in, unless a ".." after that point may have changed what came before.
    if (common == old_text.size() && common == text.size()) {
        parsed.shared = parsed.parts.size();
        return;
    }
    std::size_t from = 0;
    if (common > 0) {
        std::size_t cut = text.rfind('\\', common - 1);
        from = cut == std::string::npos ? 0 : cut + 1;
    }
    if (from < parsed.settled) from = 0;
    while (!parsed.parts.empty() &&
           parsed.parts.back().first + parsed.parts.back().second >= from) {
        parsed.parts.pop_back();
    }
    if (from == 0) parsed.settled = 0;
    parsed.shared = parsed.parts.size();
    for (std::size_t at = from; at < text.size();) {
        std::size_t cut = text.find('\\', at);
        if (cut == std::string::npos) cut = text.size();
        std::string_view part = std::string_view(text).substr(at, cut - at);
        if (part == "..") {
            if (!parsed.parts.empty()) parsed.parts.pop_back();
            parsed.shared = std::min(parsed.shared, parsed.parts.size());
            parsed.settled = cut;
        } else if (!part.empty() && part != ".") {
            parsed.parts.emplace_back(at, cut - at);
        }
        at = cut + 1;
    }
    parsed.text.swap(parsed.fresh);
}

/// The absolute host path of the directory being searched, without a
/// trailing '/' (empty for the host's root): false when the path of one of
/// its entries could be too long for the kernel to take.
bool searched_host_path(std::string& path) {
    // Each level adds a '/' and at least one character.
    if (cache.root_dir.size() + 2 * search.level + NAME_MAX >= PATH_MAX) return false;
    level_host_path(search.level, path, PATH_MAX);
    return path.size() + 1 + NAME_MAX < PATH_MAX;
}

void fill_dot_entry(MachineEntry* entry, const char* name) {
    entry->name = name;
    entry->attr = attr_directory;
    entry->time = search.dir_time.time;
    entry->date = search.dir_time.date;
    entry->size = 0;
}

int next_entry(MachineEntry* entry) {
    if (!search.active) return machine_no_more_files;
    // "." and ".." come first below the root, as on both systems: they make
    // an empty directory searchable, and the walk skips them by their dot.
    while (search.dots > 0) {
        const char* name = search.dots == 2 ? "." : "..";
        --search.dots;
        if ((search.attr & attr_directory) != 0 && name_matches(name)) {
            fill_dot_entry(entry, name);
            return machine_ok;
        }
    }
    Listing& listing = cache.levels[search.level].listing;
    const std::vector<std::size_t>& order = listing.dir.order;
    while (search.next < order.size()) {
        std::size_t i = search.next++;
        if (i + prefetch_distance < order.size()) {
            prefetch(listing.dir.host_names.data() + order[i + prefetch_distance]);
        }
        const char* name = shown_name(listing, i);
        if (!name_matches(name)) continue;
        const EntryMeta& meta = meta_wait(listing.batch(), i);
        if (!meta.found) continue;  // gone since the directory was read
        if ((meta.attr & (attr_hidden | attr_system | attr_directory) & ~search.attr) != 0)
            continue;
        if (meta.error != 0) {
            level_host_path(search.level, report_path);
            report_unreadable_entry(
                report_path, listing.dir.host_names.data() + listing.dir.order[i], meta.error);
        }
        entry->name = name;
        entry->attr = meta.attr;
        entry->time = meta.time.time;
        entry->date = meta.time.date;
        entry->size = entry_size(meta);
        return machine_ok;
    }
    search.active = false;
    return machine_no_more_files;
}

/// The volume label as a search finds it: in 8.3 form the first eight
/// characters, a dot and the rest.
int find_label(int drive, std::string_view pattern, MachineEntry* entry) {
    // The drive must be readable, and only its root holds the label.
    int error = resolve_path(drive);
    if (error != machine_ok) return error;
    if (cache.depth > 1) return machine_file_not_found;
    const std::string& label = machine.drives[drive].label;
    if (label.empty()) return machine_file_not_found;
    label_name = label;
    if (machine.name_form == NameForm::short_names && label_name.size() > 8)
        label_name.insert(8, 1, '.');
    set_pattern(pattern);
    if (!name_matches(label_name.c_str())) return machine_file_not_found;
    entry->name = label_name.c_str();
    entry->attr = attr_volume;
    entry->time = 0;
    entry->date = 0;
    entry->size = 0;
    return machine_ok;
}

}  // namespace

int machine_find_first(const char* pattern, std::uint8_t search_attr, MachineEntry* entry) {
    search.active = false;
    stop_batch();
    ++find_calls;
    std::string_view text(pattern);
    int drive = machine.current_drive;
    if (text.size() >= 2 && text[1] == ':') {
        char letter = machine_upper(text[0]);
        if (letter < 'A' || letter > 'Z') return machine_path_not_found;
        drive = letter - 'A';
        text.remove_prefix(2);
    }
    if (drive < 0 || drive >= 26) return machine_path_not_found;
    // An alias serves its target's files, label and current directory.
    for (int hops = 0; machine.drives[drive].kind == DriveKind::alias; ++hops) {
        int target = machine.drives[drive].alias_of;
        if (hops == 26 || target < 0 || target >= 26) return machine_path_not_found;
        drive = target;
    }
    switch (machine.drives[drive].kind) {
        case DriveKind::absent:
        case DriveKind::alias:
            return machine_path_not_found;
        case DriveKind::removable_empty:
            return machine_not_ready;
        default:
            break;
    }

    // Nothing is shared with a search on another drive.
    if (parsed.drive != drive) {
        parsed.text.clear();
        parsed.parts.clear();
        parsed.settled = 0;
        parsed.drive = drive;
    }
    parsed.fresh.clear();
    if (text.empty() || text[0] != '\\') {
        // A current directory that cannot be reached never stands for the root.
        if (!machine.drives[drive].cwd_reachable) return machine_path_not_found;
        parsed.fresh.push_back('\\');
        parsed.fresh.append(machine.drives[drive].cwd);
    }
    std::size_t last = text.rfind('\\');
    std::string_view name_pattern = last == std::string_view::npos ? text : text.substr(last + 1);
    if (last != std::string_view::npos) {
        parsed.fresh.push_back('\\');
        parsed.fresh.append(text.substr(0, last));
    }
    parse_components();

    if (search_attr == attr_volume) return find_label(drive, name_pattern, entry);

    int error = resolve_path(drive);
    if (error != machine_ok) return error;
    search.level = cache.depth - 1;
    Level& level = cache.levels[search.level];
    if (level.adopted_in != find_calls && (error = read_listing(search.level)) != machine_ok) {
        return error;
    }
    search.dots = 0;
    if (search.level > 0) {
        struct stat st;
        if (level.opened_in == find_calls) {
            search.dir_time = level.time;
        } else if (fstat(level.fd, &st) != 0) {
            return machine_access_denied;
        } else {
            search.dir_time = pack_dos_time(st.st_mtime);
        }
        search.dots = 2;
    }
    search.next = 0;
    search.attr = search_attr & (attr_hidden | attr_system | attr_directory);
    set_pattern(name_pattern);

    MetaBatch& batch = level.listing.batch();
    batch.dir_fd = level.fd;
    batch.dir_dev = level.dev;
    batch.host_names = level.listing.dir.host_names.data();
    batch.order = level.listing.dir.order.data();
    const bool has_path = searched_host_path(ahead_path);
    batch.source = device_source(level.fd, level.dev);
    search.batch = &batch;
    // Only a search for every name fetches ahead: the others ask for few.
    // Subdirectories are read ahead relative to this directory's descriptor;
    // the search names each by its absolute host path, so only where there
    // is one for them.
    if (search.all_names) meta_start(batch);
    search.read_ahead =
        search.all_names && has_path && ahead_path.size() + 1 + 2 * NAME_MAX < PATH_MAX;
    // The workers read ahead below the directories the search has come to,
    // and what the search read itself is offered to them.
    if (search.level <= PATH_MAX / 2) {
        search_key.clear();
        for (std::size_t i = 1; i <= search.level; ++i)
            search_key.push_back(cache.levels[i].position);
        if (level.adopted_in != find_calls) ahead_set_point(search_key);
        if (search.read_ahead && level.adopted_in != find_calls) {
            level.listing.offer(search_key, ahead_path, level.fd, level.dev, batch.source);
        }
    }
    search.active = true;
    error = next_entry(entry);
    return error == machine_no_more_files ? machine_file_not_found : error;
}

int machine_find_next(MachineEntry* entry) {
    return next_entry(entry);
}

void machine_forget_fetched() {
    ahead_drop_all();
    MetaBatch* batch = search.batch;
    if (batch == nullptr) return;
    stop_batch();
    if (!search.active) return;
    meta_restart(*batch, search.next);
    search.batch = batch;
    if (search.all_names) meta_start(*batch);
}

void machine_use_attributes(bool used) {
    if (used == meta_uses_attributes()) return;
    // Nothing read with the other choice is used again; no worker fetches
    // while it changes.
    machine_reset_directories();
    meta_use_attributes(used);
}

void machine_reset_directories() {
    search.active = false;
    stop_batch();
    parsed.drive = -1;
    // The levels first: the descriptors of those read ahead go to the
    // workers' list, which dropping what was read ahead then closes.
    truncate_levels(0);
    ahead_drop_all();
    cache.drive = -1;
    cache.root_dir.clear();
    device_sources.clear();
    forget_time_zone();
}
