// The later parts of a wide directory, each read on a thread of its own while
// the search reads the first: ext4 gives an indexed directory's entries in the
// order of their names' hashes, and a descriptor of its own reads from any
// hash on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

/// The size of the blocks of records a part reads.
inline constexpr std::size_t part_block_size = 16384;

struct DirPart;
/// Ends a part's reading (its thread stops after the call it is in) and
/// gives back its descriptor.
struct DirPartEnd {
    void operator()(DirPart* part) const;
};
using DirPartReader = std::unique_ptr<DirPart, DirPartEnd>;

/// Most parts read beside the caller's own reading.
inline constexpr int max_dir_parts = 3;

/// Starts the reading of the directory open as fd in parts (at most
/// readers - 1, and max_dir_parts) of the hash positions after its first
/// block, each on a descriptor and a thread of its own, into parts in the
/// order of their positions; the caller's own reading stops at split, where
/// the first part starts. The caller has read the directory's first block
/// (records, n bytes). Returns how many started: none, and split is left as
/// it was, where the directory gives no hash positions, is not wide, could
/// hold more than limit names (which names a cut listing keeps stays as one
/// reading keeps them), or a call is refused: the caller then reads it all.
int start_dir_parts(int fd, const char* records, ssize_t n, std::size_t limit, int readers,
                    DirPartReader* parts, std::uint64_t& split);

/// The next block of records the part has read, waiting for it where
/// wait; false where none is there yet (not wait) or the part has ended. A
/// block stays as it is until the next call.
bool next_part_block(DirPart& part, bool wait, const char*& records, ssize_t& n);

/// Whether the part has ended and handed out all it read.
bool part_done(DirPart& part);

/// Whether the part ended for an error of its reading, not at its end: its
/// entries from the last one handed out on (or from its start) to its end
/// are then the caller's to read.
bool part_failed(DirPart& part);

/// Where the part starts, and where the next starts (UINT64_MAX: the
/// directory's end).
std::uint64_t part_start(const DirPart& part);
std::uint64_t part_end(const DirPart& part);
