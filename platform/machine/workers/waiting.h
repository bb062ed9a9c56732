// How a thread waits for another to hand something over (a slot read, an
// entry fetched, a batch or a slot let go): on the word that the other
// changes, on the processor for a short while first, then asleep until the
// other wakes it. A worker with nothing to do waits otherwise, for a wake-up
// owed to it (WakeUps): the library's own wait keeps one record of sleepers
// for many words, and workers asleep there would make every other word's
// wake-up a system call.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>

#include "platform/machine/workers/locks.h"

/// Spins on the processor for up to spin until word no longer holds old,
/// looking at the clock now and then (a yield at each look was a system
/// call each): true when it changed.
template <class T>
bool spin_for_change(const std::atomic<T>& word, T old, std::chrono::microseconds spin) {
    const auto until = std::chrono::steady_clock::now() + spin;
    for (int looks = 0;; ++looks) {
        if (word.load(std::memory_order_acquire) != old) return true;
        cpu_relax();
        if (looks % 64 == 63 && std::chrono::steady_clock::now() >= until) return false;
    }
}

/// Waits until word holds another value than old: on the processor for up to
/// spin, then asleep until the thread that changes it wakes the sleepers
/// (notify_one, notify_all) right after. For the waits that are rare.
template <class T>
void wait_for_change(const std::atomic<T>& word, T old, std::chrono::microseconds spin) {
    if (spin.count() > 0 && spin_for_change(word, old, spin)) return;
    word.wait(old, std::memory_order_acquire);
}

/// A word that one thread sleeps on while it holds old, for a wait that is
/// frequent: the sleeper says so in a flag, and the thread that changes the
/// word makes a system call to wake it only then (the library's own wait
/// yields its processor a few times before it sleeps, and asks the kernel to
/// wake whoever might sleep on any word like it).
template <class T>
void sleep_while(const std::atomic<T>& word, T old, std::atomic<bool>& sleeping) {
    static_assert(sizeof(std::atomic<T>) == sizeof(int), "a futex is one int");
    for (;;) {
        // The flag before the look, and the changer's word before its look
        // at the flag: one of the two sees the other.
        sleeping.store(true, std::memory_order_seq_cst);
        if (word.load(std::memory_order_seq_cst) != old) break;
        syscall(SYS_futex, reinterpret_cast<const int*>(&word), FUTEX_WAIT_PRIVATE,
                static_cast<int>(old), nullptr, nullptr, 0);
    }
    sleeping.store(false, std::memory_order_relaxed);
}

/// Wakes the thread sleeping on word (sleep_while), if one says it does; by
/// the thread that changed the word, right after.
template <class T>
void wake_sleeper(const std::atomic<T>& word, const std::atomic<bool>& sleeping) {
    if (!sleeping.load(std::memory_order_seq_cst)) return;
    syscall(SYS_futex, reinterpret_cast<const int*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

/// The wake-ups owed to the workers asleep for want of work, and the word
/// they sleep on: each wake-up lets one sleeper go, whichever it is. A
/// condition variable did the same, but the thread waking one and the
/// threads falling asleep or waking met in its own lock, and slept there.
class WakeUps {
public:
    /// Owes one sleeper a wake-up: a system call only while one sleeps.
    void notify_one() {
        owed.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) wake(1);
    }
    /// Lets every sleeper go, and those that come to sleep until reset.
    void notify_all() {
        owed.fetch_add(everyone, std::memory_order_seq_cst);
        wake(INT_MAX);
    }
    /// Forgets what is owed: once no worker runs.
    void reset() { owed.store(0, std::memory_order_relaxed); }
    /// Wake-ups owed and not taken yet.
    int pending() const { return owed.load(std::memory_order_relaxed); }
    /// Sleeps until a wake-up is owed, and takes it.
    void wait() {
        for (;;) {
            int now = owed.load(std::memory_order_acquire);
            if (now > 0) {
                if (owed.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel)) return;
                continue;
            }
            // The count before the look, as the waker owes before it looks
            // at the count: one of the two sees the other.
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            if (owed.load(std::memory_order_seq_cst) <= 0) {
                syscall(SYS_futex, reinterpret_cast<const int*>(&owed), FUTEX_WAIT_PRIVATE, now,
                        nullptr, nullptr, 0);
            }
            sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
    }

private:
    static constexpr int everyone = 1 << 24;
    void wake(int count) {
        syscall(SYS_futex, reinterpret_cast<const int*>(&owed), FUTEX_WAKE_PRIVATE, count, nullptr,
                nullptr, 0);
    }
    std::atomic<int> owed{0};
    std::atomic<int> sleepers{0};
};
