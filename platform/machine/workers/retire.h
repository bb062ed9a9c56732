// The end of the pool once its workers left for want of memory.
#pragma once

#include "platform/machine/workers/pool.h"

/// Once a thread ran out of storage and the workers left, ends the pool: the
/// workers are joined, their stacks and everything read ahead given back,
/// and from then on the search reads and fetches alone. By the search, at
/// its next batch. True when the pool is ended (now or before).
bool retire_if_short(Pool& p) EXCLUDES(pool_lock, handover_lock);
