// How many processors the worker pool is sized for.
#include "platform/machine/description/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/machine/workers/worker_pool.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace {

TEST(CpuCount, QuotaTexts) {
    const struct {
        const char* cpu_max;
        int cpus;
    } cases[] = {
        {"max 100000\n", 0},    {"200000 100000\n", 2},
        {"150000 100000\n", 2}, {"50000 100000\n", 1},
        {"100000 100000", 1},   {"0 100000\n", 0},
        {"-1 100000\n", 0},     {"100000 0\n", 0},
        {"junk\n", 0},          {"", 0},
        {"100000\n", 0},        {"100000 100000 7\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(cpus_of_quota(c.cpu_max), c.cpus) << c.cpu_max;
    const struct {
        const char* quota;
        const char* period;
        int cpus;
    } v1_cases[] = {
        {"-1\n", "100000\n", 0},     {"200000\n", "100000\n", 2}, {"250000", "100000", 3},
        {"1000\n", "100000\n", 1},   {"200000\n", "0\n", 0},      {"200000\n", "", 0},
        {"200000 7\n", "100000", 0}, {"max\n", "100000\n", 0},
    };
    for (const auto& c : v1_cases)
        EXPECT_EQ(cpus_of_v1_quota(c.quota, c.period), c.cpus) << c.quota << " " << c.period;
}

TEST(CpuCount, TheProcessesCgroupAsProcNamesIt) {
    const struct {
        const char* text;
        const char* v2;  // nullptr: none named
        const char* v1;
    } cases[] = {
        {"0::/user.slice/session-2.scope\n", "/user.slice/session-2.scope", nullptr},
        {"0::/\n", "/", nullptr},
        // The hybrid layout: the cpu controller in a v1 hierarchy of its own
        // or with cpuacct, beside the v2 one.
        {"12:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/docker/abc\n", "/docker/abc",
         "/docker/abc"},
        {"9:name=systemd:/\n3:cpuset:/\n1:cpu:/batch\n0::/\n", "/", "/batch"},
        // Controllers whose names only begin like it are others.
        {"2:cpuacct:/a\n3:cpuset:/b\n", nullptr, nullptr},
        // Outside the namespace's root: only the root is known.
        {"0::/../../elsewhere\n", "/", nullptr},
        {"", nullptr, nullptr},
        {"garbage\n0:/nowhere\n", nullptr, nullptr},
        {"0::\n1:cpu:relative\n", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        for (bool v2 : {true, false}) {
            std::string path = "unset";
            const char* wanted = v2 ? c.v2 : c.v1;
            EXPECT_EQ(cgroup_path(c.text, v2, &path), wanted != nullptr) << c.text;
            if (wanted != nullptr) {
                EXPECT_EQ(path, wanted) << c.text;
            }
        }
    }
}

// A quota of the cgroup or of any cgroup above it applies: the smallest on
// the way up holds. Levels that the mount does not hold are passed over.
TEST(CpuCount, TheSmallestQuotaOnTheWayUpHolds) {
    TempDir tmp;
    build_tree(tmp.path, {{"v2/a/b/c/"}, {"v2/free/"}, {"v1/a/b/"}});
    write_file(tmp.path + "/v2/cpu.max", "max 100000\n");
    write_file(tmp.path + "/v2/a/cpu.max", "300000 100000\n");
    write_file(tmp.path + "/v2/a/b/cpu.max", "max 100000\n");
    write_file(tmp.path + "/v2/a/b/c/cpu.max", "800000 100000\n");
    write_file(tmp.path + "/v2/free/cpu.max", "max 100000\n");
    write_file(tmp.path + "/v1/cpu.cfs_quota_us", "-1\n");
    write_file(tmp.path + "/v1/cpu.cfs_period_us", "100000\n");
    write_file(tmp.path + "/v1/a/cpu.cfs_quota_us", "150000\n");
    write_file(tmp.path + "/v1/a/cpu.cfs_period_us", "100000\n");
    write_file(tmp.path + "/v1/a/b/cpu.cfs_quota_us", "100000\n");
    write_file(tmp.path + "/v1/a/b/cpu.cfs_period_us", "100000\n");
    const struct {
        const char* mount;
        const char* path;
        bool v2;
        int cpus;
    } cases[] = {{"v2", "/a/b/c", true, 3},
                 {"v2", "/a/b", true, 3},
                 {"v2", "/free", true, 0},
                 {"v2", "/", true, 0},
                 {"v2", "/a/b/c/", true, 3},
                 // The container's own cgroup mounted as the root of its view.
                 {"v2/a/b/c", "/docker/abc", true, 8},
                 {"v1", "/a", false, 2},
                 {"v1", "/a/b", false, 1},
                 {"v1", "/a/gone", false, 2},
                 {"v1", "/", false, 0},
                 {"missing", "/a", true, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(hierarchy_cpus(tmp.path + "/" + c.mount, c.path, c.v2), c.cpus)
            << c.mount << " " << c.path;
    }
}

// A process that may run on fewer processors than the machine has (taskset,
// a container's cpuset) counts only those.
TEST(CpuCount, AffinityMaskBoundsTheCount) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = -1, second = -1;
    // The processors come from the mask the test itself was given, as processor 0 need not be in
    // it.
    for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu) {
        if (!CPU_ISSET(static_cast<std::size_t>(cpu), &allowed)) continue;
        (first < 0 ? first : second) = cpu;
    }
    ASSERT_GE(first, 0);
    for (int wanted : {1, 2}) {
        if (wanted == 2 && second < 0) GTEST_SKIP() << "one processor only";
        RunResult r = run_captured([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(static_cast<std::size_t>(first), &set);
            if (wanted == 2) CPU_SET(static_cast<std::size_t>(second), &set);
            // Leaving before the printf keeps the output empty, so a refused mask fails the
            // comparison below instead of passing as a count.
            if (sched_setaffinity(0, sizeof set, &set) != 0) std::_Exit(3);
            std::printf("%d", usable_cpus());
        });
        EXPECT_EQ(r.out, std::to_string(wanted));
    }
}

/// A cgroup made for a test below the cpu controller's hierarchy at mount,
/// removed with the one below it at the end.
struct TestCgroup {
    std::string dir, inner;
    bool made = false;
    TestCgroup(const std::string& mount, const std::string& quota_file, const std::string& quota) {
        dir = mount + "/nolf-test-" + std::to_string(getpid());
        inner = dir + "/inner";
        made = mkdir(dir.c_str(), 0755) == 0 && mkdir(inner.c_str(), 0755) == 0 &&
               write_to(dir + "/" + quota_file, quota);
    }
    ~TestCgroup() {
        rmdir(inner.c_str());
        rmdir(dir.c_str());
    }
    static bool write_to(const std::string& path, const std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "we");
        if (file == nullptr) return false;
        const bool written = std::fputs(text.c_str(), file) >= 0;
        return std::fclose(file) == 0 && written;
    }
};

// In a cgroup whose quota pays for two processors, or in one below it, the
// pool has two threads (where the process may run on two or more).
TEST(CpuCount, ARealQuotaSizesThePool) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "fewer than three processors: no quota shows";
    struct stat st;
    std::string mount, quota_file, quota;
    if (stat("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", &st) == 0) {
        mount = "/sys/fs/cgroup/cpu";
        quota_file = "cpu.cfs_quota_us";
        quota = "200000";
    } else if (stat("/sys/fs/cgroup/cgroup.subtree_control", &st) == 0) {
        mount = "/sys/fs/cgroup";
        quota_file = "cpu.max";
        quota = "200000 100000";
    } else {
        GTEST_SKIP() << "no cgroup hierarchy with the cpu controller is mounted here";
    }
    TestCgroup group(mount, quota_file, quota);
    if (!group.made) {
        GTEST_SKIP() << "cannot make a cgroup with a CPU quota below " << mount
                     << " (not root, read-only, or the cpu controller is not enabled there)";
    }
    for (const std::string& dir : {group.dir, group.inner}) {
        RunResult r = run_captured([&] {
            if (!TestCgroup::write_to(dir + "/cgroup.procs", std::to_string(getpid()))) {
                std::printf("cannot join");
                return;
            }
            std::printf("%d %d", usable_cpus(), meta_pool_size());
        });
        if (r.out == "cannot join") GTEST_SKIP() << "cannot move a process into " << dir;
        EXPECT_EQ(r.out, "2 2") << dir;
    }
}

}  // namespace
