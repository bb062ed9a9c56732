// What each thread that reads and names directories keeps from one directory
// to the next: its buffers and its naming tables. A thread owns its tables,
// a worker on its stack, the search for the whole run, and names them with
// use_thread_tables, so that no thread-local object needs a destructor: the
// C library cannot always record one, and ends the process when it cannot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/machine/names/short_names.h"

/// assign_long_names's tables.
struct LongNameTables {
    // The names given out in the directory being named, as an
    // open-addressing table: each slot holds an offset doubled, plus 1 for an
    // offset into the shown names (0: into the host names).
    std::vector<std::size_t> slots;
    std::size_t slot_mask = 0;
    // Per folded basis and extension, the last number given: every lower one
    // is taken already, so numbering resumes after it with the same result as
    // probing from 1, in linear time.
    std::unordered_map<std::string, unsigned long> last_numbers;
};

/// One name of a listing being sorted (sort_names): its offset, and eight of
/// its bytes from the depth the sort has reached, as a number that compares
/// as they do.
struct SortKey {
    std::uint64_t key;
    std::size_t offset;
};

/// The local time zone's offset over one hour, as pack_dos_time found it.
struct ZoneHour {
    std::uint64_t generation = 0;  // the zone it was found in; 0: none yet
    time_t start = 0;              // the hour's first second, host time
    long offset = 0;               // local time minus host time, in seconds
    bool usable = false;           // the offset holds over the whole hour
};

/// The hours a thread keeps the zone's offset of: a tree's times are
/// scattered over many, and each one missed asks the C library, under its
/// one lock for the whole process, twice.
inline constexpr std::size_t zone_hours_kept = 64;

struct ThreadTables {
    ShortNaming short_names;  // assign_short_names's
    LongNameTables long_names;
    std::vector<char> attribute_value;     // an attribute look-up's answer
    std::vector<char> kept_name_value;     // a kept short name's look-up
    std::vector<ShortName> kept_names;     // a directory's kept short names
    std::vector<char> read_block;          // a directory read's block
    std::vector<SortKey> sort_keys;        // a listing's names while sorted
    std::string path;                      // a look-up's path
    ZoneHour zone_hours[zone_hours_kept];  // pack_dos_time's, by hour
    bool worker = false;                   // a worker's, not the search's
};

/// The calling thread's tables: those it named, else the search's.
ThreadTables& thread_tables();

/// Makes tables the calling thread's until it names others; nullptr gives
/// it the search's again.
void use_thread_tables(ThreadTables* tables);
