// The one way a thread of the pool waits for another: on a word that the
// other changes, on the processor for a short while first, then asleep until
// the other wakes it. The thread that changes the word wakes the sleepers
// (notify_one, notify_all) right after.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/machine/workers/locks.h"

/// Waits until word holds another value than old: on the processor for up to
/// spin, looking at the clock now and then (a yield at each look was a system
/// call each), then asleep until woken with the word changed.
template <class T>
void wait_for_change(const std::atomic<T>& word, T old, std::chrono::microseconds spin) {
    if (spin.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + spin;
        for (int looks = 0;; ++looks) {
            if (word.load(std::memory_order_acquire) != old) return;
            cpu_relax();
            if (looks % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
        }
    }
    word.wait(old, std::memory_order_acquire);
}
