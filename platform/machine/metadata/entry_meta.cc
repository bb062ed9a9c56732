#include "platform/machine/metadata/entry_meta.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/attributes.h"
#include "platform/machine/thread_tables.h"

namespace {

std::atomic<bool> attributes_used{true};

/// The DOS attributes of the entry as its file system keeps them, or -1
/// when it keeps none for it.
int dos_attributes(MetaBatch& batch, const char* host, const struct stat& st, std::string& path) {
    // An entry on another device (a mount point) is asked as most file
    // systems keep them, unless the drive names its source.
    const bool same_device = st.st_dev == batch.dir_dev;
    const AttrSource source = same_device || batch.source.named ? batch.source : AttrSource::samba;
    if (source.kind == AttrKind::none ||
        (same_device && batch.unsupported.load(std::memory_order_relaxed))) {
        return -1;
    }
    if (source.kind == AttrKind::mode_bits) return mode_bit_attributes(st.st_mode, source.mapped);
    std::vector<char>& value = thread_tables().attribute_value;
    const bool ntfs = source.kind == AttrKind::ntfs;
    const ssize_t n = read_entry_attribute(
        batch.dir_fd, host, ntfs ? "system.ntfs_attrib_be" : "user.DOSATTRIB", value, path);
    if (n < 0) {
        // The file system keeps no such attributes: none of the directory's
        // other entries is asked.
        if (errno == ENOTSUP && same_device) {
            batch.unsupported.store(true, std::memory_order_relaxed);
        }
        return -1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    const auto size = static_cast<std::size_t>(n);
    return ntfs ? decode_ntfs_attrib(bytes, size) : decode_dosattrib(bytes, size);
}

}  // namespace

void meta_use_attributes(bool used) {
    attributes_used.store(used, std::memory_order_relaxed);
}

bool meta_uses_attributes() {
    return attributes_used.load(std::memory_order_relaxed);
}

void meta_reset(MetaBatch& batch, std::size_t count) {
    const std::size_t places = std::min(count, meta_window);
    if (places > batch.capacity) {
        std::size_t capacity = std::min(std::max(places, 2 * batch.capacity), meta_window);
        batch.meta = std::make_unique<EntryMeta[]>(capacity);
        batch.ready = std::make_unique<std::atomic<std::uint32_t>[]>(capacity);
        batch.capacity = capacity;
    }
    for (std::size_t i = 0; i < places; ++i) batch.ready[i].store(0, std::memory_order_relaxed);
    batch.count = count;
    batch.next.store(0, std::memory_order_relaxed);
    batch.kept.store(0, std::memory_order_relaxed);
    batch.unsupported.store(false, std::memory_order_relaxed);
    batch.recorded = 0;
    // Room for every entry, asked before the batch runs.
    known_reset(batch.directory_places, batch.directories, count);
}

void meta_restart(MetaBatch& batch, std::size_t first) {
    // What was kept of the entries to fetch again is dropped with them.
    known_cut(batch.directory_places, batch.directories, first);
    const std::size_t places = std::min(batch.count, batch.capacity);
    for (std::size_t i = 0; i < places; ++i) batch.ready[i].store(0, std::memory_order_relaxed);
    batch.next.store(first, std::memory_order_relaxed);
    batch.kept.store(static_cast<std::uint32_t>(first), std::memory_order_relaxed);
    batch.recorded = first;
}

void meta_swap(MetaBatch& a, MetaBatch& b) {
    std::swap(a.meta, b.meta);
    std::swap(a.ready, b.ready);
    std::swap(a.capacity, b.capacity);
    std::swap(a.count, b.count);
    std::swap(a.recorded, b.recorded);
    std::swap(a.directories, b.directories);
    std::swap(a.directory_places, b.directory_places);
    std::size_t next = a.next.load(std::memory_order_relaxed);
    a.next.store(b.next.load(std::memory_order_relaxed), std::memory_order_relaxed);
    b.next.store(next, std::memory_order_relaxed);
    std::uint32_t kept = a.kept.load(std::memory_order_relaxed);
    a.kept.store(b.kept.load(std::memory_order_relaxed), std::memory_order_relaxed);
    b.kept.store(kept, std::memory_order_relaxed);
    bool unsupported = a.unsupported.load(std::memory_order_relaxed);
    a.unsupported.store(b.unsupported.load(std::memory_order_relaxed), std::memory_order_relaxed);
    b.unsupported.store(unsupported, std::memory_order_relaxed);
}

void record_directories(MetaBatch& batch, std::size_t end) {
    // No entry a window further on has its place yet.
    end = std::min(end, batch.recorded + batch.capacity);
    for (std::size_t i = batch.recorded; i < end; ++i) {
        const EntryMeta* meta = fetched_meta(batch, i);
        if (meta == nullptr || !meta->found || meta->error != 0 ||
            (meta->attr & attr_directory) == 0) {
            continue;
        }
        known_keep(batch.directory_places, batch.directories, i, meta->size_or_ino, meta->dev,
                   meta->time);
    }
    batch.recorded = std::max(batch.recorded, end);
}

bool known_directory(const MetaBatch& batch, std::size_t at, EntryMeta& out) {
    if (!known_find(batch.directory_places, batch.directories, at, out.size_or_ino, out.dev,
                    out.time)) {
        return false;
    }
    out.attr = attr_directory;
    out.found = true;
    out.error = 0;
    return true;
}

void fetch_entry_meta(MetaBatch& batch, const char* host, std::string& path, EntryMeta& out) {
    struct stat st;
    if (fstatat(batch.dir_fd, host, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        out.found = error != ENOENT;  // else gone since the directory was read
        out.error = static_cast<std::uint8_t>(error > 0 && error < 256 ? error : EIO);
        // What the directory told of it: its kind, by the type before its
        // name; no size, the earliest time, no attributes the stat would give.
        const auto type = static_cast<unsigned char>(host[-1]);
        out.attr = type == DT_DIR ? attr_directory : type == DT_REG ? attr_archive : 0;
        out.size_or_ino = 0;
        out.dev = 0;
        out.time = DosTime{0, (1 << 5) | 1};  // 1 January 1980, 00:00:00
        return;
    }
    out.found = true;
    out.error = 0;
    out.time = pack_dos_time(st.st_mtime);
    out.dev = static_cast<std::uint32_t>(((major(st.st_dev) & 0xFFF) << 20) |
                                         (minor(st.st_dev) & 0xFFFFF));
    const bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir) {
        out.size_or_ino = static_cast<std::uint32_t>(st.st_ino);
    } else if (st.st_size > static_cast<off_t>(0xFFFFFFFFu)) {
        out.size_or_ino = 0xFFFFFFFFu;  // saturated: a wrapped size would lie
    } else {
        out.size_or_ino = static_cast<std::uint32_t>(st.st_size < 0 ? 0 : st.st_size);
    }
    std::uint8_t attr = 0;
    if (is_dir) attr |= attr_directory;
    if (S_ISREG(st.st_mode)) attr |= attr_archive;
    if ((st.st_mode & S_IWUSR) == 0) attr |= attr_read_only;
    // Linux keeps user attributes only on regular files and directories.
    if ((is_dir || S_ISREG(st.st_mode)) && attributes_used.load(std::memory_order_relaxed)) {
        int dos = dos_attributes(batch, host, st, path);
        // The record's attributes replace the defaults; a directory stays
        // one, and what the owner may not write stays read-only.
        if (dos >= 0) {
            attr = static_cast<std::uint8_t>(
                (dos & (attr_archive | attr_system | attr_hidden | attr_read_only)) |
                (attr & (attr_directory | attr_read_only)));
        }
    }
    out.attr = attr;
}
