// The drive part of the path argument and the volume labels.
#pragma once

#include <string>

#include "core/report/consider.h"

/// Turns the drive letters and wildcards in front of the first ':' of
/// search_root into drive_list (the current drive when there are none) and
/// leaves search_root as a placeholder character, ':' and the directory part.
void expand_drive_spec(std::string& search_root, std::string& drive_list);

/// Reads the label of the drive into run.volume_label and, blank-padded to
/// 11 characters, run.volume_label_field.
void volume_label_step(char drive);

/// When the search starts at the drive's root and the drive has a label,
/// hands the label to consider_file as an entry of the root: whether the
/// first-n limit was reached with it.
FirstN offer_label_entry(std::string& search_root);
