// Host times packed in local time: the conversion that skips the C library
// within an hour must agree with it everywhere, across every change of
// offset, in zones east and west, with offsets of odd minutes, and with
// leap seconds.
#include "platform/machine/metadata/dos_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace {

/// The packed form of t as the C library converts it.
DosTime library_packed(time_t t) {
    struct tm tm = {};
    DosTime packed;
    if (localtime_r(&t, &tm) == nullptr) return packed;
    const int second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    packed.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (second / 2));
    packed.date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) |
                                             ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return packed;
}

void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
    forget_time_zone();
}

struct ZoneTest : ::testing::TestWithParam<const char*> {
    void TearDown() override { use_zone("UTC"); }
};

TEST_P(ZoneTest, AgreesWithTheLibraryAcrossEveryChangeOfOffset) {
    const std::string zone = GetParam();
    if (zone.rfind("right/", 0) == 0 &&
        access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no " << zone << " in /usr/share/zoneinfo";
    }
    use_zone(zone.c_str());
    const time_t year_start = 1609459200;  // 2021-01-01 00:00:00 UTC
    const time_t year_end = year_start + 365 * 86400;
    std::vector<time_t> times;
    // Across the year at an odd step, so that every minute and second of the
    // hour comes up; then every second of the two hours around each change.
    for (time_t t = year_start; t < year_end; t += 1999) times.push_back(t);
    long offset = 0;
    for (time_t hour = year_start; hour < year_end; hour += 3600) {
        struct tm tm = {};
        ASSERT_NE(localtime_r(&hour, &tm), nullptr);
        if (hour != year_start && tm.tm_gmtoff != offset) {
            for (time_t t = hour - 3600; t < hour + 3600; ++t) times.push_back(t);
        }
        offset = tm.tm_gmtoff;
    }
    // Around the leap second at the end of 2016 (the clamped years are the
    // file system tests').
    for (time_t t = 1483228790; t < 1483228830; ++t) times.push_back(t);
    for (time_t t : times) {
        const DosTime want = library_packed(t);
        const DosTime got = pack_dos_time(t);
        ASSERT_EQ(got.time, want.time) << zone << " at " << t;
        ASSERT_EQ(got.date, want.date) << zone << " at " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneTest,
    ::testing::Values("UTC", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                      "AEST-10AEDT,M10.1.0,M4.1.0/3", "<+0545>-5:45",
                      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "right/Europe/Berlin",
                      // The widest offsets the library takes, and
                      // garbage it reads as UTC.
                      "<+2459>-24:59<-2459>24:59,M3.5.0,M10.5.0", "NOT A ZONE", ":/etc/passwd"),
    [](const auto& instance) { return numbered_case_name(instance.index, instance.param); });

TEST(DosTime, AZoneChangedBetweenRunsIsReadAfresh) {
    const time_t t = 749431800;  // 1993-10-01 23:30:00 UTC
    use_zone("UTC");
    EXPECT_EQ(pack_dos_time(t).time, (23 << 11) | (30 << 5));
    use_zone("EST5");
    EXPECT_EQ(pack_dos_time(t).time, (18 << 11) | (30 << 5));
    use_zone("UTC");
}

}  // namespace
