// Storage for the records the run keeps until it ends.
#pragma once

#include <cstddef>

/// Returns size bytes of zeroed storage, or nullptr. tag names the allocation
/// site ("Main3", "Tree1", ...). The programs link the plain heap version;
/// tests link one that can fail on request.
void* allocate(std::size_t size, const char* tag);

/// The stop after an allocation that gave no storage: two "%" lines with the
/// size and the tag (none under /B), then status 0.
[[noreturn]] void alloc_failure(const char* tag, std::size_t size);

struct DirBlock;
struct FindData;

/// The run's one find record, zeroed; when there is no storage, the stop of
/// alloc_failure with tag.
FindData* allocate_find_record(const char* tag);

/// A new zeroed block of a list of subdirectories with room bytes for its
/// entries; when there is no storage, the stop of alloc_failure with tag. The
/// message reports the record size of the systems' directory nodes,
/// dir_node_record_size, whatever room the block has.
DirBlock* allocate_dir_block(const char* tag, std::size_t room);
