// The per-entry step of the search: select, count, list, page and total.
#pragma once

/// Judges the entry now in the run's find record, which lies in the
/// directory path ("C:\\", "C:\\S\\A").
void consider_file(const char* path);

/// Rebuilds run.mode_string ("ADVSHR", blanks for clear bits) from attr.
void build_mode_string(unsigned attr);
