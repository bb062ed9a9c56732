// The allocator of the core's unit tests: zeroed storage that stays
// reachable until the process ends. The run never frees what it allocates,
// and a test that compiles many mask lists in one process would otherwise
// leave the earlier lists' buffers to the leak checker.
#include <cstdlib>
#include <vector>

#include "core/base/allocate.h"

void* allocate(std::size_t size, const char*) {
    static auto* kept = new std::vector<void*>;  // never destroyed: kept reachable
    void* storage = std::calloc(1, size);
    if (storage != nullptr) kept->push_back(storage);
    return storage;
}
