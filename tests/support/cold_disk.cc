// The blocks read from a disk in the fault-injection programs: none as the
// program starts, then NOLF_TEST_BLOCKS_READ where it is set to a number, so
// that a test can make a run on a warm cache take the pool of a cold one.
#include <atomic>
#include <cstdlib>

#include "platform/machine/workers/disk_reads.h"

std::uint64_t blocks_read() {
    static std::atomic<bool> started{false};
    if (!started.exchange(true)) return 0;
    const char* text = std::getenv("NOLF_TEST_BLOCKS_READ");
    if (text == nullptr) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end != text && *end == 0 ? value : 0;
}
