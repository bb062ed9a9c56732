// The walk's order, as the search and the workers that read ahead of it
// both reckon it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

/// Where a directory lies in the walk's order: the positions, in their
/// parents' sorted listings, of the directories from the start of the walk
/// down to it. The walk meets one directory before another exactly when its
/// key is the smaller: a directory before its subdirectories, they in the
/// order of its listing, all before its next sibling.
using WalkKey = std::vector<std::uint32_t>;

/// True when the key a, followed by a_last, comes before b followed by b_last
/// (a missing last part: none).
inline bool key_less(const WalkKey& a, const std::uint32_t* a_last, const WalkKey& b,
                     const std::uint32_t* b_last) {
    const std::size_t a_size = a.size() + (a_last != nullptr);
    const std::size_t b_size = b.size() + (b_last != nullptr);
    const std::size_t n = std::min(a_size, b_size);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t x = i < a.size() ? a[i] : *a_last;
        std::uint32_t y = i < b.size() ? b[i] : *b_last;
        if (x != y) return x < y;
    }
    return a_size < b_size;
}
