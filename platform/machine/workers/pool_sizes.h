// How large the pool and its window are, as the process's processors and
// descriptor limit allow.
#pragma once

#include <cstddef>

struct Pool;

/// The pool's threads, the searching one included: NOLF_WORKERS when it is a
/// number from 1 to 16, otherwise one per processor the process may use up to
/// 16. Found once.
int pool_size(Pool& p);

/// Before the first workers start: a pool the processors sized grows once
/// the run has read from the disk since the program started, whose requests
/// then keep most of its threads waiting (cold_threads_per_processor). One
/// that NOLF_WORKERS sized keeps its size.
void size_for_cold_cache(Pool& p);

/// Takes the blocks read so far as the program's own, which the cold check
/// leaves out: done as the program starts, and again by a test.
void note_start_blocks();

/// The slots the pool may use, the first of Pool::ahead: its window and its
/// sources are bounded by them.
std::size_t ahead_slots(const Pool& p);

/// The pool when it was made, else null: the end of the program makes none.
Pool* pool_if_made();

/// Asks again how many descriptors the process may open; the window and the
/// sources are sized by the answer.
void ask_descriptor_limit();

/// The directories the workers keep read ahead at most: bounded by the pool
/// and by the descriptors the process may still open, since each slot holds
/// one until the search takes it. 0 with a pool of one.
std::size_t ahead_window(Pool& p);

/// The sources kept at most, whatever the pool's size: the directories above
/// the search each keep theirs while their later subdirectories wait, and a
/// small pool that could keep no more would find nothing to read ahead below
/// them, leaving the search to read alone. 0 with a pool of one.
std::size_t source_window(Pool& p);

/// Keeps storage back for a worker that finds the heap exhausted, unless it
/// is kept already or was given up.
void keep_memory_reserve();
