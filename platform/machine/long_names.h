// nolf2c's view of host names. A host name may hold bytes that the system
// cannot carry in a name: '\', its path separator, and control bytes, which
// would drive the terminal or split a listing line. Such a name is shown
// with each of those bytes as '_', numbered "~N" where that spelling is taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// The longest name the system holds.
inline constexpr std::size_t max_long_name = 255;

/// True for the bytes no name of the view holds: '\' and 0x01-0x1F, 0x7F.
inline bool is_foreign_name_byte(unsigned char c) {
    return c == '\\' || (c >= 0x01 && c <= 0x1F) || c == 0x7F;
}

/// True when the text holds a byte that no name of the view holds.
inline bool holds_foreign_byte(std::string_view text) {
    for (char c : text) {
        if (is_foreign_name_byte(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

/// The shown names of one directory whose names differ from the host's.
struct LongNames {
    std::string pool;             // the differing names, each NUL-terminated
    std::vector<std::size_t> at;  // per sorted index: offset into pool, or npos
                                  // for a name shown as it is; empty when none differs
};

/// Gives the names of one directory their shown form. pool holds the host
/// names, each NUL-terminated; order lists their offsets in the directory's
/// sorted order. A name holding a foreign byte shows with each such byte as
/// '_'; where that spelling is taken (by a name that shows as it is, or by an
/// earlier one in sorted order; letters compare without regard to case) it
/// gets "~N" before its last extension, N the lowest free number from 1.
void assign_long_names(const char* pool, const std::vector<std::size_t>& order, LongNames& out);

/// The shown form of the name at sorted index i whose host text is host.
inline const char* long_name_at(const LongNames& names, const char* host, std::size_t i) {
    if (names.at.empty() || names.at[i] == std::string::npos) return host;
    return names.pool.data() + names.at[i];
}
