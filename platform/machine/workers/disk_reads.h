// What tells the pool that the cache is cold: the blocks the process has
// read from a disk so far. Alone in its file (disk_reads.cc), so that the
// fault-injection programs can put a count of their own in its place.
#pragma once

#include <cstdint>

/// The blocks the process has read from a disk, as the kernel counts them;
/// 0 when it does not tell.
std::uint64_t blocks_read();
