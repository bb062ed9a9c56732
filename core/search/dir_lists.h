// The lists of subdirectories the walk records: entries packed in blocks,
// and the blocks of lists whose walk has ended reused by the next lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/run_state.h"

/// The subdirectories one reading of a directory recorded, in the order the
/// system gave them. An entry keeps only the part of its name that differs
/// from the name before it (the number of bytes they share, then the rest):
/// a system gives a directory's names sorted, so neighbours share much, and
/// the walk, which reads a list once and in order, has the name before in
/// its path already.
struct DirList {
    DirBlock* head = nullptr;
    DirBlock* tail = nullptr;
    // Each block of a list is larger than the one before, up to the largest:
    // a chain of nested directories records one small entry a level, a wide
    // directory many.
    std::uint32_t blocks = 0;
    std::size_t last_length = 0;  // of the name recorded last
    char last[name_size];         // read no further than last_length
};

/// The room a block needs for the root entry alone.
inline constexpr std::size_t root_node_room = 8;

/// Makes "\\" the one entry of block, with no attributes, time or date.
DirNode make_root_node(DirBlock* block);

/// Records a subdirectory at the end of list: its name of length bytes (the
/// terminator not counted, less than name_size), attributes, time and date.
/// Storage comes from the blocks of ended lists first; a new block is
/// allocated with the tag "Tree1" for a list's first block, else "Tree2".
void record_subdirectory(DirList& list, const char* name, std::size_t length, std::uint8_t attr,
                         std::uint16_t time, std::uint16_t date);

inline DirNode first_node(const DirList& list) {
    return {list.head, 0};
}
/// Moves entry to the one after it in its list; false after the last. A
/// list is walked once, in order: the block left behind goes to the next
/// lists at once.
bool next_node(DirNode& entry);

/// The bytes the entry's name shares with the name of the entry before it
/// (none for a list's first), and the rest of its name, terminated.
std::size_t node_shared(DirNode entry);
const char* node_rest(DirNode entry);
std::uint8_t node_attr(DirNode entry);
std::uint16_t node_time(DirNode entry);
std::uint16_t node_date(DirNode entry);

/// Gives the list's blocks to the next lists and empties it: once a
/// directory's walk has ended nothing reads its list again, so the blocks in
/// use stay bounded by the depth times the widest directory instead of
/// growing with the tree.
void release_list(DirList& list);
/// Gives the block of entry and those after it in its list to the next
/// lists: the walk of the list ends there.
void release_from(DirNode entry);

/// Forgets the blocks kept for reuse, for a harness that gives back the
/// run's storage and starts the main sequence again in the same process.
void forget_free_blocks();
