// Fetching a batch's entries, as the search and the workers both do it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/machine/metadata/entry_meta.h"

/// Fetches the entries from up to to of the batch, each marked fetched and
/// its waiter woken. path is a buffer for the attribute look-ups.
void fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path);

/// fetch_range on a worker: false when it ran out of memory, with the
/// entries it could not fetch given back to the search, which fetches them
/// itself.
bool worker_fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path);
