// The directory search of the machine: drive paths resolved to host
// directories, their entries as the running system sees them.
//
// The walk searches one directory after another below the same start, so
// what was resolved is kept: a stack of levels from the drive's root down
// (levels.h), each with the name as the caller gave it, the host name, an
// open descriptor (or none, to stay below the cap) and the directory's last
// listing (listing.h). A new search resolves only the components that differ
// (paths.h).
//
// A listing is read in one step (read_listing); the metadata of its entries
// is then fetched by a pool of workers (workers/worker_pool.h) while the
// search hands the entries out in order, here. A path component is resolved
// in one place (resolve_component) through the parent's listing when it has
// one.
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attributes.h"
#include "platform/machine/console/host_report.h"
#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/metadata/dos_time.h"
#include "platform/machine/names/ascii.h"
#include "platform/machine/names/prefetch.h"
#include "platform/machine/search/levels.h"
#include "platform/machine/search/listing.h"
#include "platform/machine/search/paths.h"
#include "platform/machine/search/pattern.h"
#include "platform/machine/search/state.h"
#include "platform/machine/workers/read_ahead.h"
#include "platform/machine/workers/worker_pool.h"

namespace {

std::string label_name;  // the volume label as find_label shows it

/// Whether the subdirectories of the directory being searched may be read
/// ahead by their absolute host paths: false when the path of one of their
/// entries could be too long for the kernel to take.
bool host_paths_fit_ahead() {
    // Each level adds a '/' and at least one character.
    if (cache.root_dir.size() + 2 * search.level + NAME_MAX >= PATH_MAX) return false;
    return path_of(cache.path, search.level).size() + 1 + 2 * NAME_MAX < PATH_MAX;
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
    Listing& listing = *cache.levels[search.level].listing;
    const NameOrder& order = listing.dir.order;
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

/// The drive the search text names (a letter and a colon, else the current
/// drive), an alias followed to its target; the letter is taken off text.
/// machine_ok, or the model's answer for a drive that cannot be searched.
int search_drive(std::string_view& text, int* found) {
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
    *found = drive;
    return machine_ok;
}

/// Makes the level the directory searched: its listing read, unless a
/// worker read it for this call, and the time of its "." and "..".
int enter_directory(Level& level) {
    int error = machine_ok;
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
    return machine_ok;
}

/// Starts the fetching of the metadata of the level's entries, and offers
/// its subdirectories to the workers.
void start_fetching(Level& level) {
    Listing& listing = *level.listing;
    MetaBatch& batch = listing.batch();
    batch.dir_fd = level.fd;
    batch.dir_dev = level.dev;
    batch.host_names = listing.dir.host_names.data();
    batch.order = listing.dir.order.data();
    batch.source = device_source(level.fd, level.dev);
    search.batch = &batch;
    // Only a search for every name fetches ahead: the others ask for few.
    // Subdirectories are read ahead relative to this directory's descriptor;
    // the search names each by its absolute host path, so only where there
    // is one for them.
    if (search.all_names) meta_start(batch);
    search.read_ahead = search.all_names && host_paths_fit_ahead();
    // The workers read ahead below the directories the search has come to,
    // and what the search read itself is offered to them.
    if (search.level <= PATH_MAX / 2) {
        const WalkKey& search_key = cache.path.key;
        if (level.adopted_in != find_calls && offered_ahead) ahead_set_point(search_key);
        if (search.read_ahead && level.adopted_in != find_calls && worth_reading_ahead(listing)) {
            // The path is copied only here: a directory taken from the
            // workers offers nothing.
            level_host_path(search.level, ahead_path);
            listing.offer(search_key, ahead_path, level.fd, level.dev, batch.source);
        }
    }
}

}  // namespace

int machine_find_first(const char* pattern, std::uint8_t search_attr, MachineEntry* entry) {
    search.active = false;
    stop_batch();
    ++find_calls;
    std::string_view text(pattern);
    int drive = -1;
    int error = search_drive(text, &drive);
    if (error != machine_ok) return error;
    std::string_view name_pattern;
    error = parse_search_text(drive, text, &name_pattern);
    if (error != machine_ok) return error;

    if (search_attr == attr_volume) return find_label(drive, name_pattern, entry);

    error = resolve_path(drive);
    if (error != machine_ok) return error;
    search.level = cache.depth - 1;
    Level& level = cache.levels[search.level];
    error = enter_directory(level);
    if (error != machine_ok) return error;
    search.next = 0;
    search.attr = search_attr & (attr_hidden | attr_system | attr_directory);
    set_pattern(name_pattern);
    start_fetching(level);
    search.active = true;
    error = next_entry(entry);
    return error == machine_no_more_files ? machine_file_not_found : error;
}

int machine_find_next(MachineEntry* entry) {
    return next_entry(entry);
}

void machine_forget_fetched() {
    drop_ahead();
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
    drop_ahead();
    cache.drive = -1;
    cache.root_dir.clear();
    device_sources.clear();
    forget_time_zone();
}
