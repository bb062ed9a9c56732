// The per-entry step of the search: select, count, list, page and total.
#pragma once

struct DirNode;

/// Judges the entry now in the run's find record, which lies in the
/// directory path ("C:\\", "C:\\S\\A"). node is the walk's current node.
void consider_file(const DirNode* node, const char* path);

/// Rebuilds run.mode_string ("ADVSHR", blanks for clear bits) from attr.
void build_mode_string(unsigned attr);
