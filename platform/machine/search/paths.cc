// Resolving a drive path to the levels of the search, keeping the levels
// that the previous search shares.
#include "platform/machine/search/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/machine/console/host_report.h"
#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/names/ascii.h"
#include "platform/machine/search/levels.h"
#include "platform/machine/search/listing.h"
#include "platform/machine/search/state.h"
#include "platform/machine/workers/read_ahead.h"

namespace {

/// Descriptors left to the rest of the program under a low limit of open
/// files: the standard streams, the machine description, a reopen.
constexpr rlim_t reserved_descriptors = 6;

std::string name_buffer;

/// Takes the listing of the level index, entry at of its parent's listing,
/// from a read-ahead, if a worker read it; known is its metadata.
bool adopt_ahead(std::size_t index, std::size_t at, const EntryMeta& known) {
    // Read ahead only by an absolute path the kernel can take.
    if (!offered_ahead || cache.root_dir.empty() || cache.root_dir[0] != '/') return false;
    const Listing& parent = *cache.levels[index - 1].listing;
    const std::string_view name = parent.dir.host_names.data() + parent.dir.order[at];
    const std::string_view above = path_of(cache.path, index - 1);
    if (above.size() + 1 + name.size() >= PATH_MAX) return false;
    ahead_path.assign(above);
    ahead_path.push_back('/');
    ahead_path.append(name);
    const std::size_t path_hash = path_hash_below(cache.path, index - 1, name);
    // The walk most often takes the next subdirectory of the listing next.
    std::size_t next_hash = 0;
    if (at + 1 < parent.dir.order.size()) {
        const char* next = parent.dir.host_names.data() + parent.dir.order[at + 1];
        const auto type = static_cast<unsigned char>(next[-1]);
        if (type == DT_DIR || type == DT_UNKNOWN)
            next_hash = path_hash_below(cache.path, index - 1, next);
    }
    const WalkKey& take_key = path_key_below(cache.path, static_cast<std::uint32_t>(at));
    Level& child = cache.levels[index];
    Listing& listing = listing_of(child);
    // A pseudo file system is opened by the search itself, and shown empty.
    if (on_pseudo_device_id(entry_dev(known)) ||
        !ahead_take(take_key, ahead_path, path_hash, next_hash, entry_dev(known),
                    entry_dir_ino(known), child.fd, listing.change())) {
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

/// Makes the level index, found as given, the deepest: the host name host at
/// position in its parent's listing.
void enter_level(std::size_t index, std::string_view given, const char* host,
                 std::size_t position) {
    Level& child = cache.levels[index];
    child.given.assign(given);
    child.given_back = false;
    cache.depth = index + 1;
    path_truncate(cache.path, index);
    path_push(cache.path, host, static_cast<std::uint32_t>(position));
    if (index > listings_kept_levels) give_back_listing(cache.levels[index - listings_kept_levels]);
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
    // What a given back listing found is found again, in its order.
    if (parent.given_back) read_listing(index - 1);
    Listing& listing = listing_of(parent);

    int fd = -1;
    const char* host = nullptr;
    std::size_t position = 0;  // the place in the parent's listing, 0 when not known
    if (listing.valid) {
        std::ptrdiff_t i = find_in_listing(listing, given);
        if (i >= 0) {
            const std::size_t at = static_cast<std::size_t>(i);
            host = listing.dir.host_names.data() + listing.dir.order[at];
            // Found by a search of the parent, the directory was stat'ed then.
            EntryMeta known_meta;
            const EntryMeta* known =
                known_directory(listing.dir.batch, at, known_meta) ? &known_meta : nullptr;
            if (known != nullptr && adopt_ahead(index, at, *known)) {
                enter_level(index, given, host, at);
                set_level_fd(index, child.fd);
                return machine_ok;
            }
            fd = open_dir_at(parent.fd, host, child, &error, known);
            if (fd < 0 && errno != ENOENT) {
                tell_unreadable(index - 1, host, errno);
                return error;
            }
            position = at;
        }
    }
    if (fd < 0) {
        name_buffer.assign(given);
        fd = open_dir_at(parent.fd, name_buffer.c_str(), child, &error);
        host = name_buffer.c_str();
        position = 0;
    }
    if (fd < 0 && errno == ENOENT) {
        // A listing read before may predate the directory: read once more.
        if ((error = read_listing(index - 1)) != machine_ok) return error;
        std::ptrdiff_t i = find_in_listing(listing, given);
        if (i < 0) return machine_path_not_found;
        host = listing.dir.host_names.data() + listing.dir.order[static_cast<std::size_t>(i)];
        fd = open_dir_at(parent.fd, host, child, &error);
        position = static_cast<std::size_t>(i);
    }
    if (fd < 0) {
        tell_unreadable(index - 1, host, errno);
        return error;
    }
    enter_level(index, given, host, position);
    invalidate_listing(child);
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
    drop_ahead();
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
    invalidate_listing(root);
    cache.depth = 1;
    cache.drive = drive;
    cache.root_dir = dir;
    path_start(cache.path, dir);
    set_level_fd(0, fd);
    return machine_ok;
}

std::string_view component(std::size_t i) {
    return std::string_view(parsed.text).substr(parsed.parts[i].first, parsed.parts[i].second);
}

/// Bytes at the start of a and b, n each, that agree: block by block first,
/// deep down the texts run to tens of kilobytes.
std::size_t agreeing(const char* a, const char* b, std::size_t n) {
    constexpr std::size_t block = 256;
    std::size_t i = 0;
    while (i + block <= n && std::memcmp(a + i, b + i, block) == 0) i += block;
    // Then eight bytes at a time: most texts differ only in their last name.
    for (std::uint64_t x, y; i + 8 <= n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

/// Makes parsed.text the directory text made of pieces, rewriting only what
/// follows the part it shares with the text before: false when it is the
/// same. *common receives the length of that part.
bool take_text(std::initializer_list<std::string_view> pieces, std::size_t* common) {
    std::string& text = parsed.text;
    std::size_t at = 0;
    std::size_t same = std::string::npos;
    for (std::string_view piece : pieces) {
        const std::size_t n = std::min(piece.size(), text.size() - std::min(at, text.size()));
        const std::size_t agree =
            at < text.size() ? agreeing(text.data() + at, piece.data(), n) : 0;
        if (agree < piece.size()) {
            same = at + agree;
            break;
        }
        at += piece.size();
    }
    if (same == std::string::npos) {
        if (at == text.size()) return false;
        same = at;
    }
    *common = same;
    text.resize(same);
    at = 0;
    for (std::string_view piece : pieces) {
        if (at + piece.size() > same) text.append(piece.substr(same > at ? same - at : 0));
        at += piece.size();
    }
    return true;
}

/// Parses parsed.text into parsed.parts: "." stays, ".." goes up but never
/// above the root, empty components (doubled backslashes) are ignored. Only
/// the text after common, the part it shares with the previous search, is
/// read.
void parse_components(std::size_t common) {
    const std::string& text = parsed.text;
    // Parsing resumes at the start of the component the texts first differ
    // in, unless a ".." after that point may have changed what came before.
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
}

}  // namespace

int parse_search_text(int drive, std::string_view text, std::string_view* name_pattern) {
    // Nothing is shared with a search on another drive.
    if (parsed.drive != drive) {
        parsed.text.clear();
        parsed.parts.clear();
        parsed.settled = 0;
        parsed.drive = drive;
    }
    const bool relative = text.empty() || text[0] != '\\';
    // A current directory that cannot be reached never stands for the root.
    if (relative && !machine.drives[drive].cwd_reachable) return machine_path_not_found;
    const std::string_view cwd = relative ? machine.drives[drive].cwd : std::string_view();
    std::size_t last = text.rfind('\\');
    *name_pattern = last == std::string_view::npos ? text : text.substr(last + 1);
    const std::string_view dir =
        last == std::string_view::npos ? text.substr(0, 0) : text.substr(0, last);
    std::size_t common = 0;
    if (take_text({relative ? "\\" : "", cwd, last != std::string_view::npos ? "\\" : "", dir},
                  &common)) {
        parse_components(common);
    } else {
        parsed.shared = parsed.parts.size();
    }
    return machine_ok;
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
