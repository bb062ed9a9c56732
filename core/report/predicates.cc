#include "core/report/predicates.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/base/ascii.h"
#include "core/base/run_state.h"
#include "core/report/masks.h"
#include "platform/platform.h"

namespace {

constexpr std::int64_t days_before_month[12] = {0,   31,  59,  90,  120, 151,
                                                181, 212, 243, 273, 304, 334};

enum class Fault { search_option, relational_operator, option_syntax };

// Every predicate error shows the whole argument and ends the run.
[[noreturn]] void invalid(Fault fault, const char* arg) {
    switch (fault) {
        case Fault::search_option:
            std::printf("%%Invalid search option: %s\n", arg);
            break;
        case Fault::relational_operator:
            std::printf("%%Invalid relational operator: %s\n", arg);
            break;
        case Fault::option_syntax:
            std::printf("%%Invalid option syntax: %s\n", arg);
            break;
    }
    exit_program(0);
}

// The day ordinal that the date predicate compares. Every year counts 365
// days, so 29 February and 1 March are the same day; a month outside 1 to 12
// (the label entry has month 0) counts no days before it.
std::int64_t date_value(std::int64_t years_since_1980, std::int64_t month, std::int64_t day) {
    std::int64_t before = month >= 1 && month <= 12 ? days_before_month[month - 1] : 0;
    return years_since_1980 * 365 + before + day;
}

// One decimal number as the C library's scanning reads it: white space, an
// optional sign, digits. The magnitude saturates far above 32 bits, so that a
// long run of digits is seen as too large instead of wrapping.
struct Number {
    bool found = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
    const char* end = nullptr;
};

Number scan_number(const char* text) {
    constexpr std::uint64_t ceiling = std::uint64_t{1} << 40;
    Number n;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    if (*text == '+' || *text == '-') n.negative = *text++ == '-';
    if (!is_ascii_digit(*text)) return n;
    n.found = true;
    for (; is_ascii_digit(*text); ++text) {
        n.magnitude = n.magnitude * 10 + static_cast<std::uint64_t>(*text - '0');
        if (n.magnitude > ceiling) n.magnitude = ceiling;
    }
    n.end = text;
    return n;
}

// An unsigned constant. A '-' or a value beyond 32 bits is refused rather
// than wrapped: -SL:-1 would otherwise quietly mean "below 4294967295".
// Moves text past the number.
bool scan_unsigned(const char*& text, std::uint32_t& value) {
    Number n = scan_number(text);
    if (!n.found || n.negative || n.magnitude > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    value = static_cast<std::uint32_t>(n.magnitude);
    text = n.end;
    return true;
}

// The optional signed offset after T or N: 0 when no number follows. False
// when the number does not fit 32 bits.
bool scan_offset(const char* text, std::int64_t& offset) {
    Number n = scan_number(text);
    offset = 0;
    if (!n.found) return true;
    if (n.magnitude > (n.negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1)) {
        return false;
    }
    offset = n.negative ? -static_cast<std::int64_t>(n.magnitude)
                        : static_cast<std::int64_t>(n.magnitude);
    return true;
}

bool fits_32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// A year of 100 or more is a full year; a smaller one has two digits and
// counts from 1900, so 05 is 1905, before the first date a file can carry.
std::int64_t years_since_1980(std::int64_t year) {
    return year >= 100 ? year - 1980 : year - 80;
}

bool size_constant(const char* text, std::uint32_t& value) {
    return scan_unsigned(text, value);
}

// T (today, with an optional day offset) or month-day-year.
bool date_constant(const char* text, std::int32_t& value) {
    std::int64_t days = 0;
    if (upper_ascii(*text) == 'T') {
        std::uint16_t year = 0, month = 0, day = 0;
        get_today(&year, &month, &day);
        std::int64_t offset = 0;
        if (!scan_offset(text + 1, offset)) return false;
        days = date_value(years_since_1980(year), month, day) + offset;
    } else {
        std::uint32_t month = 0, day = 0, year = 0;
        if (!scan_unsigned(text, month) || *text++ != '-' || !scan_unsigned(text, day) ||
            *text++ != '-' || !scan_unsigned(text, year)) {
            return false;
        }
        if (month < 1 || month > 12) return false;
        days = date_value(years_since_1980(year), month, day);
    }
    if (!fits_32(days)) return false;
    value = static_cast<std::int32_t>(days);
    return true;
}

// N (now, with an optional minute offset) or hour:minute. Neither the offset
// nor an hour beyond 23 is folded into a day.
bool time_constant(const char* text, std::int32_t& value) {
    std::int64_t minutes = 0;
    if (upper_ascii(*text) == 'N') {
        std::uint16_t hour = 0, minute = 0;
        get_now(&hour, &minute);
        std::int64_t offset = 0;
        if (!scan_offset(text + 1, offset)) return false;
        minutes = std::int64_t{hour} * 60 + minute + offset;
    } else {
        std::uint32_t hour = 0, minute = 0;
        if (!scan_unsigned(text, hour) || *text++ != ':' || !scan_unsigned(text, minute)) {
            return false;
        }
        minutes = std::int64_t{hour} * 60 + minute;
    }
    if (!fits_32(minutes)) return false;
    value = static_cast<std::int32_t>(minutes);
    return true;
}

// Converts the constant (and for B the one after the first ',') and stores
// the predicate; the upper bound of an earlier B stays when this is no B.
template <typename T>
void take_constants(const char* arg, char relop, const char* comma,
                    bool (*convert)(const char*, T&), char& stored_relop, T& low, T& high) {
    T first{};
    T second = high;
    if (!convert(arg + 4, first) || (relop == 'B' && !convert(comma + 1, second))) {
        invalid(Fault::option_syntax, arg);
    }
    stored_relop = relop;
    low = first;
    high = second;
}

// The attribute letters, upper-cased as they are checked; the message shows
// them so up to the one at fault.
void take_mode(const char* arg, char relop) {
    std::string shown(arg);
    for (std::size_t i = 4; i < shown.size(); ++i) {
        shown[i] = upper_ascii(shown[i]);
        if (std::strchr(mode_letters, shown[i]) == nullptr)
            invalid(Fault::option_syntax, shown.c_str());
    }
    run.mode_relop = relop;
    if (shown.size() > 4) run.mode_arg.assign(shown, 4);
}

// The size, date and time test. Plain comparisons: B takes the two bounds in
// either order and includes both.
bool passes(char relop, std::int64_t value, std::int64_t low, std::int64_t high) {
    switch (relop) {
        case 'G':
            return value > low;
        case 'L':
            return value < low;
        case 'E':
            return value == low;
        case 'N':
            return value != low;
        case 'B':
            return (value >= low || value >= high) && (value <= low || value <= high);
        default:  // I, X and A test nothing here
            return true;
    }
}

// E: every given letter is set (others may be set too); N: not all of them;
// I: at least one; X: none. A letter given twice counts twice.
bool passes_mode(const EntryView& entry) {
    std::size_t set = 0;
    for (char letter : run.mode_arg) {
        if (std::memchr(entry.mode_string, letter, 6) != nullptr) ++set;
    }
    switch (run.mode_relop) {
        case 'E':
            return set == run.mode_arg.size();
        case 'N':
            return set != run.mode_arg.size();
        case 'I':
            return set > 0;
        case 'X':
            return set == 0;
        default:  // G, L and A test nothing here
            return true;
    }
}

}  // namespace

void parse_predicate(const char* arg) {
    const char kind = arg[0] == '\0' ? '\0' : upper_ascii(arg[1]);
    if (kind == '\0' || std::strchr("SDTM", kind) == nullptr) invalid(Fault::search_option, arg);
    const char relop = upper_ascii(arg[2]);
    std::size_t comma_at = 0;
    const char* comma = find_token(arg, ",", &comma_at) != 0 ? arg + comma_at : nullptr;
    if (relop == 'B' && comma == nullptr) invalid(Fault::option_syntax, arg);
    if (relop == '\0' || std::strchr("BEGILNX", relop) == nullptr) {
        invalid(Fault::relational_operator, arg);
    }
    if (arg[3] != ':') invalid(Fault::option_syntax, arg);
    switch (kind) {
        case 'S':
            take_constants(arg, relop, comma, size_constant, run.size_relop, run.size_low,
                           run.size_high);
            break;
        case 'D':
            take_constants(arg, relop, comma, date_constant, run.date_relop, run.date_low,
                           run.date_high);
            break;
        case 'T':
            take_constants(arg, relop, comma, time_constant, run.time_relop, run.time_low,
                           run.time_high);
            break;
        default:
            take_mode(arg, relop);
            break;
    }
}

bool passes_predicates(const EntryView& entry) {
    return passes(run.size_relop, entry.size, run.size_low, run.size_high) &&
           passes(run.date_relop, date_value(entry.year, entry.month, entry.day), run.date_low,
                  run.date_high) &&
           passes(run.time_relop, entry.hour * 60 + entry.minute, run.time_low, run.time_high) &&
           passes_mode(entry);
}
