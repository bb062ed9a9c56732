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
    pvx_ordinal_set_hard_errors = 10,
    pvx_ordinal_query_fs_attach = 11,
    pvx_ordinal_open = 12,
    pvx_ordinal_device_ioctl = 13,
    pvx_ordinal_close = 14,
    pvx_ordinal_query_code_page = 15,
    pvx_ordinal_last = pvx_ordinal_query_code_page,  // the table holds 1 to this
};

/// An entry of the call table; cast it to the call's own type below before
/// calling it.
using PvxEntry = void (*)();

/// Not a system call but a word to the machine below the kernel: whether the
/// find calls must read the entries' attributes (see find_uses_attributes).
void pvx_use_attributes(bool used);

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
/// The code pages of the process: the current one first, then those the
/// system is prepared for, as many as length bytes hold (4 bytes each);
/// *returned_length is set to the bytes filled. 111 when length cannot hold
/// the current one.
using PvxQueryCodePage = std::uint32_t (*)(std::uint32_t length, std::uint32_t* code_pages,
                                           std::uint32_t* returned_length);

/// Switches the system's hard-error pop-ups off (0) or on (1) for the
/// process. While they are on, a call that meets a drive without medium would
/// ask the user; the model has no one to ask, so the call fails with 21 either
/// way, and the pop-up is only told to pvx_hard_error_popup.
using PvxSetHardErrors = std::uint32_t (*)(std::uint32_t flag);
/// Which file system a device ("C:") is attached to. With ordinal 0 and level
/// 1 (query by name) fills the attachment record below as far as *length
/// allows and sets *length to the bytes filled. Fails with 15 for a drive
/// that does not exist and 21 for one without medium, leaving the buffer as
/// it was; with 111 when the whole record does not fit, its fixed part
/// filled when the buffer holds that.
using PvxQueryFsAttach = std::uint32_t (*)(const char* device, std::uint32_t ordinal,
                                           std::uint32_t level, void* buffer, std::uint32_t* length,
                                           std::uint32_t reserved);
/// Opens an object. The model serves the open of a whole drive as a device:
/// name "C:", open flag 0001h (open if it exists) and the device bit 8000h
/// in mode, read only. Sets *handle and *action (1: it existed). Fails with
/// 15 for a drive that does not exist, 21 for one without medium, 50 for a
/// network drive, which cannot be opened as a device, and 4 when no handle
/// is free.
using PvxOpen = std::uint32_t (*)(const char* name, std::uint32_t* handle, std::uint32_t* action,
                                  std::uint32_t size, std::uint32_t attribute,
                                  std::uint32_t open_flag, std::uint32_t open_mode,
                                  std::uint32_t reserved);
/// A device I/O-control call on an open drive. Category 8 (disk) function
/// 20h (is the medium removable) takes a 1-byte parameter of 0 and fills a
/// 1-byte data area: 0 removable, 1 not removable.
using PvxDeviceIoctl = std::uint32_t (*)(std::uint32_t handle, std::uint32_t category,
                                         std::uint32_t function, const void* parameter,
                                         std::uint32_t parameter_length, void* data,
                                         std::uint32_t data_length);
/// Closes a handle that the open call gave; 6 for any other.
using PvxClose = std::uint32_t (*)(std::uint32_t handle);

/// Told where the system would show its hard-error pop-up: the library's
/// own (hard_error_seam.cc) does nothing, there being no one to ask; a test
/// that defines it counts them.
void pvx_hard_error_popup();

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

// The attachment record of level 1: the attachment type word at 0 (3 a
// local drive, 4 a network drive), the lengths of the device name, of the
// file system's name and of its data at 2, 4 and 6, then the three texts,
// each NUL-terminated, from 8.
inline constexpr std::uint32_t pvx_fs_attach_by_name = 1;
inline constexpr std::uint32_t pvx_fs_attach_fixed_size = 8;
inline constexpr std::uint16_t pvx_attach_local = 3;
inline constexpr std::uint16_t pvx_attach_remote = 4;

// The open of a whole drive.
inline constexpr std::uint32_t pvx_open_if_exists = 0x0001;
inline constexpr std::uint32_t pvx_open_drive_read_only = 0x8040;  // device, deny none, read
inline constexpr std::uint32_t pvx_open_device_bit = 0x8000;

// The disk category of the I/O-control call and its removable-medium query.
inline constexpr std::uint32_t pvx_ioctl_disk = 8;
inline constexpr std::uint32_t pvx_ioctl_removable_medium = 0x20;

// The key record: character 0, scan code 1, status 2.
inline constexpr std::uint32_t pvx_key_record_size = 10;

// Return codes of the calls besides the model's own.
inline constexpr std::uint32_t pvx_error_invalid_function = 1;
inline constexpr std::uint32_t pvx_error_too_many_open = 4;
inline constexpr std::uint32_t pvx_error_not_supported = 50;
inline constexpr std::uint32_t pvx_error_invalid_handle = 6;
inline constexpr std::uint32_t pvx_error_invalid_parameter = 87;
inline constexpr std::uint32_t pvx_error_buffer_overflow = 111;
