// Opening, reopening and closing the levels of the search, within the cap
// of open descriptors.
#include "platform/machine/search/levels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/machine/console/host_report.h"
#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/names/ascii.h"
#include "platform/machine/search/state.h"
#include "platform/machine/workers/read_ahead.h"

namespace {

constexpr int open_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

}  // namespace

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

Listing& listing_of(Level& level) {
    if (level.listing == nullptr) {
        if (spare_listings.empty()) {
            level.listing = std::make_unique<Listing>();
        } else {
            level.listing = std::move(spare_listings.back());
            spare_listings.pop_back();
        }
    }
    return *level.listing;
}

void invalidate_listing(Level& level) {
    if (level.listing != nullptr) level.listing->valid = false;
}

namespace {

/// Whether every name of the listing is shown as its host name: only then
/// does a reading after a change in the directory show the names the walk
/// already has the same. An 8.3 name made up from a long one (or a long name
/// numbered for a character the system cannot show) is numbered among its
/// neighbours, and a name added or renamed meanwhile would give the next
/// subdirectory's shown name to another directory.
bool names_shown_as_host(Listing& listing) {
    const DirNames& dir = listing.dir;
    if (machine.name_form != NameForm::short_names) return dir.long_names.at.empty();
    for (std::size_t i = 0; i < dir.order.size(); ++i) {
        if (!machine_same_name(shown_name(listing, i), dir.host_names.data() + dir.order[i]))
            return false;
    }
    return true;
}

}  // namespace

void give_back_listing(Level& level) {
    if (level.listing == nullptr || !level.listing->valid ||
        level.listing->dir.order.size() > given_back_entries ||
        !names_shown_as_host(*level.listing)) {
        return;
    }
    level.listing->change();
    level.listing->valid = false;
    spare_listings.push_back(std::move(level.listing));
    level.given_back = true;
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
        invalidate_listing(cache.levels[i]);
    }
    if (n < cache.depth) cache.depth = n;
    path_truncate(cache.path, n);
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
int open_dir_at(int parent, const char* name, Level& level, int* error, const EntryMeta* known) {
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
void level_host_path(std::size_t index, std::string& path, std::size_t most) {
    path.assign(path_of(cache.path, index).substr(0, most));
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
    static std::string host;                       // the level's host name, terminated
    for (std::size_t j = anchor + 1; j <= index; ++j) {
        int error = machine_ok;
        host.assign(path_name(cache.path, j));
        int fd = open_dir_at(cache.levels[j - 1].fd, host.c_str(), cache.levels[j], &error);
        if (fd < 0) {
            tell_unreadable(j - 1, host.c_str(), errno);
            truncate_levels(j);
            return error;
        }
        set_level_fd(j, fd);
    }
    return machine_ok;
}
