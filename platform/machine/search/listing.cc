// Reading a level's directory into its listing, and finding a name in it.
#include "platform/machine/search/listing.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/machine/console/host_report.h"
#include "platform/machine/names/ascii.h"
#include "platform/machine/names/name_limit.h"
#include "platform/machine/names/prefetch.h"
#include "platform/machine/names/short_names.h"
#include "platform/machine/search/levels.h"
#include "platform/machine/search/state.h"
#include "platform/machine/workers/worker_pool.h"

namespace {

/// Entries a level's listing keeps room for after a much smaller directory.
constexpr std::size_t listing_kept_entries = 1024;
/// A directory of at most this many names whose one subdirectory is the
/// only one is not read ahead (worth_reading_ahead).
constexpr std::size_t lone_subdirectory_names = 64;
/// How many names of a wide listing are given their shown form at a time.
constexpr std::size_t shown_ahead = 256;

}  // namespace

bool offered_ahead = false;

/// Not where a few names hold a lone subdirectory: the search enters it
/// right after handing those names out, sooner than a worker woken for it
/// has read it, and waits for that worker where it would have read the
/// directory itself; down a chain of nested directories the search would
/// wait so at every level.
bool worth_reading_ahead(const Listing& listing) {
    const DirNames& dir = listing.dir;
    if (dir.order.size() > lone_subdirectory_names) return true;
    std::size_t subdirectories = 0;
    for (std::size_t offset : dir.order) {
        const auto type = static_cast<unsigned char>(dir.host_names[offset - 1]);
        if ((type == DT_DIR || type == DT_UNKNOWN) && ++subdirectories > 1) return true;
    }
    return false;
}

void Listing::name(int fd, AttrSource attrs) {
    begin_naming_directory(names, machine.name_form == NameForm::short_names, fd, attrs, naming);
}

void Listing::name_to(std::size_t i) {
    const std::size_t count = names.order.size();
    const std::size_t end = std::min(count, std::max(i + 1, naming->next + shown_ahead));
    continue_short_names(*naming, names.host_names.data(), names.order, names.short_names, end);
    if (naming->next == count) naming.reset();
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
    Listing& listing = listing_of(level);
    level.given_back = false;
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
    } else if (!read_sorted_names(level.fd, dir.host_names, dir.order, limit, &dots,
                                  static_cast<std::size_t>(meta_pool_size()))) {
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
    // Named first: the tables of a wide directory's long-name view are given
    // back before its metadata takes their room. Its 8.3 names are given out
    // as the search hands them out, while the workers fetch the metadata.
    listing.name(level.fd, device_source(level.fd, level.dev));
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

namespace {

/// Whether the name at offset of names equals given, which holds no NUL (a
/// control byte: resolve_component turns such a name away first). The name
/// is not measured first: where names holds as many bytes after it as given
/// and one more, one comparison does, as the name's end differs from every
/// byte of given.
bool names_equal(const std::string& names, std::size_t offset, std::string_view given) {
    const char* host = names.data() + offset;
    if (names.size() - offset > given.size()) {
        return std::memcmp(host, given.data(), given.size()) == 0 && host[given.size()] == '\0';
    }
    for (std::size_t k = 0; k < given.size(); ++k) {
        if (host[k] == '\0' || host[k] != given[k]) return false;
    }
    return host[given.size()] == '\0';
}

}  // namespace

/// The position of given in the listing: its exact host spelling first, then
/// the first whose shown name (8.3 or long) is equal without regard to
/// letter case, then in the short-name form the first whose host spelling
/// is. Of names that differ only in case, the first in the listing's (byte)
/// order wins. -1 when none.
std::ptrdiff_t find_in_listing(Listing& listing, std::string_view given) {
    const DirNames& dir = listing.dir;
    const std::size_t count = dir.order.size();
    const auto found = [&listing, &dir, count](std::size_t i) {
        listing.probe = i + 1;
        // The walk's next directory is most often the next name: asked of
        // memory now, it is there by the next search.
        if (i + 1 < count) prefetch(dir.host_names.data() + dir.order[i + 1]);
        return static_cast<std::ptrdiff_t>(i);
    };
    // The walk asks for each subdirectory in the listing's order: the name
    // after the last one found is compared first, up to given's length and
    // its end, without measuring the host name.
    if (listing.probe < count && names_equal(dir.host_names, dir.order[listing.probe], given)) {
        return found(listing.probe);
    }
    // Host spellings are unique and in byte order. Each comparison stops at
    // the first byte that differs, without measuring the host name first: in
    // the short-name form every subdirectory of a wide walk is searched so.
    const char* names = dir.host_names.data();
    const auto at = std::lower_bound(
        dir.order.begin(), dir.order.end(), given, [names](std::size_t offset, std::string_view g) {
            const char* h = names + offset;
            for (std::size_t k = 0; k < g.size(); ++k) {
                if (h[k] == 0) return true;
                if (h[k] != g[k]) {
                    return static_cast<unsigned char>(h[k]) < static_cast<unsigned char>(g[k]);
                }
            }
            return false;
        });
    if (at != dir.order.end() && names_equal(dir.host_names, *at, given)) {
        return found(static_cast<std::size_t>(at - dir.order.begin()));
    }
    // No two 8.3 names of a directory are equal, unless it holds more names
    // than their numbers: the one found from the probe on is the first.
    if (machine.name_form == NameForm::short_names && count < max_short_number &&
        !listing.probe_missed) {
        for (std::size_t i = listing.probe; i < count; ++i) {
            if (machine_same_name(shown_name(listing, i), given)) return found(i);
        }
        listing.probe_missed = true;
    }
    index_listing(listing);
    const std::ptrdiff_t i = look_up_name(listing.compared, given);
    return i >= static_cast<std::ptrdiff_t>(count) ? i - static_cast<std::ptrdiff_t>(count) : i;
}
