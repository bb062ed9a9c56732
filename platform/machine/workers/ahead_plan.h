// The read-ahead's planning, which the workers run (and the search, when it
// reads one directory ahead itself): the sources of subdirectories to read
// (ahead_sources.cc), the window of slots (ahead_slots.cc), and reading one
// slot's directory (ahead_read.cc). Only the pool's files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/metadata/entry_meta.h"
#include "platform/machine/names/name_order.h"
#include "platform/machine/workers/pool.h"

// The sources.

/// Fills source, whose path and dev are set, with the subdirectories of a
/// listing: metadata, where fetched, decides, otherwise the type the
/// directory gave. Their names are copied, or with listed the source names
/// them in the listing itself.
void collect_subdirectories(AheadSource& source, const char* host_names, const NameOrder& order,
                            const MetaBatch* batch, bool listed);
/// Gives prepared, the source of the subdirectories of the directory open as
/// dir_fd, a descriptor of its own: false when it has none or none is left.
/// Outside the pool's lock.
bool hold_directory(AheadSource& prepared, int dir_fd);
/// Gives prepared the descriptor dir_fd of a slot just read, which the two
/// then share (a higher one, a copy): false when it has no subdirectories or
/// no descriptor is left. Outside the pool's lock, before the slot is shown
/// to the search.
bool share_directory(Pool& p, AheadSource& prepared, int dir_fd) EXCLUDES(handover_lock);
/// Lets go of a descriptor that may be shared: true when no one else holds
/// it, and it is the caller's to close.
bool let_go(Pool& p, int fd) REQUIRES(handover_lock);
/// Makes prepared, with a descriptor of its directory, a source: its index
/// among the sources, or no_source when they hold as many descriptors as the
/// window allows, and prepared.fd is then still the caller's to close.
std::size_t add_source(Pool& p, AheadSource& prepared) REQUIRES(pool_lock);
/// Ends the source: nothing more is read ahead from it.
void kill_source(Pool& p, std::size_t index) REQUIRES(pool_lock);
/// Leaves the descriptor of a dead source to the workers to close (outside
/// the pool's lock) once no slot reads relative to it.
void close_source_fd(Pool& p, AheadSource& source) REQUIRES(pool_lock);
/// True when the source at index is still the one recorded with id.
bool same_source(const Pool& p, std::size_t index, std::uint64_t id) REQUIRES(pool_lock);
/// Offers a slot's directory again, once it gave way to a nearer one.
void return_to_parent(Pool& p, const AheadSlot& slot) REQUIRES(pool_lock);
/// Passes over what the search has left behind: the sources at the front of
/// the queue whose nearest subdirectories lie at or before its place, and
/// now and then every source all of whose subdirectories do.
void pass_behind(Pool& p) REQUIRES(pool_lock);
/// The nearest subdirectory of the source not read ahead; there is one.
std::size_t nearest_child(const AheadSource& s);
/// Puts the source in its place in the queue, or takes it out when it has
/// nothing more to offer.
void requeue(Pool& p, std::size_t index) REQUIRES(pool_lock);

// The window of slots.

/// The nearest directory of the sources not read yet, in a free slot now
/// being read; null when there is none or the window is full. more: another
/// worker may find one too.
AheadSlot* pick_ahead(Pool& p, bool& more) REQUIRES(pool_lock);
/// How many a worker picks now, first among them, one at least: more from
/// a source of many subdirectories while the window has room for two for
/// every worker.
std::size_t picks_wanted(Pool& p, const AheadSlot& first) REQUIRES(pool_lock);
/// Lets the search take the slot just read, without waiting for the pool's
/// lock. By the worker that read the slot, outside that lock.
void show_to_search(Pool& p, AheadSlot& slot) EXCLUDES(handover_lock);
/// Hands the slot read and shown over to the pool: makes prepared a source,
/// frees the slot when the search took it or has gone past it.
void hand_over(Pool& p, AheadSlot& slot, AheadSource& prepared) REQUIRES(pool_lock);
/// Learns where the search is, and takes back the slots it took.
void sync_with_search(Pool& p) REQUIRES(pool_lock);
/// Withdraws a finished slot from the search's view and frees it. False when
/// the search had taken it meanwhile.
bool withdraw(Pool& p, AheadSlot& slot) REQUIRES(pool_lock);
/// Takes the slot out of the search's sight.
void hide(Pool& p, AheadSlot& slot) REQUIRES(handover_lock);
/// Lets the search find the slot by path_hash, the hash of its path (and no
/// longer by any hash it was shown by before).
void show(Pool& p, AheadSlot& slot, std::size_t path_hash) REQUIRES(handover_lock);
/// The slot shown by path_hash that the search may take for path, seen
/// working or ready; null when none.
AheadSlot* shown_slot(Pool& p, std::size_t path_hash, std::string_view path)
    REQUIRES(handover_lock);
/// Asks memory for what the search reads and writes as it takes the slot
/// read and shown by path_hash, if there is one: lines its reader wrote
/// come over while the search is busy with the directory before it.
void prefetch_shown(Pool& p, std::size_t path_hash) REQUIRES(handover_lock);
/// The nearest slot read and waiting for the search whose later entries'
/// metadata is not all fetched yet, counted as filled by one more worker;
/// null when there is none.
AheadSlot* pick_fill(Pool& p) REQUIRES(pool_lock);
/// Ends a worker's filling of the slot that pick_fill gave it.
void end_fill(AheadSlot& slot);
/// Waits for the workers filling the slot to end what they claimed, once its
/// seen is no longer ready.
void wait_for_fillers(const AheadSlot& slot);
/// Gives the slot's place for a wide listing back, if it has one.
void give_back_wide_room(Pool& p, AheadSlot& slot);
/// Takes one of the places for a wide listing; false when none is left.
bool take_wide_room(Pool& p);

// The hand-over without the pool's lock.

/// Claims a slot picked and not claimed yet, for the caller to read: false
/// when another reader (its worker, or the search) claimed it first.
bool claim_slot(AheadSlot& slot);
/// Passes a slot read and shown to the search to the pool: the next holder
/// of the pool's lock hands it over. The slot is no more the caller's.
void pass_read(Pool& p, AheadSlot& slot);
/// Hands over every slot passed to the pool.
void hand_over_passed(Pool& p) REQUIRES(pool_lock);

// Reading.

/// Reads the slot's directory and prepares the source of its subdirectories,
/// outside the pool's lock: false when the storage ran out, and the search
/// reads the directory itself.
bool read_slot(Pool& p, AheadSlot& slot, AheadSource& prepared, std::string& path);
