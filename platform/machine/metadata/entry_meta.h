// The metadata of a directory's entries (type, size, time, attributes): one
// stat and one attribute look-up each, kept in a batch for the directory,
// which the pool's workers (workers/worker_pool.h) fill while the search hands out
// the entries in order. Only the model includes this header.
#pragma once

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/attributes.h"
#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/metadata/dos_time.h"

/// What one stat and one attribute look-up found for an entry, kept small:
/// a directory of many entries holds one for each.
struct EntryMeta {
    /// A file's size, saturated at 32 bits; of a directory, which shows no
    /// size, the low 32 bits of its inode number (entry_size, entry_dir_ino).
    std::uint32_t size_or_ino = 0;
    std::uint32_t dev = 0;  // the device, as the kernel numbers it (see entry_dev)
    DosTime time;
    std::uint8_t attr = 0;  // ADVSHR bits, the DOS attributes applied
    bool found = false;     // false: the entry was gone when it was looked up
    /// The errno of a stat that failed otherwise (0 when none did): the entry
    /// is shown with what its directory told, its name and kind.
    std::uint8_t error = 0;
};

/// The device of the entry. The kernel numbers devices in 32 bits (12 for
/// the major number, 20 for the minor one), so the packed form loses nothing.
inline dev_t entry_dev(const EntryMeta& meta) {
    return makedev(meta.dev >> 20, meta.dev & 0xFFFFF);
}

/// The size the entry shows: 0 for a directory.
inline std::uint32_t entry_size(const EntryMeta& meta) {
    return (meta.attr & attr_directory) != 0 ? 0 : meta.size_or_ino;
}

/// Of a directory, the low 32 bits of its inode number: with its device,
/// what tells it from a directory put in its place.
inline std::uint32_t entry_dir_ino(const EntryMeta& meta) {
    return meta.size_or_ino;
}

/// The states of an entry's metadata in a batch (MetaBatch::ready).
inline constexpr int entry_pending = 0;     // nobody has fetched it yet
inline constexpr int entry_fetched = 1;     // meta[i] holds it
inline constexpr int entry_given_back = 2;  // a worker claimed it and could not fetch it

/// One directory's entries, in the order the search hands them out. The
/// search owns it; while a batch runs, workers write meta[i] and then set
/// ready[i], and read nothing else that the search changes.
struct MetaBatch {
    int dir_fd = -1;
    dev_t dir_dev = 0;
    const char* host_names = nullptr;    // the host names, NUL-terminated
    const std::size_t* order = nullptr;  // their offsets in hand-out order
    std::size_t count = 0;
    AttrSource source = AttrSource::samba;  // where its file system keeps DOS attributes

    std::unique_ptr<EntryMeta[]> meta;
    std::unique_ptr<std::atomic<int>[]> ready;
    std::size_t capacity = 0;
    std::atomic<std::size_t> next{0};      // the first entry nobody has claimed
    std::atomic<bool> unsupported{false};  // a look-up found no user attributes at all
};

/// Makes room for count entries and marks them all not yet fetched.
void meta_reset(MetaBatch& batch, std::size_t count);

/// Marks the entries from first on as not yet fetched, for a batch that is
/// not running.
void meta_restart(MetaBatch& batch, std::size_t first);

/// Whether fetch_entry_meta reads the DOS attributes that file systems keep
/// apart from the host metadata (machine_use_attributes): changed only while
/// no worker fetches.
void meta_use_attributes(bool used);
bool meta_uses_attributes();

/// Fetches one entry of dir_fd, never through a link. path is a buffer for
/// the attribute look-up.
void fetch_entry_meta(MetaBatch& batch, const char* host, std::string& path, EntryMeta& out);

/// Exchanges what two batches hold (entries, flags, counts); neither may be
/// running.
void meta_swap(MetaBatch& a, MetaBatch& b);
