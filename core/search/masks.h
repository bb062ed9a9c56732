// The file masks of the path argument.
#pragma once

/// Compiles the mask list (the path argument behind its last '\\' or ':').
void compile_masks(const char* mask_text);

/// The mask-set test for one entry name. Sets run.name_dot_pos.
bool mask_set_passes(const char* name);
