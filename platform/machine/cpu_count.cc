#include "platform/machine/cpu_count.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int cpus_of_quota(const char* cpu_max) {
    char* end = nullptr;
    const long long quota = std::strtoll(cpu_max, &end, 10);
    if (end == cpu_max || quota <= 0 || *end != ' ') return 0;  // "max ..." or garbage
    const char* period_text = end + 1;
    const long long period = std::strtoll(period_text, &end, 10);
    if (end == period_text || period <= 0 || (*end != 0 && *end != '\n')) return 0;
    const long long cpus = (quota + period - 1) / period;
    return cpus > 4096 ? 4096 : static_cast<int>(cpus);
}

namespace {

/// The quota of the cgroup the process runs in, as cgroup v2 shows it at the
/// root of its own namespace; 0 when none is set or none can be read.
int cgroup_cpus() {
    std::FILE* file = std::fopen("/sys/fs/cgroup/cpu.max", "re");
    if (file == nullptr) return 0;
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    return read ? cpus_of_quota(text) : 0;
}

}  // namespace

int usable_cpus() {
    int cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    const int quota = cgroup_cpus();
    if (quota > 0 && quota < cpus) cpus = quota;
    return cpus > 0 ? cpus : 1;
}
