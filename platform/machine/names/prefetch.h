// Passes over a listing in sorted order: its names lie scattered over the
// listing's storage, in the order the directory gave them, and each one
// missed waits for memory, so a pass asks for the next ones early.
#pragma once

#include <cstddef>

/// How many names ahead a pass asks memory for the next one.
inline constexpr std::size_t prefetch_distance = 4;

/// Asks memory for what lies at p, without waiting for it.
inline void prefetch(const void* p) {
    __builtin_prefetch(p);
}
