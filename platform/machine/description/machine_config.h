// The parts of loading the machine that work on text, kept apart from the
// host so that they can be tried on any input. Only the model and its tests
// include this header.
#pragma once

#include <string>

#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"

/// Parses the description text of the file path into config (which is reset
/// first; its pseudo_devices are kept). Relative directories are taken from
/// the folder of path. On a bad line returns false with the whole message,
/// "%Machine description FILE, line N: WHAT\n", in error.
bool parse_machine_description(const std::string& path, const std::string& text,
                               MachineConfig* config, std::string* error);

/// Reads and parses the description file at path; false with the message in
/// error when it cannot be read or has a bad line.
bool load_machine_description(const std::string& path, MachineConfig* config, std::string* error);

/// The date conventions of a locale, from its name (as setlocale reports it)
/// and its date format (nl_langinfo(D_FMT)). The C and POSIX locales, and any
/// format whose order cannot be made out, give month-day-year with '-'.
MachineCountry country_from_date_format(const char* locale_name, const char* date_format);

/// The whole text of a small file the host keeps about itself (under /proc
/// or /sys); "" where it cannot be read.
std::string read_small_file(const std::string& path);

/// This process's mount table, /proc/self/mountinfo; "" where the host has
/// none.
std::string read_mount_table();

/// Adds what a mount table in /proc/self/mountinfo form holds to config:
/// the devices of pseudo file systems to pseudo_devices and, when
/// with_drives is set, network file systems and removable media as drives
/// from D on, in table order.
void add_host_mounts(const std::string& mountinfo, bool with_drives, MachineConfig* config);

/// Drive C of the default machine: the host's root, fixed and current, its
/// current directory the process's working directory.
void load_default_machine(MachineConfig* config);

/// The date conventions of the host's locale (LC_TIME from the environment),
/// leaving the program's own locale as it was.
MachineCountry host_country();
