// nolf2c's view of host names. A host name may hold characters that the
// system cannot carry in a name: '\', its path separator, and control
// characters, which would drive the terminal or split a listing line: the
// C0 bytes, DEL, the C1 controls U+0080-U+009F, and bytes that form no valid
// UTF-8 (a lone 0x9B is a terminal's CSI). Such a name is shown with each of
// those characters as '_', numbered "~N" where that spelling is taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/names/name_order.h"

/// The longest name the system holds.
inline constexpr std::size_t max_long_name = 255;

/// One character of a host name: its length in bytes, and whether no name of
/// the view holds it.
struct NameChar {
    std::size_t length;
    bool foreign;
};

/// The character that begins at text[at]: an ASCII byte, a valid UTF-8
/// sequence, or one byte of none; foreign for '\', 0x01-0x1F and 0x7F, the
/// C1 controls and a byte of no valid sequence.
NameChar name_char_at(std::string_view text, std::size_t at);

/// True when the text holds a character that no name of the view holds.
bool holds_foreign_byte(std::string_view text);

/// The shown names of one directory whose names differ from the host's.
struct LongNames {
    std::string shown;            // the differing names, each NUL-terminated
    std::vector<std::size_t> at;  // per sorted index: offset into shown, or npos
                                  // for a name shown as it is; empty when none differs
};

/// Gives the names of one directory their shown form. host_names holds the host
/// names, each NUL-terminated; order lists their offsets in the directory's
/// sorted order. A name holding a foreign character shows with each such
/// character as one '_'; where that spelling is taken (by a name that shows as it is, or by an
/// earlier one in sorted order; letters compare without regard to case) it
/// gets "~N" before its last extension, N the lowest free number from 1.
void assign_long_names(const char* host_names, const NameOrder& order, LongNames& out);

/// The shown form of the name at sorted index i whose host text is host.
inline const char* long_name_at(const LongNames& names, const char* host, std::size_t i) {
    if (names.at.empty() || names.at[i] == std::string::npos) return host;
    return names.shown.data() + names.at[i];
}
