// An entry as the search hands it to consider_file, and as consider_file
// has decoded it.
#pragma once

#include <cstdint>
#include <string>

/// The attribute letters of a mode string, from bit 0x20 down to bit 0x01.
inline constexpr char mode_letters[] = "ADVSHR";

/// An entry as the search hands it over: a file as the system's find record
/// held it, a directory as the walk recorded it, or a drive's label.
struct FoundEntry {
    const char* name;
    std::uint8_t attr;
    std::uint16_t time;  // packed: hour 15-11, minute 10-5, seconds/2 4-0
    std::uint16_t date;  // packed: years since 1980 15-9, month 8-5, day 4-0
    std::uint32_t size;
};

struct EntryView {
    const char* name;
    int dot_pos;  // name_dot_position of name: its last '.', or its length
    std::uint8_t attr;
    char mode_string[7];  // "ADVSHR", a blank for each bit clear (build_mode_string)
    std::uint32_t size;
    int hour, minute, second;       // second is always even
    int year, month, day;           // year counts from 1980
    const char* entry_path;         // the directory that holds the entry
    std::size_t entry_path_length;  // its length
    const std::string* full_name;   // entry_path, '\\' and name; built for B
    const char* date_text;
};
