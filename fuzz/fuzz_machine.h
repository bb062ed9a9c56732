// The machine the fuzz targets of the core run on, as the input describes
// it: its drives and their labels, one directory tree that every drive
// shows, the clock, the country conventions and the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One entry of a directory of the fuzz machine, as its find record shows it.
struct FuzzEntry {
    std::string name;  // never empty, and it fits the core's name buffer
    std::uint8_t attr = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t size = 0;
    std::size_t listing = 0;  // of a directory: its own entries, in FuzzMachine::listings
};

struct FuzzMachine {
    /// The directories' entries in the order the searches find them; the
    /// first is the root of every drive.
    std::vector<std::vector<FuzzEntry>> listings{1};
    char current_drive = 'C';
    // The drive classes as classify_drives gives them; a drive exists when
    // it is in one of them or is the current one.
    std::string fixed = "CDE", local = "CD", removable = "A", remote = "E";
    std::string labels[26] = {"", "", "SYSTEM"};  // in 8.3 form; empty for none
    int date_format = 1;
    char date_separator = '.';
    std::uint16_t year = 1993, month = 9, day = 30, hour = 14, minute = 3;
    int rows = 24;         // screen_rows
    bool console = false;  // standard output is a console: the run pages
    /// The allocation of the run that gives no storage, counted from 1; 0
    /// for none.
    unsigned long failing_allocation = 0;
};

/// The machine of the current run.
extern FuzzMachine fuzz_machine;

/// Describes the machine by text. Its first line holds settings, words of
/// the form key=value: fixed=, local=, removable=, remote= (drive letters),
/// current= (a letter), a drive letter (its label: C=SYSTEM), date=Y-M-D,
/// time=H:M, country= (the date format's digit and the separator, none when
/// it has only the digit), rows=, console=1, fail=N. Each further line is
/// one entry, "ATTRS SIZE Y-M-D H:M:S NAME" (ATTRS the letters of ADSHR,
/// "-" for none; fields out of range wrap into their bits), or a line of
/// another form: a plain file by that name. An entry belongs to the directory
/// above it that is indented one blank less (the root for none), or the
/// deepest one open.
void describe_fuzz_machine(std::string_view text);
