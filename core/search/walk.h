// The walk of one drive's directory tree.
#pragma once

#include <string>

#include "core/report/consider.h"

struct DirNode;

/// Walks node's directory and, below it, its recorded subdirectories and
/// their siblings, handing every file and every subdirectory's own entry to
/// consider_file. path holds the path of the directory that contains node
/// (for the root node, the start path); the walk extends it in place and
/// leaves it changed beyond the caller's length. first_n tells whether the
/// first-n limit was reached on the drive before the walk (by its label).
void walk_directory(DirNode* node, std::string& path, FirstN first_n);

/// Forgets the directory nodes the walk keeps for reuse and what a stop left
/// of an unfinished walk, for a harness that gives back the run's storage
/// and starts the main sequence again in the same process.
void forget_walk_nodes();
