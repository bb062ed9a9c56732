// The per-entry step of the search: select, count, list, page and total.
#pragma once

#include <string_view>

#include "core/report/entry.h"

/// Whether the first-n limit was reached with an entry: from then on the
/// drive's walk hands over no further files and descends no further.
enum class FirstN { not_reached, reached };

/// Judges the entry, which lies in the directory path ("C:\\", "C:\\S\\A"), a
/// text that ends with a terminator: its length is known to the walk, which
/// keeps the path of a deep directory in one text far longer than its names.
FirstN consider_file(const FoundEntry& found, std::string_view path);

/// Writes attr's mode string ("ADVSHR", blanks for clear bits) into text,
/// which has room for 7 characters.
void build_mode_string(unsigned attr, char* text);
