// The core's side of allocation: what a run does when storage runs out.
#include <cstdio>

#include "core/base/allocate.h"
#include "core/base/run_state.h"
#include "platform/platform.h"

void alloc_failure(const char* tag, std::size_t size) {
    // Comes before the message, as consider_file also clears the status before it prints.
    clear_search_status();
    if (run.output_format != 'B') {
        std::printf("%%NOLF Internal Error:\n");
        std::printf("%%Malloc returned NULL pointer for %zu bytes @ %s\n", size, tag);
    }
    exit_program(0);
}

FindData* allocate_find_record(const char* tag) {
    auto* record = static_cast<FindData*>(allocate(find_record_size, tag));
    // alloc_failure never returns, so callers get a non-null record and need no check.
    if (record == nullptr) alloc_failure(tag, find_record_size);
    return record;
}

DirBlock* allocate_dir_block(const char* tag, std::size_t room) {
    // Header and entries share one allocation: with 8-byte pointers, room 4096 asks for 16 + 4096
    // bytes.
    auto* block = static_cast<DirBlock*>(allocate(sizeof(DirBlock) + room, tag));
    if (block == nullptr) alloc_failure(tag, dir_node_record_size);
    // The storage comes zeroed, so next and used already describe an empty last block; room must
    // fit in 32 bits.
    block->room = static_cast<std::uint32_t>(room);
    return block;
}
