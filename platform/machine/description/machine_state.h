// The machine's configuration as loaded at start, shared by the parts of the
// model. Only the model includes this header.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/metadata/dos_attributes.h"

/// The longest volume label the systems hold.
inline constexpr std::size_t max_label_length = 11;

struct MachineDrive {
    DriveKind kind = DriveKind::absent;
    std::string host_dir;       // absolute host directory of the drive's root
    std::string label;          // at most 11 characters; empty for none
    std::string cwd;            // current directory as a drive path ("\\WORK"); "\\" for the root
    int alias_of = -1;          // for DriveKind::alias: the drive now in use
    bool cwd_reachable = true;  // false: relative paths of the drive find nothing
    /// Where its entries' DOS attributes come from; none given: chosen for
    /// each file system by its type.
    std::optional<AttrSource> attributes = std::nullopt;
};

enum class CountrySource { host, fixed, fail };

struct MachineConfig {
    NameForm name_form = NameForm::long_names;
    MachineDrive drives[26];
    int current_drive = 2;
    CountrySource country_source = CountrySource::host;
    int country_order = 0;
    char country_separator = '-';
    bool clock_fixed = false;
    int clock_year = 0, clock_month = 0, clock_day = 0;
    int clock_hour = 0, clock_minute = 0, clock_second = 0;
    /// Devices of pseudo file systems (proc, sysfs, ...), never entered.
    std::vector<dev_t> pseudo_devices;
};

/// The machine of this run.
extern MachineConfig machine;

/// Forgets every resolved path and open search; for tests that reload the
/// machine, and for machine_start.
void machine_reset_directories();

/// Drops the metadata fetched ahead of the search, so that the entries not
/// yet handed out are looked up again when they are asked for; for a pause
/// during which the tree may change.
void machine_forget_fetched();
