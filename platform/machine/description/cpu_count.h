// How many processors the program may keep busy: those its affinity mask
// allows, and no more than the CPU quota of its cgroup pays for.
#pragma once

#include <string>
#include <string_view>

/// The processors this process may run on at once, at least 1.
int usable_cpus();

/// The processors a cgroup v2 quota ("cpu.max": "QUOTA PERIOD" or
/// "max PERIOD") pays for, rounded up; 0 for no limit or a text it cannot
/// read.
int cpus_of_quota(const char* cpu_max);

/// The same for a cgroup v1 quota, the texts of cpu.cfs_quota_us ("-1" for
/// none) and cpu.cfs_period_us.
int cpus_of_v1_quota(const char* quota, const char* period);

/// The path of this process's cgroup as /proc/self/cgroup (its text) names
/// it: in the v2 hierarchy (the line "0::PATH"), or with v1 in the hierarchy
/// of the cpu controller. False when the text names none.
bool cgroup_path(std::string_view proc_self_cgroup, bool v2, std::string* path);

/// The smallest quota of the cgroup at path in the hierarchy mounted at
/// mount and of every cgroup above it, in processors; 0 when none is set.
/// Levels that are not there (the mount may hold only the process's own
/// cgroup and those below) are passed over.
int hierarchy_cpus(const std::string& mount, std::string path, bool v2);
