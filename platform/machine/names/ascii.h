#pragma once

#include <cstdint>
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

/// Each byte of word (its first the lowest) that a name shows only as
/// itself when it is plain (below 0x20, from 0x7F on, or a backslash), as its
/// high bit: none in a word of plain ASCII. The lowest byte marked is such a
/// byte; those above it may not be.
inline std::uint64_t unplain_bytes(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = ones * 0x80;
    const auto zeros = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((word - ones * 0x20) & ~word & highs) | (word & highs) | zeros(word ^ (ones * 0x7F)) |
           zeros(word ^ (ones * '\\'));
}
