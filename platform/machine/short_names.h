// 8.3 names for the DOS view of host directories.
#pragma once

#include <cstddef>
#include <vector>

/// One name in 8.3 form, NUL-terminated: at most 8 + "." + 3 characters.
struct ShortName {
    char text[13];
};

/// True when name is a valid 8.3 name as it stands, letters of either case.
bool is_short_name(const char* name);

/// Gives every name of one directory its 8.3 form. pool holds the names, each
/// NUL-terminated; order lists their offsets in the directory's sorted order,
/// and out[i] becomes the 8.3 form of the name at order[i]. The same names
/// always give the same short names, and no two of them are equal.
void assign_short_names(const char* pool, const std::vector<std::size_t>& order,
                        std::vector<ShortName>& out);
