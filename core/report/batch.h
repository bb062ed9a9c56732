// The /B listing: the user's template expanded for each listed entry.
#pragma once

#include "core/report/entry.h"

/// Builds and writes the template's line for the entry.
void expand_batch_template(const EntryView& entry);
