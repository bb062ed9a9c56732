// The limit of a directory's names: a listing reads no more.
#pragma once

#include <cstddef>

/// The names one directory's listing holds at most: far more than real
/// directories hold, so that one that never ends (a file system that lies)
/// ends with its first names instead of taking all memory.
inline constexpr std::size_t max_directory_names = std::size_t{1} << 22;

/// The limit the search applies, max_directory_names; the tests' programs
/// link one that they can lower.
std::size_t directory_name_limit();
