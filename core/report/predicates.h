// The size, date, time and attribute predicates.
#pragma once

#include "core/report/entry.h"

/// Takes one "-<pred><relop>:const" argument into the run state; ends the
/// program with a message when it is not valid.
void parse_predicate(const char* arg);

/// Whether the entry passes all four predicates.
bool passes_predicates(const EntryView& entry);
