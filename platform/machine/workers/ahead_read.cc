// Reading one slot's directory ahead of the search, as a worker does it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/machine/names/name_limit.h"
#include "platform/machine/workers/ahead_plan.h"

namespace {

/// Reads the names of the slot's directory, open as its fd, sorted by their
/// bytes, with its dots: false when it cannot be read or is too wide to be
/// read ahead.
bool read_names(Pool& p, AheadSlot& slot, DotInodes& dots) {
    DirNames& names = slot.names;
    // A wide directory is read ahead whole while a place for one is free,
    // and otherwise left to the search, which reads it once it gets there:
    // many of them read ahead at once would hold megabytes, and one read by
    // the search itself holds up the whole walk meanwhile. Never more than
    // the search would hold of it: what is wider the search reads itself,
    // and ends.
    const std::size_t name_limit = directory_name_limit();
    if (read_sorted_names(slot.fd, names.host_names, names.order,
                          std::min(ahead_entry_limit, name_limit), &dots)) {
        return true;
    }
    if (names.order.size() != ahead_entry_limit || !take_wide_room(p)) return false;
    slot.wide = true;
    if (lseek(slot.fd, 0, SEEK_SET) != 0 ||
        !read_sorted_names(slot.fd, names.host_names, names.order,
                           std::min(wide_entry_limit, name_limit), &dots)) {
        give_back_wide_room(p, slot);
        trim_names(names, 0, 0);
        return false;
    }
    return true;
}

/// The slot's inode number and device, from its dots where they tell them,
/// else from a stat: false when it cannot be stat'ed.
bool identify(AheadSlot& slot, const DotInodes& dots) {
    // The directory's own entry tells its inode number. Its device is its
    // parent's when the parent's listing found it on that device, or when
    // its ".." is the parent's "." (the root of a mounted file system names
    // itself there). A file system whose dots all bear one number, or none,
    // tells nothing by them: a directory's "." is never its "..".
    slot.ino = dots.self;
    const bool dots_tell = dots.self != 0 && dots.self != dots.parent;
    if (dots_tell && (slot.dev_known || (dots.parent != 0 && dots.parent == slot.parent_ino))) {
        return true;
    }
    struct stat st;
    if (fstat(slot.fd, &st) != 0) return false;
    slot.dev = st.st_dev;
    slot.ino = st.st_ino;
    return true;
}

/// Reads the slot's directory: names sorted by their bytes, then the
/// metadata of its first entries.
void read_ahead(Pool& p, AheadSlot& slot, std::string& path) {
    slot.ok = false;
    // One component relative to the parent its source holds: a component
    // above swapped for a link since the parent was read changes nothing, and
    // the directory itself is never reached through a link. The search would
    // open it the same way.
    slot.fd = openat(slot.parent_fd, slot.path.c_str() + slot.name_at,
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (slot.fd < 0) return;
    DotInodes dots;
    if (!read_names(p, slot, dots) || !identify(slot, dots)) return;
    // A mount point is left to the search, which knows the devices it
    // refuses: the workers read only within the device of the directory the
    // search came from. (Only root can put another device in a directory's
    // place; a directory renamed into it has another inode number.)
    if (slot.dev != slot.parent_dev) return;
    DirNames& names = slot.names;
    const AttrSource attrs = slot.parent_attrs;
    name_directory(names, slot.short_form, slot.fd, attrs);
    const char* host_names = names.host_names.data();
    MetaBatch& batch = names.batch;
    meta_reset(batch, names.order.size());
    batch.dir_fd = slot.fd;
    batch.dir_dev = slot.dev;
    batch.host_names = host_names;
    batch.order = names.order.data();
    batch.source = attrs;
    // Of a wide directory only the first entries: the rest are fetched by
    // the whole pool once the search gets there.
    const std::size_t fetched = std::min({batch.count, ahead_fetched_entries, meta_window});
    for (std::size_t k = 0; k < fetched; ++k) {
        fetch_entry_meta(batch, host_names + names.order[k], path, batch.meta[meta_place(k)]);
        batch.ready[meta_place(k)].store(fetched_tag(k), std::memory_order_relaxed);
    }
    batch.next.store(fetched, std::memory_order_relaxed);
    slot.ok = true;
}

}  // namespace

bool read_slot(Pool& p, AheadSlot& slot, AheadSource& prepared, std::string& path) {
    try {
        read_ahead(p, slot, path);
        if (slot.ok) {
            prepared.key = slot.key;
            prepared.path = slot.path;
            prepared.dev = slot.dev;
            prepared.ino = slot.ino;
            prepared.short_form = slot.short_form;
            prepared.attrs = slot.names.batch.unsupported.load(std::memory_order_relaxed)
                                 ? without_record(slot.names.batch.source)
                                 : slot.names.batch.source;
            // The slot's listing goes to the search, and is replaced there
            // as it pleases: the source keeps a copy of the names.
            collect_subdirectories(prepared, slot.names.host_names.data(), slot.names.order,
                                   &slot.names.batch, false);
            share_directory(p, prepared, slot.fd);
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Not read after all: the search reads the directory itself.
        slot.ok = false;
        trim_names(slot.names, 0, 0);
        prepared.count = 0;
        prepared.at.clear();
    }
    return false;
}
