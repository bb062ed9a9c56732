// The entry being judged, as consider_file has decoded it.
#pragma once

#include <cstdint>
#include <string>

/// The attribute letters of a mode string, from bit 0x20 down to bit 0x01.
inline constexpr char mode_letters[] = "ADVSHR";

struct EntryView {
    const char* name;
    int dot_pos;  // name_dot_position of name: its last '.', or its length
    std::uint8_t attr;
    std::uint32_t size;
    int hour, minute, second;      // second is always even
    int year, month, day;          // year counts from 1980
    const char* entry_path;        // the directory that holds the entry
    const std::string* full_name;  // entry_path, '\\' and name; built for Q, C, V and B
    const char* date_text;
};
