// What the host could not give the search, told on standard error: an entry
// whose metadata could not be read, a directory with more names than a
// listing holds. The listing itself goes on without them. The reports come
// from the search's thread: each takes the status line away first.
#pragma once

#include <cstddef>
#include <string>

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
