// The emulated PVX kernel that nolf2c's platform layer calls. Programs bind
// its calls by ordinal number from one table, as PVX programs do; each call
// returns the system's return code (0 on success).
#pragma once

#include <cstdint>

/// Ordinal numbers of the system calls.
enum PvxOrdinal : std::uint16_t {
    pvx_ordinal_find_first = 1,
    pvx_ordinal_find_next = 2,
    pvx_ordinal_query_current_disk = 3,
    pvx_ordinal_query_country_info = 4,
    pvx_ordinal_get_date_time = 5,
    pvx_ordinal_video_get_mode = 6,
    pvx_ordinal_keyboard_char_in = 7,
    pvx_ordinal_exit = 8,
    pvx_ordinal_query_fs_info = 9,
    pvx_ordinal_last = pvx_ordinal_query_fs_info,  // the table holds 1 to this
};

/// An entry of the call table; cast it to the call's own type below before
/// calling it.
using PvxEntry = void (*)();

/// The entry bound to an ordinal, or null for a number the system does not
/// know.
PvxEntry pvx_entry(std::uint16_t ordinal);

/// Starts the one directory search of the process. *handle must be 1 (the
/// process's single search handle); attr holds the 'may have' bits R, H, S
/// and D, or the volume-label bit alone. Places one entry, the file-find
/// record below, in buffer and sets *count to 1. Returns the model's error
/// code (2, 3, 18, 21, ...) when there is none, and 111 when buffer is too
/// short for the entry.
using PvxFindFirst = std::uint32_t (*)(const char* pattern, std::uint16_t* handle,
                                       std::uint16_t attr, void* buffer, std::uint32_t length,
                                       std::uint32_t* count, std::uint32_t reserved);
/// The next entry of the search of handle, or 18 at its end.
using PvxFindNext = std::uint32_t (*)(std::uint16_t handle, void* buffer, std::uint32_t length,
                                      std::uint32_t* count);
/// The current disk counted from 1 and the map of existing drives (bit 0 =
/// A).
using PvxQueryCurrentDisk = std::uint32_t (*)(std::uint32_t* disk, std::uint32_t* drive_map);

/// Which country's information to give; country 0 is the current one.
struct PvxCountryCode {
    std::uint32_t country;
    std::uint32_t code_page;
};
/// Fills up to length bytes of the 38-byte country-information record and
/// sets *returned_length. Fails when the country has no information.
using PvxQueryCountryInfo = std::uint32_t (*)(std::uint32_t length, const PvxCountryCode* country,
                                              void* buffer, std::uint32_t* returned_length);
/// Fills the 11-byte date-and-time record.
using PvxGetDateTime = std::uint32_t (*)(void* record);
/// Fills the mode record, whose first word the caller sets to its length
/// (34), for the video handle (0 is the console).
using PvxVideoGetMode = std::uint32_t (*)(void* mode, std::uint16_t handle);
/// Reads one character into the 10-byte key record; wait 0 waits for a key.
using PvxKeyboardCharIn = std::uint32_t (*)(void* key, std::uint16_t wait, std::uint16_t handle);
/// Ends the process (action 1) with the code. Does not return.
using PvxExit = void (*)(std::uint32_t action, std::uint32_t code);
/// File-system information of a drive (1 = A, 0 = the current drive). Level
/// 2 fills the volume-label record below; a drive without a label has a label
/// of length 0. Fails with 15 for a drive that does not exist, 21 for one
/// without medium, 111 when length cannot hold the record.
using PvxQueryFsInfo = std::uint32_t (*)(std::uint32_t drive, std::uint32_t level, void* buffer,
                                         std::uint32_t length);

// The file-find record: creation date and time at 0 and 2, last-access date
// and time at 4 and 6, last-write date at 8 and time at 10, size at 12,
// allocated size at 16, attribute word at 20, name length at 22 and the name
// from 23 (up to 255 characters and NUL). Words are little-endian.
inline constexpr std::uint32_t pvx_find_record_size = 284;
inline constexpr std::uint32_t pvx_find_write_date_at = 8;
inline constexpr std::uint32_t pvx_find_write_time_at = 10;
inline constexpr std::uint32_t pvx_find_size_at = 12;
inline constexpr std::uint32_t pvx_find_allocated_at = 16;
inline constexpr std::uint32_t pvx_find_attr_at = 20;
inline constexpr std::uint32_t pvx_find_name_length_at = 22;
inline constexpr std::uint32_t pvx_find_name_at = 23;
inline constexpr std::uint32_t pvx_max_name_length = 255;

// The country-information record: country word 0, code page word 2, date
// format word 4, currency text 6, thousands separator 11, decimal separator
// 13, date separator 15, time separator 17, data-list separator 24.
inline constexpr std::uint32_t pvx_country_info_size = 38;
inline constexpr std::uint32_t pvx_country_date_format_at = 4;
inline constexpr std::uint32_t pvx_country_date_separator_at = 15;

// The date-and-time record: hours 0, minutes 1, seconds 2, hundredths 3,
// day 4, month 5, year word 6, time zone word 8 (minutes, -1 unknown),
// weekday 10 (0 = Sunday).
inline constexpr std::uint32_t pvx_date_time_size = 11;

// The video mode record: length word 0, columns word 4, rows word 6.
inline constexpr std::uint16_t pvx_video_mode_size = 34;

// The volume-label record of level 2: a serial word at 0, the label's length
// at 4 and the label, NUL-terminated, from 5.
inline constexpr std::uint32_t pvx_fs_info_label_level = 2;
inline constexpr std::uint32_t pvx_fs_info_label_length_at = 4;
inline constexpr std::uint32_t pvx_fs_info_label_at = 5;

// The key record: character 0, scan code 1, status 2.
inline constexpr std::uint32_t pvx_key_record_size = 10;

// Return codes of the calls besides the model's own.
inline constexpr std::uint32_t pvx_error_invalid_function = 1;
inline constexpr std::uint32_t pvx_error_invalid_handle = 6;
inline constexpr std::uint32_t pvx_error_invalid_parameter = 87;
inline constexpr std::uint32_t pvx_error_buffer_overflow = 111;
