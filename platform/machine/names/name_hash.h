#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/machine/names/ascii.h"

/// FNV-1a over text, the hash of the machine's name and path tables; with
/// fold set, ASCII letters hash as their upper case, so names that the
/// systems take as equal land in the same place.
inline std::size_t name_hash(std::string_view text, bool fold = false) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : text) {
        h = (h ^ static_cast<unsigned char>(fold ? machine_upper(c) : c)) * 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

/// The hash (without fold) of a text that continues with more one whose
/// hash is h: a path's hash from its parent's, without the parent's bytes.
inline std::size_t name_hash_more(std::size_t h, std::string_view more) {
    std::uint64_t g = h;
    for (char c : more) g = (g ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<std::size_t>(g);
}
