// A seccomp filter that refuses some system calls with an error, as a
// container's filter may: for the launcher refuse_calls and for tests that
// install one in a child process.
#pragma once

#include <string>
#include <vector>

/// Installs in the calling process, for it and what it runs, a filter that
/// refuses the calls named with error: the attribute look-ups by their names
/// (getxattrat, getxattr, lgetxattr, fgetxattr), unshare, fchdir, the
/// reading of a directory (getdents64), or entry-stat, a stat that does not
/// follow a link (fstatat with AT_SYMLINK_NOFOLLOW, as of a directory's
/// entries; fstat of a descriptor passes). False, with errno, when a name is
/// unknown or the filter cannot be installed.
bool refuse_calls(int error, const std::vector<std::string>& names);
