// How many processors the program may keep busy: those its affinity mask
// allows, and no more than a cgroup's CPU quota pays for.
#pragma once

/// The processors this process may run on at once, at least 1.
int usable_cpus();

/// The processors a cgroup v2 quota ("cpu.max": "QUOTA PERIOD" or
/// "max PERIOD") pays for, rounded up; 0 for no limit or a text it cannot
/// read.
int cpus_of_quota(const char* cpu_max);
