// The emulated machine that serves both systems: drives mapped to host
// directories, their files, the clock, the country conventions and the
// console. The DOS and PVX layers translate their system calls into these
// procedures; nothing here knows about registers or record layouts.
#pragma once

#include <cstddef>
#include <cstdint>

/// How the running system sees names: nolf sees 8.3 names, nolf2c host names.
enum class NameForm { long_names, short_names };

enum class DriveKind : std::uint8_t {
    absent,
    fixed,            // a local hard disk
    remote,           // a network drive
    removable,        // removable, medium present
    removable_empty,  // removable, no medium: exists but cannot be read
    alias,            // the second letter of another drive's device
};

/// Error codes of the model, the same numbers on both systems.
inline constexpr int machine_ok = 0;
inline constexpr int machine_file_not_found = 2;
inline constexpr int machine_path_not_found = 3;
inline constexpr int machine_access_denied = 5;
inline constexpr int machine_invalid_drive = 15;
inline constexpr int machine_no_more_files = 18;
inline constexpr int machine_not_ready = 21;

/// Loads the machine: the description named by NOLF_MACHINE, or the default
/// machine built from this host. A description that cannot be read or has a
/// bad line writes one "%..." message naming the file, the line and the fault
/// to standard output and ends the process with status 0.
void machine_start(NameForm form);

/// One directory entry as the model delivers it. name points into the
/// model's own storage and stays valid until the next find call.
struct MachineEntry {
    const char* name;
    std::uint8_t attr;   // the bits of platform/attributes.h
    std::uint16_t time;  // packed: hour 15-11, minute 10-5, seconds/2 4-0
    std::uint16_t date;  // packed: years since 1980 15-9, month 8-5, day 4-0
    std::uint32_t size;  // 4294967295 for larger files, 0 for directories
};

/// Starts the one directory search. pattern is a drive path whose last
/// component is a name pattern ("C:\\S\\*.*", "C:DATA\\*.*"); search_attr is
/// the 'may have' set of the H, S, D bits (plain and archived files are always
/// found, the other bits are ignored), or exactly attr_volume to find the
/// drive's volume label. Returns machine_ok with the first entry, or an error
/// code.
int machine_find_first(const char* pattern, std::uint8_t search_attr, MachineEntry* entry);
/// The next entry of the search, or machine_no_more_files.
int machine_find_next(MachineEntry* entry);
/// Whether the searches read the DOS attributes that file systems keep apart
/// from an entry's metadata (true until told otherwise). Without them an
/// entry has the directory, archive and read-only bits its host metadata
/// gives, and no look-up per entry.
void machine_use_attributes(bool used);

/// The current drive, 0 for A.
int machine_current_drive();
/// Bit n set when drive n (0 = A) exists, whatever its kind.
std::uint32_t machine_drive_map();
DriveKind machine_drive_kind(int drive);
/// For an alias drive, the drive whose letter is now in use; otherwise the
/// drive itself.
int machine_alias_target(int drive);
/// The kind of the device that a letter reaches: the second letter of a
/// device answers for the device, as its target does.
DriveKind machine_device_kind(int drive);
/// The drive's volume label, at most 11 characters; "" when it has none.
const char* machine_drive_label(int drive);

struct MachineCountry {
    bool ok;         // false: the country query fails
    int date_order;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
    char separator;  // 0 for none
};
MachineCountry machine_country();

struct MachineClock {
    int year, month, day, weekday;  // weekday 0 = Sunday
    int hour, minute, second, hundredths;
};
MachineClock machine_clock();

/// Text rows of the console on standard output, 0 when unknown.
int machine_console_rows();
/// The code page the console on standard output shows: 65001 (UTF-8) when
/// standard output is a terminal whose locale's character set is UTF-8, 437
/// otherwise, files and pipes included.
int machine_console_code_page();
/// Waits for one key from the terminal without echo and returns its code;
/// returns -1 at once when there is no terminal or it reports end of input.
int machine_read_key();

/// The status line of a long quiet search, on standard error where it is a
/// terminal: given the folder being read (length bytes) and the entries read
/// so far, every so many entries, it shows them on one line once standard
/// output has had nothing for a second (NOLF_STATUS: a number of
/// milliseconds instead, "0" or "off" for never), and draws the line again
/// a few times a second at most. Called from the search's thread only.
void machine_show_status(const char* folder, std::size_t length, std::uint64_t entries);
/// Takes the status line away where one shows, and notes that standard
/// output is written: called before each write there.
void machine_clear_status();

/// Writes out standard output and ends the process with the status as given.
[[noreturn]] void machine_exit(int status);

/// Whether the calling thread is one of the machine's own workers, which
/// fetch metadata and read ahead for the search: one that runs out of memory
/// leaves its work to the search and stops, where the search itself ends the
/// run.
bool machine_on_worker_thread();

/// Gives the storage the machine keeps back while its workers run to the
/// heap, and sends the workers away once they have finished what they are
/// doing: true when there was such storage, and an allocation that failed
/// may be tried again.
bool machine_give_up_reserve();

/// On the search's thread, once even that storage did not suffice: waits for
/// the workers to leave and gives back what their threads hold, where the
/// search may wait for them. True when it did, and an allocation that failed
/// may be tried again.
bool machine_end_workers_for_memory();
