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
#include "platform/machine/metadata/known_directories.h"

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

/// Entries whose metadata a batch holds at once at most: the fetching runs
/// that far ahead of the search, and no further. A power of two.
inline constexpr std::size_t meta_window = 16384;

/// What a place of the window says of entry i (MetaBatch::ready): below
/// fetched_tag(i), not fetched yet (nobody has, or the place holds an earlier
/// entry); given_back_tag(i): a worker claimed it and could not fetch it.
inline std::uint32_t fetched_tag(std::size_t i) {
    return static_cast<std::uint32_t>(i + 1) << 1;
}
inline std::uint32_t given_back_tag(std::size_t i) {
    return fetched_tag(i) | 1u;
}

/// One directory's entries, in the order the search hands them out. The
/// search owns it; while a batch runs, workers claim entries (next) no
/// further than the window past the first the search still needs (kept),
/// write meta[i & (meta_window - 1)] and then set its ready tag, and read
/// nothing else that the search changes.
struct MetaBatch {
    int dir_fd = -1;
    dev_t dir_dev = 0;
    const char* host_names = nullptr;      // the host names, NUL-terminated
    const std::uint32_t* order = nullptr;  // their offsets in hand-out order
    std::size_t count = 0;
    AttrSource source = AttrSource::samba;  // where its file system keeps DOS attributes

    std::unique_ptr<EntryMeta[]> meta;  // the window's places
    std::unique_ptr<std::atomic<std::uint32_t>[]> ready;
    std::size_t capacity = 0;              // places, at most meta_window
    std::atomic<bool> unsupported{false};  // a look-up found no user attributes at all
    /// The first entry nobody has claimed: apart from what the search
    /// writes, which every claim reads.
    alignas(64) std::atomic<std::size_t> next{0};
    alignas(64) std::atomic<std::uint32_t> kept{0};  // the first entry the search still needs
    std::atomic<int> room_sleepers{0};               // workers asleep until kept moves on
    std::atomic<std::uint32_t> wake_kept{0};         // how far, for the last of them
    std::atomic<std::uint32_t> room_turn{0};         // changed by each waker, slept on
    /// Search only: the entries below it were looked at for directories.
    std::size_t recorded = 0;
    /// Search only: the subdirectories found below recorded, and where
    /// each lies in the listing.
    std::vector<KnownDirectory> directories;
    KnownPlaces directory_places;
};

/// The place of entry i in the window.
inline std::size_t meta_place(std::size_t i) {
    return i & (meta_window - 1);
}

/// The metadata of entry i if its place holds it fetched, else null.
inline const EntryMeta* fetched_meta(const MetaBatch& batch, std::size_t i) {
    const std::size_t place = meta_place(i);
    if (i >= batch.count || place >= batch.capacity ||
        batch.ready[place].load(std::memory_order_acquire) != fetched_tag(i)) {
        return nullptr;
    }
    return &batch.meta[place];
}

/// The metadata the search found for the subdirectory at place at of the
/// listing, into out: false when it found none (not fetched, not a
/// directory, gone, or not stat'ed).
bool known_directory(const MetaBatch& batch, std::size_t at, EntryMeta& out);

/// Keeps the subdirectories among the entries from recorded up to end,
/// each fetched, for known_directory; by the search, before their places
/// may be written again.
void record_directories(MetaBatch& batch, std::size_t end);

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
