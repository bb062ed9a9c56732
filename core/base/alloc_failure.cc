// The core's side of allocation: what a run does when storage runs out.
#include <cstdio>

#include "core/base/allocate.h"
#include "core/base/run_state.h"
#include "platform/platform.h"

void alloc_failure(const char* tag, std::size_t size) {
    clear_search_status();
    if (run.output_format != 'B') {
        std::printf("%%NOLF Internal Error:\n");
        std::printf("%%Malloc returned NULL pointer for %zu bytes @ %s\n", size, tag);
    }
    exit_program(0);
}

FindData* allocate_find_record(const char* tag) {
    auto* record = static_cast<FindData*>(allocate(find_record_size, tag));
    if (record == nullptr) alloc_failure(tag, find_record_size);
    return record;
}

DirNode* allocate_dir_node(const char* tag, std::size_t length) {
    const std::size_t room = node_room(length);
    auto* node = static_cast<DirNode*>(allocate(sizeof(DirNode) + room, tag));
    if (node == nullptr) alloc_failure(tag, dir_node_record_size);
    node->name = reinterpret_cast<char*>(node + 1);
    node->room = static_cast<std::uint16_t>(room);
    return node;
}
