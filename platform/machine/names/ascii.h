#pragma once

#include <string_view>

// The emulated systems' case rule: names compare with only the ASCII letters
// folded, as both systems' directory searches do.

inline char machine_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Whether the zero-terminated a equals b when ASCII letters fold.
inline bool machine_same_name(const char* a, std::string_view b) {
    std::size_t i = 0;
    for (; i < b.size(); ++i) {
        if (a[i] == 0 || machine_upper(a[i]) != machine_upper(b[i])) return false;
    }
    return a[i] == 0;
}
