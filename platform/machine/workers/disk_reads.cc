/*
 * Takes the count from getrusage, with a failed call or negative value as 0.
 */
#include "platform/machine/workers/disk_reads.h"

#include <sys/resource.h>

std::uint64_t blocks_read() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_inblock < 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_inblock);
}
