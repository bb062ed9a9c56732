// nolf's realisation of the platform operations through int 21h and the
// BIOS data area.
#include "platform/dos/dos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_kernel.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "platform/record_bytes.h"

const std::size_t find_record_size = dos_find_record_size;

namespace {

constexpr std::size_t max_name_length = dos_find_name_size - 1;

}  // namespace

std::uint8_t find_attr(const FindData* record) {
    return bytes_of(record)[dos_find_attr_at];
}

std::uint16_t find_time(const FindData* record) {
    return get16(bytes_of(record) + dos_find_time_at);
}

std::uint16_t find_date(const FindData* record) {
    return get16(bytes_of(record) + dos_find_date_at);
}

std::uint32_t find_size(const FindData* record) {
    return get32(bytes_of(record) + dos_find_size_at);
}

const char* find_name(const FindData* record) {
    return reinterpret_cast<const char*>(bytes_of(record) + dos_find_name_at);
}

void set_find_attr(FindData* record, std::uint8_t attr) {
    bytes_of(record)[dos_find_attr_at] = attr;
}

bool set_find_name(FindData* record, const char* name) {
    const std::size_t length = std::strlen(name);
    if (length > max_name_length) return false;
    unsigned char* field = bytes_of(record) + dos_find_name_at;
    std::memset(field, 0, dos_find_name_size);
    std::memcpy(field, name, length);
    return true;
}

bool set_find_entry(FindData* record, const char* name, std::uint8_t attr, std::uint16_t time,
                    std::uint16_t date, std::uint32_t size) {
    if (!set_find_name(record, name)) return false;
    unsigned char* p = bytes_of(record);
    p[dos_find_attr_at] = attr;
    put16(p + dos_find_time_at, time);
    put16(p + dos_find_date_at, date);
    put32(p + dos_find_size_at, size);
    return true;
}

void clear_find_data(FindData* record) {
    std::memset(record, 0, dos_find_record_size);
}

namespace {

// The find record registered as the transfer area; the label search lands
// there too.
FindData* find_buffer = nullptr;

}  // namespace

void set_find_buffer(FindData* record) {
    find_buffer = record;
    DosRegisters r = dos_registers(0x1A00, record);
    int21(r);
}

int find_first(const char* pattern) {
    DosRegisters r = dos_registers(0x4E00, const_cast<char*>(pattern));
    // Everything but the volume label.
    r.cx = attr_read_only | attr_hidden | attr_system | attr_directory | attr_archive;
    int21(r);
    return r.ax == 2 || r.ax == 18 || r.carry ? -1 : 0;
}

int find_next() {
    DosRegisters r = dos_registers(0x4F00);
    int21(r);
    // 18 is DOS's end signal; the carry flag is not consulted.
    return r.ax == 18 ? -1 : 0;
}

void find_uses_attributes(bool used) {
    dos_use_attributes(used);
}

void current_drive_letter(char* letter) {
    DosRegisters r = dos_registers(0x1900);
    int21(r);
    *letter = static_cast<char>('A' + (r.ax & 0xFF));
}

void load_country_info(int* date_format, char* date_separator) {
    // The result is not tested: a failed query leaves the block zero, which
    // reads as month-day-year without a separator.
    unsigned char block[34] = {};
    DosRegisters r = dos_registers(0x3800, block);
    int21(r);
    *date_format = block[0];
    *date_separator = static_cast<char>(block[11]);
}

void get_today(std::uint16_t* year, std::uint16_t* month, std::uint16_t* day) {
    DosRegisters r = dos_registers(0x2A00);
    int21(r);
    *year = r.cx;
    *month = r.dx >> 8;
    *day = r.dx & 0xFF;
}

void get_now(std::uint16_t* hour, std::uint16_t* minute) {
    DosRegisters r = dos_registers(0x2C00);
    int21(r);
    *hour = r.cx >> 8;
    *minute = r.cx & 0xFF;
}

int screen_rows() {
    // A display whose BIOS does not keep the byte counts as 25 rows.
    const std::uint8_t last_row = bios_data_byte(0x84);
    return last_row == 0 ? 24 : last_row;
}

bool console_shows_utf8() {
    DosRegisters r = dos_registers(0x6601);
    int21(r);
    return !r.carry && r.bx == 65001;
}

void wait_key() {
    std::fflush(stdout);  // the prompt must be on the screen before the wait
    DosRegisters r = dos_registers(0x0800);
    int21(r);
}

// The status line is the host's own, below the system: none of its calls
// carries it.
void show_search_status(const char* folder, std::size_t length, std::uint64_t entries) {
    machine_show_status(folder, length, entries);
}

void clear_search_status() {
    machine_clear_status();
}

void exit_program(std::uint32_t status) {
    machine_clear_status();
    std::fflush(stdout);
    // The parent sees 8 bits: a larger count ends with the largest of them
    // rather than wrapping to a smaller one, or to 0, which says "none".
    const std::uint32_t code = status > 0xFF ? 0xFF : status;
    DosRegisters r = dos_registers(static_cast<std::uint16_t>(0x4C00 | code));
    int21(r);
    std::abort();  // function 4Ch does not return
}

void read_volume_label(const char* pattern, char* label) {
    DosRegisters r = dos_registers(0x4E00, const_cast<char*>(pattern));
    r.cx = attr_volume;  // the volume label alone
    int21(r);
    if (r.ax == 2 || r.ax == 18 || r.carry || find_buffer == nullptr) {
        std::strcpy(label, " ");
        return;
    }
    // The system gives the label in 8.3 form, at most 12 characters.
    std::memcpy(label, find_name(find_buffer), dos_find_name_size);
    label[12] = '\0';
}

std::uint16_t drive_is_removable(int n) {
    DosRegisters r = dos_registers(0x4408);
    r.bx = static_cast<std::uint16_t>(n);
    int21(r);
    // AX answers whatever the carry flag: 0 removable, 1 fixed (also the
    // invalid-function answer of a network drive), else an error code.
    if (r.ax != 0) return r.ax;
    DosRegisters map = dos_registers(0x440E);
    map.bx = static_cast<std::uint16_t>(n);
    int21(map);
    // The drive map names the letter by which the device is reached now;
    // any other letter of it is a second name, left out.
    const int in_use = map.ax & 0xFF;
    return in_use == 0 || in_use == n ? 0 : static_cast<std::uint16_t>(100 + in_use);
}

std::uint16_t drive_is_remote(int n) {
    DosRegisters r = dos_registers(0x4409);
    r.bx = static_cast<std::uint16_t>(n);
    int21(r);
    // A failed query leaves DX without an answer: the drive counts as local.
    if (r.carry) return 0;
    return r.dx & 0x1000;
}

void classify_drives(char* fixed, char* local, char* removable, char* remote) {
    std::size_t n_fixed = 0, n_local = 0, n_removable = 0, n_remote = 0;
    for (int n = 1; n <= 26; ++n) {
        const char letter = static_cast<char>('A' + n - 1);
        const std::uint16_t kind = drive_is_removable(n);
        if (kind == 0) {
            removable[n_removable++] = letter;
        } else if (kind == 1) {
            fixed[n_fixed++] = letter;
            if (drive_is_remote(n) != 0) {
                remote[n_remote++] = letter;
            } else {
                local[n_local++] = letter;
            }
        }
    }
    fixed[n_fixed] = local[n_local] = removable[n_removable] = remote[n_remote] = '\0';
}
