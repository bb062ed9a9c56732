// The one run-wide record. Every part of the program reads and writes its
// fields directly; nothing in it is released before the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/build.h"

struct FindData;

/// A block of one directory's list of subdirectories, as the walk records
/// them (core/search/dir_lists.h): the entries follow this header, each
/// packed after the one before it, and the blocks of a list are chained
/// through next. Entries share blocks, not one allocation each: a wide
/// directory records many, and most names are far shorter than the longest
/// a system allows.
struct DirBlock {
    DirBlock* next;      // the list's next block
    std::uint32_t room;  // the bytes of entries the block can hold
    std::uint32_t used;  // the bytes of entries recorded in it
};

/// One directory the walk recorded, or the root of a drive's walk: the block
/// that holds it and where. Its name, attributes, time and date are read
/// through core/search/dir_lists.h; its siblings follow it in its list.
struct DirNode {
    DirBlock* block = nullptr;
    std::uint32_t offset = 0;
};

struct RunState {
    // Settings from the options.
    char output_format = 'D';
    int page_rows = 0;              // 0: no paging
    int page_bias = 3;              // the three header lines of the D listing
    std::uint32_t max_matches = 0;  // first-n limit; 0: none
    int max_depth = 99;
    int date_format = 0;  // 0 mdy, 1 dmy, 2 ymd
    char date_separator = 0;
    std::vector<const char*> exclude_dirs;
    std::string batch_template;
    std::string path_arg;

    // Selection constants. Relop 'A' tests nothing; an upper bound is used
    // only while its relop is 'B'.
    char size_relop = 'A', date_relop = 'A', time_relop = 'A', mode_relop = 'A';
    std::uint32_t size_low = 0, size_high = 0;
    std::int32_t date_low = 0, date_high = 0;  // day ordinals; before 1980 negative
    std::int32_t time_low = 0, time_high = 0;  // minutes of the day, not folded into a day
    std::string mode_arg;                      // attribute letters, upper case

    // Masks: the compiled mask list. The tables grow with the list, so
    // nothing bounds the number of masks, their tokens or a literal's length.
    int mask_count = 0;
    // true: a name passes when any mask is satisfied; false: only when all are.
    bool mask_join = true;
    std::vector<std::uint8_t> mask_negated;  // per mask: written with a leading '!'
    // Per mask, its tokens in order ("*", "?", "." or an upper-case literal),
    // then the sentinel " ".
    std::vector<std::vector<std::string_view>> mask_tokens;
    std::vector<int> mask_last_token;  // per mask, the index of its last token

    // Drives.
    char current_drive = 'C';
    bool drive_wildcard_used = false;
    char fixed_drives[27] = {}, local_drives[27] = {}, removable_drives[27] = {},
         remote_drives[27] = {};
    char volume_label[13] = {};
    char volume_label_field[12] = {};

    // Entries, walk and counters.
    FindData* find_data = nullptr;
    DirNode root_node;  // the root of the drive walked, alone in its block
    int depth = 0;
    // 32 bits: up to 4294967295 selected entries count, so a large tree
    // never wraps the totals.
    std::uint32_t match_count = 0;
    std::uint64_t total_bytes = 0;
    bool stdout_is_console = false;
    // Entries the walk has read on every drive so far, for the status line
    // of a long quiet search.
    std::uint64_t entries_read = 0;
    // The last text written to standard output left its line open (a batch
    // line, the walk's message): a status line on the same terminal would
    // go over it.
    bool output_line_open = false;
};

extern RunState& run;
