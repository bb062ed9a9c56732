// The emulated DOS kernel: each int 21h service that nolf uses, answered from
// the machine model.
#include "platform/dos/dos_kernel.h"

#include <cstring>

#include "platform/machine/machine.h"
#include "platform/record_bytes.h"

namespace {

// The transfer area before the program registers its own, as DOS keeps one
// in every program's prefix.
unsigned char default_transfer_area[dos_find_record_size];
unsigned char* transfer_area = default_transfer_area;

// Each find first gets a new serial number, kept in the first bytes of the
// record's search state; find next continues only the search whose number
// the registered record holds, like DOS, which keeps its whole search state
// there.
std::uint32_t open_search = 0;
std::uint32_t last_serial = 0;

std::uint8_t low_byte(std::uint16_t reg) {
    return static_cast<std::uint8_t>(reg);
}
std::uint8_t high_byte(std::uint16_t reg) {
    return static_cast<std::uint8_t>(reg >> 8);
}
std::uint16_t bytes(int high, int low) {
    return static_cast<std::uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
}
void set_al(DosRegisters& r, int value) {
    r.ax = bytes(high_byte(r.ax), value);
}

void fail(DosRegisters& r, int code) {
    r.ax = static_cast<std::uint16_t>(code);
    r.carry = true;
}

/// Whether the record's name field holds the entry's name: 12 characters.
bool fits(const MachineEntry& entry) {
    return std::strlen(entry.name) < dos_find_name_size;
}

void fill_transfer_area(const MachineEntry& entry, std::uint32_t serial) {
    unsigned char* p = transfer_area;
    std::memset(p, 0, dos_find_record_size);
    put32(p, serial);
    p[dos_find_attr_at] = entry.attr;
    put16(p + dos_find_time_at, entry.time);
    put16(p + dos_find_date_at, entry.date);
    put32(p + dos_find_size_at, entry.size);
    std::memcpy(p + dos_find_name_at, entry.name, std::strlen(entry.name) + 1);
}

/// Moves past entries whose names the record cannot hold; an 8.3 machine
/// gives none, but a long name must never be cut into a different one.
int skip_unfit(int result, MachineEntry* entry) {
    while (result == machine_ok && !fits(*entry)) result = machine_find_next(entry);
    return result;
}

void find_first_service(DosRegisters& r) {
    const char* pattern = static_cast<const char*>(r.ds_dx);
    if (pattern == nullptr) return fail(r, machine_path_not_found);
    // CL holds the attributes; the model reads them as DOS does.
    MachineEntry entry{};
    const int result = skip_unfit(machine_find_first(pattern, low_byte(r.cx), &entry), &entry);
    if (result != machine_ok) {
        open_search = 0;
        return fail(r, result);
    }
    open_search = ++last_serial;
    if (open_search == 0) open_search = ++last_serial;  // 0 means no search
    fill_transfer_area(entry, open_search);
    r.ax = 0;
    r.carry = false;
}

void find_next_service(DosRegisters& r) {
    if (open_search == 0 || get32(transfer_area) != open_search) {
        return fail(r, machine_no_more_files);
    }
    MachineEntry entry{};
    const int result = skip_unfit(machine_find_next(&entry), &entry);
    if (result != machine_ok) {
        open_search = 0;
        return fail(r, result);
    }
    fill_transfer_area(entry, open_search);
    r.ax = 0;
    r.carry = false;
}

/// The 34-byte country block: date format word 0, currency "$" at 2,
/// thousands separator at 7, decimal separator at 9, date separator at 11,
/// time separator at 13, data-list separator at 22.
void country_information(DosRegisters& r) {
    // Only the query of the current country is served, not setting one.
    if (low_byte(r.ax) != 0 || r.dx == 0xFFFF) return fail(r, 1);
    const MachineCountry country = machine_country();
    if (!country.ok) return fail(r, machine_file_not_found);
    unsigned char* block = static_cast<unsigned char*>(r.ds_dx);
    if (block == nullptr) return fail(r, 1);
    std::memset(block, 0, 34);
    put16(block, static_cast<std::uint16_t>(country.date_order));
    block[2] = '$';
    block[7] = ',';
    block[9] = '.';
    block[11] = static_cast<unsigned char>(country.separator);
    block[13] = ':';
    block[16] = 2;
    block[22] = ',';
    r.bx = 1;
    r.carry = false;
}

/// The drive of an IOCTL call: BL counts from 1, and 0 is the current drive.
/// -1 for a drive that does not exist.
int ioctl_drive(const DosRegisters& r) {
    const int bl = low_byte(r.bx);
    if (bl > 26) return -1;
    const int drive = bl == 0 ? machine_current_drive() : bl - 1;
    return machine_drive_kind(drive) == DriveKind::absent ? -1 : drive;
}

bool has_alias(int drive) {
    for (int other = 0; other < 26; ++other) {
        if (machine_drive_kind(other) == DriveKind::alias && machine_alias_target(other) == drive) {
            return true;
        }
    }
    return false;
}

void ioctl(DosRegisters& r) {
    const int sub = low_byte(r.ax);
    if (sub != 0x08 && sub != 0x09 && sub != 0x0E) return fail(r, 1);
    const int drive = ioctl_drive(r);
    if (drive < 0) return fail(r, machine_invalid_drive);
    const DriveKind kind = machine_drive_kind(drive);
    const DriveKind device = machine_device_kind(drive);
    r.carry = false;
    switch (sub) {
        case 0x08:
            // The network redirector knows no block-device requests.
            if (device == DriveKind::remote) return fail(r, 1);
            r.ax = device == DriveKind::fixed ? 1 : 0;
            break;
        case 0x09:
            r.dx = device == DriveKind::remote ? 0x1000 : 0;
            break;
        case 0x0E: {
            int in_use = 0;  // the device has only this letter
            if (kind == DriveKind::alias) {
                in_use = machine_alias_target(drive) + 1;
            } else if (has_alias(drive)) {
                in_use = drive + 1;
            }
            r.ax = static_cast<std::uint16_t>(in_use);
            break;
        }
    }
}

}  // namespace

