// The pool's two locks. One pool serves the process, and its locks are the
// process's: the fields of its slots and sources name them, and the analysis
// holds every use to them.
//
//   pool_lock (a mutex)     the planning: which directories are read ahead
//                           (the sources and their queue, the slots' states,
//                           the slots read and not taken), the batch of the
//                           search's own directory, the threads
//   handover_lock (spin)    what the search changes as it walks, without
//                           waiting behind the planning: where it is, the
//                           slots it took and those it may take, what it
//                           sees of each, the descriptors it is done with
//
// Neither guards the common steps of a read: a worker claims each directory
// of its row as it comes to it (AheadSlot::claimed), and passes what it read
// back to the pool, by atomics alone (Pool::handed); the next holder of the
// pool's lock hands it over.
//
// The pool's lock comes first: a thread that holds the hand-over lock takes
// no other.
#pragma once

#include "platform/machine/workers/locks.h"

// Each on a line of memory of its own: the workers trying the pool's lock
// would otherwise take the hand-over lock's line from the search at each try.
alignas(64) inline Mutex pool_lock;
alignas(64) inline SpinLock handover_lock ACQUIRED_AFTER(pool_lock);

using PoolHold = Hold<Mutex>;
using HandoverHold = Hold<SpinLock>;
