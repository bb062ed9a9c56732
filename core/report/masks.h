// The file masks of the path argument, and the program's substring search.
#pragma once

#include <cstddef>
#include <string_view>

/// Compiles the mask list (the path argument behind its last '\\' or ':')
/// into the run's mask table, replacing any earlier one. Masks are cut at
/// ',' (any may match) or '&' (all must match); every text compiles to some
/// mask set. Token buffers come from allocate with the tags "Main1" (a token)
/// and "Main2" (the sentinel); a failed allocation ends the run.
void compile_masks(std::string_view mask_text);

/// 0 when name matches mask k of the table, 1 when it does not.
int match_mask(std::string_view name, int k);
/// The same, with dot_pos the name's name_dot_position, known already.
int match_mask(std::string_view name, int dot_pos, int k);

/// Where the name's extension begins for the masks and the listings: the
/// position of its last '.' within the part a name buffer holds, or the
/// length of that part when it has none.
int name_dot_position(std::string_view name);

/// The number of characters token matches at the very start of text, 0 when
/// it does not match there. "?" matches any one character; other tokens
/// compare ASCII letters without regard to case, every other byte exactly.
std::size_t token_at(std::string_view text, std::string_view token);

/// token_at at the first position of text where token matches, with that
/// position stored in *position; 0 when it matches nowhere (*position is then
/// left as it was).
std::size_t find_token(std::string_view text, std::string_view token, std::size_t* position);

/// The mask-set test for one entry name: whether it passes the compiled masks
/// with their join and negations.
bool mask_set_passes(const char* name);
/// The same, with dot_pos the name's name_dot_position: an entry's name is
/// measured and its extension found once, not again for each mask.
bool mask_set_passes(std::string_view name, int dot_pos);
