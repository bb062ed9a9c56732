// The walk of one drive's directory tree.
#pragma once

#include <string>

struct DirNode;

/// Walks node's directory and, below it, its recorded subdirectories and
/// their siblings, handing every file and every subdirectory's own entry to
/// consider_file. path holds the path of the directory that contains node
/// (for the root node, the start path); the walk extends it in place and
/// leaves it changed beyond the caller's length.
void walk_directory(DirNode* node, std::string& path);

/// Forgets the directory nodes the walk keeps for reuse and what a stop left
/// of an unfinished walk, for a harness that gives back the run's storage
/// and starts the main sequence again in the same process.
void forget_walk_nodes();
