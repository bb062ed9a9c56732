// The walk of one drive's directory tree.
#pragma once

#include <string>

#include "core/report/consider.h"

struct DirNode;

/// Walks the directory of path and, below it, its subdirectories, handing
/// every file and every subdirectory's own entry to consider_file. root is
/// the drive's root node, alone in its block; path holds the start path,
/// which the walk extends in place and leaves changed beyond the caller's
/// length. first_n tells whether the first-n limit was reached on the drive
/// before the walk (by its label).
void walk_directory(DirNode root, std::string& path, FirstN first_n);

/// Forgets the blocks of lists the walk keeps for reuse and what a stop left
/// of an unfinished walk, for a harness that gives back the run's storage
/// and starts the main sequence again in the same process.
void forget_walk_lists();
