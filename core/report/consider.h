// The per-entry step of the search: select, count, list, page and total.
#pragma once

#include "core/report/entry.h"

/// Whether the first-n limit was reached with an entry: from then on the
/// drive's walk hands over no further files and descends no further.
enum class FirstN { not_reached, reached };

/// Judges the entry, which lies in the directory path ("C:\\", "C:\\S\\A").
FirstN consider_file(const FoundEntry& found, const char* path);

/// Writes attr's mode string ("ADVSHR", blanks for clear bits) into text,
/// which has room for 7 characters.
void build_mode_string(unsigned attr, char* text);
