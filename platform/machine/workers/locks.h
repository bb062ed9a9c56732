// The two locks of the pool, as the thread-safety analysis knows them: the
// pool's lock, a mutex, and the hand-over lock, a spin lock; and the record
// that holds either for a scope.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/machine/thread_annotations.h"
#include "platform/machine/workers/tuning.h"

/// Tells the processor that the thread waits in a loop.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

/// The pool's locks the calling thread holds: a thread that holds none may
/// wait for the workers to leave (machine_end_workers_for_memory).
inline thread_local int pool_locks_held = 0;

/// A mutex that a thread tries a while before it sleeps on it: the pool's
/// lock is held a few microseconds at a time, less than a sleeping thread
/// takes to wake, and waking one costs the thread that lets go as much again.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() {
        // Less often the longer it takes: each try takes the lock's line
        // from the thread that holds it.
        for (int waited = 0, pause = 1; waited < lock_pauses;
             waited += pause, pause = std::min(2 * pause, lock_try_gap)) {
            if (held.try_lock()) {
                ++pool_locks_held;
                return;
            }
            for (int i = 0; i < pause; ++i) cpu_relax();
        }
        held.lock();
        ++pool_locks_held;
    }
    bool try_lock() TRY_ACQUIRE(true) {
        if (!held.try_lock()) return false;
        ++pool_locks_held;
        return true;
    }
    void unlock() RELEASE() {
        --pool_locks_held;
        held.unlock();
    }
    /// The mutex itself, for a condition variable to wait on while the lock
    /// is held.
    std::mutex& native() { return held; }

private:
    std::mutex held;
};

/// A lock held only for a few steps at a time: the search takes a read-ahead
/// through it without waiting behind the workers' planning. A thread waiting
/// for it pauses on the processor for longer than it is ever held, and only
/// then yields at each look, so that a holder that lost its processor gets
/// it back; a lock held as briefly as this costs no system call.
class CAPABILITY("spin lock") SpinLock {
public:
    void lock() ACQUIRE() {
        for (int spins = 0; held.exchange(true, std::memory_order_acquire);) {
            while (held.load(std::memory_order_relaxed)) {
                if (++spins > spins_before_yield) {
                    std::this_thread::yield();
                } else {
                    cpu_relax();
                }
            }
        }
        ++pool_locks_held;
    }
    void unlock() RELEASE() {
        --pool_locks_held;
        held.store(false, std::memory_order_release);
    }

private:
    std::atomic<bool> held{false};
};

/// Holds a lock from its making to its end, and lets it go and takes it
/// again in between.
template <class Lock>
class SCOPED_CAPABILITY Hold {
public:
    explicit Hold(Lock& lock) ACQUIRE(lock) : held(lock) { held.lock(); }
    ~Hold() RELEASE() {
        if (holding) held.unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void lock() ACQUIRE() {
        held.lock();
        holding = true;
    }
    void unlock() RELEASE() {
        holding = false;
        held.unlock();
    }

private:
    Lock& held;
    bool holding = true;
};
