// What the host could not give the search, told on standard error: an entry
// whose metadata could not be read, a directory with more names than a
// listing holds. The listing itself goes on without them. The reports come
// from the search's thread: each takes the status line away first.
#pragma once

#include <cstddef>
#include <string>

/// The names one directory's listing holds at most: far more than real
/// directories hold, so that one that never ends (a file system that lies)
/// ends with its first names instead of taking all memory.
inline constexpr std::size_t max_directory_names = std::size_t{1} << 22;

/// The limit the search applies, max_directory_names; the tests' programs
/// link one that they can lower.
std::size_t directory_name_limit();

/// Tells that the entry name of the directory at the host path dir could
/// not be read, and why (an errno value).
void report_unreadable_entry(const std::string& dir, const char* name, int error);

/// Tells that the directory at the host path dir holds more than limit
/// names, and that its first limit are listed.
void report_too_many_names(const std::string& dir, std::size_t limit);

/// Whether error (an errno value), of an open of a directory, is the host's
/// fault, which the user is told of: not the directory's being gone or no
/// directory, nor its permission bits keeping the user out (EACCES). A
/// directory once open that cannot be read is always the host's fault.
bool open_fault(int error);

/// Tells that the directory at the host path dir could not be opened or
/// read, and why (an errno value): none of its entries is listed.
void report_unreadable_directory(const std::string& dir, int error);
