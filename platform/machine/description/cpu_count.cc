#include "platform/machine/description/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/machine/description/machine_config.h"

namespace {

/// A processor count for a quota of quota microseconds a period of period,
/// rounded up; 0 for none.
int cpus_of(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    const long long cpus = quota / period + (quota % period != 0 ? 1 : 0);
    return cpus > 4096 ? 4096 : static_cast<int>(cpus);
}

/// A decimal number alone on its line, or -1 when text is not one.
long long whole_number(const char* text) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || (*end != 0 && *end != '\n')) return -1;
    return value;
}

/// The first line of the small file at path, or an empty text.
std::string first_line(const std::string& path) {
    std::string text = read_small_file(path);
    text.resize(std::min(text.size(), text.find('\n')));
    return text;
}

/// The quota of the one cgroup at dir, in processors; 0 for none; -1 when
/// dir holds no quota file (it is not a cgroup of this hierarchy, or is the
/// root, which has none).
int level_cpus(const std::string& dir, bool v2) {
    if (v2) {
        const std::string max = first_line(dir + "/cpu.max");
        return max.empty() ? -1 : cpus_of_quota(max.c_str());
    }
    const std::string quota = first_line(dir + "/cpu.cfs_quota_us");
    if (quota.empty()) return -1;
    return cpus_of_v1_quota(quota.c_str(), first_line(dir + "/cpu.cfs_period_us").c_str());
}

/// Where the hierarchies are mounted: v2 alone, or beside v1 in the hybrid
/// layout; v1's cpu controller alone or with cpuacct.
const char* const v2_mounts[] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
const char* const v1_mounts[] = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"};

/// The smaller of two processor counts where 0 means no limit.
int smaller(int a, int b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

/// The quota of this process's cgroup, v2 or v1, in processors; 0 when none
/// is set or none can be read.
int cgroup_cpus() {
    const std::string text = read_small_file("/proc/self/cgroup");
    int cpus = 0;
    std::string path;
    if (cgroup_path(text, true, &path)) {
        for (const char* mount : v2_mounts) cpus = smaller(cpus, hierarchy_cpus(mount, path, true));
    }
    if (cgroup_path(text, false, &path)) {
        for (const char* mount : v1_mounts) {
            cpus = smaller(cpus, hierarchy_cpus(mount, path, false));
        }
    }
    return cpus;
}

}  // namespace

int cpus_of_quota(const char* cpu_max) {
    char* end = nullptr;
    const long long quota = std::strtoll(cpu_max, &end, 10);
    if (end == cpu_max || quota <= 0 || *end != ' ') return 0;  // "max ..." or garbage
    return cpus_of(quota, whole_number(end + 1));
}

int cpus_of_v1_quota(const char* quota, const char* period) {
    return cpus_of(whole_number(quota), whole_number(period));
}

bool cgroup_path(std::string_view text, bool v2, std::string* path) {
    // Each line: hierarchy ID, controllers separated by ',', path.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        bool wanted = v2 && id == "0" && controllers.empty();
        for (std::size_t c = 0; !v2 && c <= controllers.size();) {
            std::size_t comma = controllers.find(',', c);
            if (comma == std::string_view::npos) comma = controllers.size();
            wanted = wanted || controllers.substr(c, comma - c) == "cpu";
            c = comma + 1;
        }
        if (!wanted || line.size() == second + 1 || line[second + 1] != '/') continue;
        path->assign(line.substr(second + 1));
        // A cgroup outside the namespace's root shows as a path that leaves
        // it: only the root is known then.
        if ((*path + "/").find("/../") != std::string::npos) path->assign("/");
        return true;
    }
    return false;
}

int hierarchy_cpus(const std::string& mount, std::string path, bool v2) {
    // A quota applies to every cgroup below it: the smallest on the way up
    // to the hierarchy's root holds.
    int cpus = 0;
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const int level = level_cpus(path == "/" ? mount : mount + path, v2);
        if (level > 0) cpus = smaller(cpus, level);
        if (path.size() <= 1) return cpus;
        path.erase(path.rfind('/'));
        if (path.empty()) path = "/";
    }
}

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
