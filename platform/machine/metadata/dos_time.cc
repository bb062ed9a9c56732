#include "platform/machine/metadata/dos_time.h"

#include <atomic>
#include <climits>

#include "platform/machine/thread_tables.h"

namespace {

constexpr time_t seconds_per_hour = 3600;
/// Beyond this (the year 2200) a time is packed as the latest anyway, and an
/// hour's arithmetic could overflow: such times ask the C library.
constexpr time_t last_cached_time = 7258118400;

/// Bumped when the time zone may have changed: every thread's hour is then
/// asked again.
std::atomic<std::uint64_t> zone_generation{1};

/// The calendar of a count of days since 1970-01-01 (proleptic Gregorian).
void civil_from_days(std::int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const std::int64_t day_of_year =
        of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

/// The broken-down time of a count of local seconds since the epoch.
void break_down(time_t local, struct tm& tm) {
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    civil_from_days(days, year, month, day);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = static_cast<int>(rest / 3600);
    tm.tm_min = static_cast<int>(rest / 60 % 60);
    tm.tm_sec = static_cast<int>(rest % 60);
}

bool same_moment(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

/// t in local time. The C library converts under one lock for the whole
/// process, which every thread stating entries would queue behind: a thread
/// keeps the zone's offset over the hours it last converted, each checked at
/// both ends, and converts within them by arithmetic alone. An hour
/// whose ends disagree (a change of offset, a leap second) asks the library
/// for each time.
bool local_time(time_t t, struct tm& tm) {
    if (t < 0 || t > last_cached_time) return localtime_r(&t, &tm) != nullptr;
    const std::uint64_t generation = zone_generation.load(std::memory_order_relaxed);
    const time_t start = t - t % seconds_per_hour;
    ZoneHour& cached =
        thread_tables()
            .zone_hours[static_cast<std::size_t>(start / seconds_per_hour) % zone_hours_kept];
    if (cached.generation != generation || cached.start != start) {
        cached.generation = generation;
        cached.start = start;
        cached.usable = false;
        struct tm first = {};
        struct tm last = {};
        const time_t end = start + seconds_per_hour - 1;
        if (localtime_r(&start, &first) == nullptr || localtime_r(&end, &last) == nullptr) {
            return localtime_r(&t, &tm) != nullptr;
        }
        struct tm check = {};
        break_down(start + first.tm_gmtoff, check);
        if (first.tm_gmtoff == last.tm_gmtoff && same_moment(check, first)) {
            break_down(end + last.tm_gmtoff, check);
            if (same_moment(check, last)) {
                cached.usable = true;
                cached.offset = first.tm_gmtoff;
            }
        }
    }
    if (!cached.usable) return localtime_r(&t, &tm) != nullptr;
    break_down(t + cached.offset, tm);
    return true;
}

}  // namespace

void forget_time_zone() {
    zone_generation.fetch_add(1, std::memory_order_relaxed);
}

DosTime pack_dos_time(time_t t) {
    DosTime packed;
    struct tm tm = {};
    bool known = local_time(t, tm);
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
        packed.date =
            static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    }
    return packed;
}
