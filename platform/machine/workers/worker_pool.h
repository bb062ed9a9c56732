// The pool of worker threads below the machine: they fetch the metadata of
// the directory the search is in, and read ahead the directories it will
// come to (read_ahead.h). Only the model includes this header.
#pragma once

#include "platform/machine/metadata/entry_meta.h"

/// Hands the batch to the pool's workers, which fetch its entries ahead of
/// the search. With a pool of one (NOLF_WORKERS=1) nothing runs ahead: each
/// entry is fetched by meta_wait when it is asked for.
void meta_start(MetaBatch& batch);

/// The metadata of entry i, fetched by now; the calling thread fetches it
/// itself when no worker has claimed it yet.
const EntryMeta& meta_wait(MetaBatch& batch, std::size_t i);

/// Takes the batch back from the workers: when it returns, no worker touches
/// the batch any more and the search may change or reuse it. Once the
/// workers have left for want of memory, the search ends the pool here and
/// goes on alone.
void meta_stop(MetaBatch& batch);

/// The number of threads that fetch metadata, the searching one included:
/// NOLF_WORKERS when it is a number from 1 to 16, otherwise one per processor
/// the process may use (its affinity, a cgroup's CPU quota) up to 16.
int meta_pool_size();

/// Ends the workers: each finishes what it is doing, leaves, and its thread
/// is joined. False when that took too long (a file system keeps one
/// waiting, or the calling thread holds the pool's lock) and the workers may
/// still run. The workers start again at the next batch or offer.
bool stop_workers();
