// The /B listing: the user's template expanded for each listed entry.
#pragma once

#include "core/report/entry.h"

/// Builds the entry's line from the run's template and writes it. Every line
/// but the run's first starts with a line break and none ends with one, so
/// the output ends exactly where the last expansion does.
void expand_batch_template(const EntryView& entry);
