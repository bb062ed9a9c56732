/*
 * Packs a host time into DOS date and time words, clamped to 1980 through 2107.
 */
#include "platform/machine/dos_time.h"

#include <climits>

DosTime pack_dos_time(time_t t) {
    DosTime packed;
    struct tm tm = {};
    bool known = localtime_r(&t, &tm) != nullptr;
    // If localtime_r fails, the sign of t picks the clamp: negative gives the earliest time,
    // otherwise the latest.
    int year = known ? tm.tm_year + 1900 : (t < 0 ? 0 : INT_MAX);
    if (year < 1980) {
        packed.time = 0;
        packed.date = (1 << 5) | 1;
    } else if (year > 2107) {
        packed.time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        packed.date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    } else {
        int second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second
        packed.time =
            static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (second / 2));
        // 15 March 2024 gives (44 << 9) | (3 << 5) | 15 = 22639.
        packed.date =
            static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    }
    return packed;
}
