// The allocator of the fault-injection programs: the allocation whose tag is
// named by NOLF_TEST_FAIL_ALLOC fails; NOLF_TEST_FAIL_AFTER=N lets the first
// N allocations of that tag succeed.
#include <cstdlib>
#include <cstring>

#include "core/base/allocate.h"

void* allocate(std::size_t size, const char* tag) {
    static int passed = 0;
    const char* fail_tag = std::getenv("NOLF_TEST_FAIL_ALLOC");
    if (fail_tag != nullptr && std::strcmp(fail_tag, tag) == 0) {
        const char* after = std::getenv("NOLF_TEST_FAIL_AFTER");
        if (passed >= (after ? std::atoi(after) : 0)) return nullptr;
        ++passed;
    }
    return std::calloc(1, size);
}
