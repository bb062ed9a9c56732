// A mutex the thread-safety analysis knows, for the few locks of the machine
// outside the pool (whose own locks are in workers/locks.h), and the record
// that holds it for a scope and lets a condition variable wait under it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/machine/thread_annotations.h"

class CAPABILITY("mutex") PlainMutex {
public:
    void lock() ACQUIRE() { held.lock(); }
    void unlock() RELEASE() { held.unlock(); }
    /// The mutex itself, for the hold's condition variable.
    std::mutex& native() { return held; }

private:
    std::mutex held;
};

/// Holds the mutex from its making to its end.
class SCOPED_CAPABILITY PlainHold {
public:
    explicit PlainHold(PlainMutex& mutex) ACQUIRE(mutex) : held(mutex.native()) {}
    ~PlainHold() RELEASE() {}
    PlainHold(const PlainHold&) = delete;
    PlainHold& operator=(const PlainHold&) = delete;
    /// Sleeps until changed is notified: the mutex is let go meanwhile and
    /// held again on waking. The caller looks again at what it waits for.
    void wait(std::condition_variable& changed) { changed.wait(held); }

private:
    std::unique_lock<std::mutex> held;
};
