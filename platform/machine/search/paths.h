// Drive paths resolved to the levels of the search: the search text parsed
// into components, each component resolved below its parent, through the
// parent's listing when it has one, or taken from a directory read ahead.
#pragma once

#include <cstddef>
#include <string_view>

/// Parses the directory part of the search text text, relative to the
/// drive's current directory unless it starts at the root, into parsed;
/// name_pattern receives the part after the last backslash.
int parse_search_text(int drive, std::string_view text, std::string_view* name_pattern);

/// Resolves components below the drive's root, keeping every cached level
/// that the new path shares.
int resolve_path(int drive);
