// The order of a directory's names: each name by where it begins in the text
// that holds them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine/names/name_limit.h"

/// Where a name begins in the text of its directory's names.
using NameOffset = std::uint32_t;
/// A directory's names by their offsets, in the order they are shown.
using NameOrder = std::vector<NameOffset>;

/// What one name takes of that text at most: the byte of its type, the
/// longest name a host file system keeps, and its end.
inline constexpr std::size_t max_name_text = 1 + 255 + 1;
static_assert(max_directory_names <= std::size_t{UINT32_MAX} / max_name_text,
              "the text of the widest listing is within what an offset reaches");
