// The completion query for the shells' completion scripts: the paths that a
// partial path argument can go on to, as this machine's drives name them.
#pragma once

/// The word that asks for it, first on the command line, with the partial
/// path after it: it begins with "--", which no path and no other option of
/// the programs does.
inline constexpr const char* complete_query_word = "--complete-path";

/// Writes one line for each path the partial path argument can become:
/// drive letters ("C:") where the partial could still be one, then the
/// entries of the one directory the partial names whose names begin with its
/// last part, directories with a trailing '\', in the directory's order.
/// Each is the partial as typed up to its last '\' or ':', then the entry's
/// name as the drive gives it. A drive part with several drives lists each
/// text once. Ends the process with status 0; a partial that names nothing,
/// or whose last part is a mask, writes nothing.
[[noreturn]] void complete_path(const char* partial);
