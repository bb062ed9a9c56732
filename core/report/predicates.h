// The size, date, time and attribute predicates.
#pragma once

#include "core/report/entry.h"

/// Takes one "-<pred><relop>:const" argument into the run state; a later
/// argument of the same kind replaces an earlier one. Ends the program with a
/// message when the argument is not valid.
void parse_predicate(const char* arg);

/// Whether the entry passes all four predicates, tested in the order size,
/// date, time, attributes.
bool passes_predicates(const EntryView& entry);
