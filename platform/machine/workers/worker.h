// The pool's threads: started at the first batch or offer, owned by the pool
// and joined before the program ends. Only the pool's files include this.
#pragma once

#include "platform/machine/workers/pool.h"

/// Starts the pool's threads; a thread that cannot be started leaves a
/// smaller pool, never a failure.
void start_workers(Pool& p) REQUIRES(pool_lock);

/// Reads the nearest directory not read yet ahead, as a worker would, when
/// the pool's lock is free and such a directory is left: the search's, while
/// a worker reads the one it wants. False when it read none.
bool read_one_ahead(Pool& p) EXCLUDES(pool_lock);

/// Reads a slot the search claimed (claim_slot) or picked for itself, shows
/// it and passes it to the pool, and hands it over when the pool's lock is
/// free.
void read_for_search(Pool& p, AheadSlot& slot) EXCLUDES(pool_lock);

/// Hands over what the search passed on, if that is not done yet and the
/// pool's lock is free: at each of the search's steps.
void hand_over_search_passed(Pool& p) EXCLUDES(pool_lock);
