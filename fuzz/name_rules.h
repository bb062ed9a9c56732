// The rules the names shown by the two systems keep, written out for the
// naming targets to check the machine's names against: what an 8.3 name is,
// which host names a user can type, and the systems' case rule.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/machine/names/ascii.h"

/// The text with its ASCII letters in upper case: two names are the same
/// to the systems when these are equal.
inline std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = machine_upper(c);
    return out;
}

/// A valid 8.3 name in upper case: one to eight characters, then a dot and
/// one to three more or nothing, each a letter, a digit or one of
/// !#$%&'()-@^_`{}~, and no device of the system before the dot.
inline bool valid_short_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view basis = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (basis.empty() || basis.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;
    for (std::string_view part : {basis, ext}) {
        for (char c : part) {
            const bool fits = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
            if (!fits) return false;
        }
    }
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CLOCK$"}) {
        if (basis == device) return false;
    }
    return !(basis.size() == 4 && (basis.starts_with("COM") || basis.starts_with("LPT")) &&
             basis[3] >= '1' && basis[3] <= '9');
}

/// Whether a name holds only characters a user can type into a path and a
/// listing can show: valid UTF-8 without '\', the C0 controls, DEL or the
/// C1 controls (U+0080 to U+009F).
inline bool typeable_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F || c == '\\') return false;
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xF8   ? 0
                                   : c >= 0xF0 ? 4
                                   : c >= 0xE0 ? 3
                                   : c >= 0xC0 ? 2
                                               : 0;
        if (length == 0 || i + length > name.size()) return false;
        unsigned long point = c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(name[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            point = point << 6 | (b & 0x3F);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
            (point >= 0x80 && point <= 0x9F)) {
            return false;
        }
        i += length;
    }
    return true;
}

/// The name between quotes for a report, each byte outside printable ASCII
/// (and each '"' and '\\') as \xHH.
inline std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}
