// The size, date, time and attribute predicates.
#pragma once

#include <cstdint>

#include "core/report/entry.h"

/// Takes one "-<pred><relop>:const" argument into the run state; a later
/// argument of the same kind replaces an earlier one. Ends the program with a
/// message when the argument is not valid.
void parse_predicate(const char* arg);

/// Whether the entry passes all four predicates, tested in the order size,
/// date, time, attributes.
bool passes_predicates(const EntryView& entry);

/// The day ordinal that the date predicate compares: years since 1980 times
/// 365, the days before the month and the day. Every year counts 365 days; a
/// month outside 1 to 12 counts no days before it.
std::int64_t date_value(std::int64_t years_since_1980, std::int64_t month, std::int64_t day);
