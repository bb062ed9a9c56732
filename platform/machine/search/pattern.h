// The search's pattern: DOS-style wildcards. name_matches runs for every
// entry of a search, so these are defined here, where the search inlines them.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "platform/machine/names/ascii.h"
#include "platform/machine/search/state.h"

/// DOS-style wildcards, simply: '*' matches any run of characters (dots
/// included), '?' any one character, letters match without regard to case.
/// "*" and "*.*" match every name; a pattern ending in ".*" or "." also
/// matches a name without a dot whose whole text matches the part before it,
/// so "README.*" finds README as on both systems.
inline bool glob(const char* p, const char* n) {
    const char* star_p = nullptr;
    const char* star_n = nullptr;
    while (*n != 0) {
        if (*p == '*') {
            star_p = p++;
            star_n = n;
        } else if (*p != 0 && (*p == '?' || machine_upper(*p) == machine_upper(*n))) {
            ++p;
            ++n;
        } else if (star_p != nullptr) {
            p = star_p + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == 0;
}

inline void set_pattern(std::string_view pattern) {
    // The walk asks for "*.*" in every directory: what follows from it is
    // kept.
    if (search.pattern == pattern) return;
    search.pattern.assign(pattern);
    search.all_names = pattern == "*" || pattern == "*.*";
    search.has_stem = false;
    std::size_t cut = 0;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        cut = 2;
    } else if (!pattern.empty() && pattern.back() == '.') {
        cut = 1;
    }
    if (cut != 0) {
        search.stem.assign(pattern.substr(0, pattern.size() - cut));
        search.has_stem = true;
    }
}

inline bool name_matches(const char* name) {
    if (search.all_names) return true;
    const std::string& p = search.pattern;
    if (glob(p.c_str(), name)) return true;
    return search.has_stem && std::strchr(name, '.') == nullptr && glob(search.stem.c_str(), name);
}
