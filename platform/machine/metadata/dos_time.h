// Host times as both systems keep them.
#pragma once

#include <cstdint>
#include <ctime>

/// A time as both systems keep it: hour, minute and seconds/2 in time, years
/// since 1980, month and day in date.
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

/// The host time t in local time, packed; before 1980 the earliest time the
/// systems can keep, after 2107 the latest.
DosTime pack_dos_time(time_t t);

/// Makes pack_dos_time read the time zone (TZ) afresh: for a run whose zone
/// may differ from the last one's.
void forget_time_zone();