void int21(DosRegisters& r) {
    switch (high_byte(r.ax)) {
        case 0x08: {
            // A terminal without keys answers 0 at once, as DOS does at the
            // end of redirected input.
            const int key = machine_read_key();
            set_al(r, key < 0 ? 0 : key);
            break;
        }
        case 0x19:
            set_al(r, machine_current_drive());
            break;
        case 0x1A:
            transfer_area = r.ds_dx ? static_cast<unsigned char*>(r.ds_dx) : default_transfer_area;
            break;
        case 0x2A: {
            const MachineClock clock = machine_clock();
            r.cx = static_cast<std::uint16_t>(clock.year);
            r.dx = bytes(clock.month, clock.day);
            set_al(r, clock.weekday);
            break;
        }
        case 0x2C: {
            const MachineClock clock = machine_clock();
            r.cx = bytes(clock.hour, clock.minute);
            r.dx = bytes(clock.second, clock.hundredths);
            break;
        }
        case 0x38:
            country_information(r);
            break;
        case 0x44:
            ioctl(r);
            break;
        case 0x4C:
            machine_exit(low_byte(r.ax));
        case 0x4E:
            find_first_service(r);
            break;
        case 0x4F:
            find_next_service(r);
            break;
        case 0x66:
            // Get global code page (AL 01h): BX the console's, DX the one
            // the system started with.
            if (low_byte(r.ax) != 0x01) return fail(r, 1);
            r.bx = static_cast<std::uint16_t>(machine_console_code_page());
            r.dx = 437;
            r.carry = false;
            break;
        default:
            fail(r, 1);
            break;
    }
}

void dos_use_attributes(bool used) {
    machine_use_attributes(used);
}

std::uint8_t bios_data_byte(std::uint16_t offset) {
    if (offset != 0x84) return 0;
    const int rows = machine_console_rows();
    if (rows <= 0) return 0;
    return static_cast<std::uint8_t>(rows > 256 ? 255 : rows - 1);
}
