// The one boundary between the search logic and the system it runs on.
//
// Each program links exactly one realisation of these operations: platform/dos
// for nolf, platform/pvx for nolf2c. Every operation is called from the single
// thread of the program, and none of them allocates memory for the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/attributes.h"  // the attribute bits of FindData

/// One directory entry as the system's own find record holds it. Its layout
/// belongs to the realisation (the DOS transfer area record, the PVX file-find
/// record); the search logic reaches its fields only through the accessors
/// below.
struct FindData;

/// Size in bytes of the system's find record: 44 on DOS, 284 on PVX.
extern const std::size_t find_record_size;

/// Field access to a find record. Time and date are packed: hour in bits
/// 15-11, minute in 10-5, seconds / 2 in 4-0; years since 1980 in bits 15-9,
/// month in 8-5, day in 4-0. The size is 32 bits.
std::uint8_t find_attr(const FindData* record);
std::uint16_t find_time(const FindData* record);
std::uint16_t find_date(const FindData* record);
std::uint32_t find_size(const FindData* record);
const char* find_name(const FindData* record);

/// Writes the attribute field (on PVX the whole attribute word).
void set_find_attr(FindData* record, std::uint8_t attr);
/// Writes the name field. Returns false, and leaves the record as it was, when
/// the name does not fit the system's name field.
bool set_find_name(FindData* record, const char* name);
/// Writes all five entry fields at once; false when the name does not fit.
bool set_find_entry(FindData* record, const char* name, std::uint8_t attr, std::uint16_t time,
                    std::uint16_t date, std::uint32_t size);
/// Sets every byte of the record to 0.
void clear_find_data(FindData* record);

/// Registers the one find record of the run; find_first and find_next fill it.
void set_find_buffer(FindData* record);

/// Starts a directory search. pattern is a drive path ending in a wildcard
/// name, such as "C:\\DATA\\*.*". Files of every kind (hidden and system ones
/// included) and subdirectories are found, never the volume label. Returns 0
/// when an entry was placed in the registered record, nonzero when none was.
/// Abandons any search in progress.
int find_first(const char* pattern);
/// Continues the most recent search: 0 when the next entry was placed in the
/// record, nonzero at the end.
int find_next();
/// Tells the system whether the run uses the entries' attributes beyond the
/// directory bit (what the listing shows, what the attribute predicates
/// test). When it does not, the system may leave unread what it keeps apart
/// from an entry's own metadata: hidden and system are then never set, and
/// archive and read-only come from the host's metadata alone. They are used
/// unless told otherwise.
void find_uses_attributes(bool used);

/// Writes the upper-case letter of the current drive.
void current_drive_letter(char* letter);

/// Reads the country's date conventions: date_format 0 month-day-year,
/// 1 day-month-year, 2 year-month-day; the separator may be 0 (none).
void load_country_info(int* date_format, char* date_separator);

/// Today as a full year (1993, not 13), month 1-12 and day 1-31.
void get_today(std::uint16_t* year, std::uint16_t* month, std::uint16_t* day);
/// The time of day: hour 0-23, minute 0-59.
void get_now(std::uint16_t* hour, std::uint16_t* minute);

/// The number of text rows of the console minus one (24 on a 25-row screen).
int screen_rows();

/// Whether standard output is a console that shows UTF-8 (code page 65001):
/// the box-drawing characters then go out in UTF-8. Files, pipes and other
/// consoles get the code page 437 bytes.
bool console_shows_utf8();

/// Waits for one key stroke, not echoed, and discards it. Returns at once
/// when there is no keyboard to read.
void wait_key();

/// Tells how far the search has come: the directory being read (length
/// bytes of folder) and the entries read so far; called every so many
/// entries, not for each. Where standard error is a terminal and standard
/// output has had nothing for about a second, the system shows them there
/// on one status line, which clear_search_status takes away.
void show_search_status(const char* folder, std::size_t length, std::uint64_t entries);
/// Takes the status line away if one shows; called before anything is
/// written to standard output.
void clear_search_status();

/// Writes out all buffered output and ends the process with the status (the
/// match count or 0); a status line is taken away first. Does not return.
[[noreturn]] void exit_program(std::uint32_t status);

// Drive operations, used by the drive selection.

/// Fills the four class lists with upper-case drive letters in ascending
/// order, each terminated: removable (selected by "?"), fixed ("*"), local
/// fixed ("@") and remote fixed ("!"). Each buffer holds 27 characters.
void classify_drives(char* fixed, char* local, char* removable, char* remote);

/// Reads the volume label of the drive that pattern ("D:\\*.*") names, in 8.3
/// form (ABCDEFGH.IJK), into label (13 characters). A drive without a label
/// gives " " (DOS) or "" (PVX).
void read_volume_label(const char* pattern, char* label);
