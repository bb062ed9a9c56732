// How many processors the worker pool is sized for.
#include "platform/machine/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <string>

#include "tests/support/run_program.h"

namespace {

TEST(CpuCount, QuotaTexts) {
    // Each text is a quota and a period, and the count is their quotient rounded up: 150000 over
    // 100000 gives 2, 50000 over 100000 gives 1. The closing newline may be absent.
    const struct {
        const char* cpu_max;
        // 0 means the text sets no bound: "max", a quota or period that is not positive, a missing
        // field, or a third one.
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

}  // namespace
