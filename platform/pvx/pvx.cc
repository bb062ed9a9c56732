// nolf2c's realisation of the platform operations through the PVX system
// calls, bound by ordinal number.
#include "platform/pvx/pvx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "platform/pvx/pvx_kernel.h"
#include "platform/record_bytes.h"

const std::size_t find_record_size = pvx_find_record_size;

namespace {

template <typename Call>
Call bind(PvxOrdinal ordinal) {
    const PvxEntry entry = pvx_entry(ordinal);
    if (entry == nullptr) {
        // Only a build whose call table lacks a call gets here: the program
        // cannot run, as a system refuses to load a program whose imports
        // it lacks.
        std::printf("%%System call %u is missing\n", static_cast<unsigned>(ordinal));
        std::fflush(stdout);
        std::exit(0);
    }
    return reinterpret_cast<Call>(entry);
}

// The registered find record and the process's search handle, which lives
// for the whole run.
FindData* find_buffer = nullptr;
std::uint16_t find_handle = 1;

}  // namespace

const PvxCalls& pvx_calls() {
    static const PvxCalls calls = {
        bind<PvxFindFirst>(pvx_ordinal_find_first),
        bind<PvxFindNext>(pvx_ordinal_find_next),
        bind<PvxQueryCurrentDisk>(pvx_ordinal_query_current_disk),
        bind<PvxQueryCountryInfo>(pvx_ordinal_query_country_info),
        bind<PvxGetDateTime>(pvx_ordinal_get_date_time),
        bind<PvxVideoGetMode>(pvx_ordinal_video_get_mode),
        bind<PvxKeyboardCharIn>(pvx_ordinal_keyboard_char_in),
        bind<PvxExit>(pvx_ordinal_exit),
        bind<PvxQueryFsInfo>(pvx_ordinal_query_fs_info),
        bind<PvxSetHardErrors>(pvx_ordinal_set_hard_errors),
        bind<PvxQueryFsAttach>(pvx_ordinal_query_fs_attach),
        bind<PvxOpen>(pvx_ordinal_open),
        bind<PvxDeviceIoctl>(pvx_ordinal_device_ioctl),
        bind<PvxClose>(pvx_ordinal_close),
        bind<PvxQueryCodePage>(pvx_ordinal_query_code_page),
    };
    return calls;
}

std::uint8_t find_attr(const FindData* record) {
    return bytes_of(record)[pvx_find_attr_at];  // the low byte of the attribute word
}

std::uint16_t find_time(const FindData* record) {
    return get16(bytes_of(record) + pvx_find_write_time_at);
}

std::uint16_t find_date(const FindData* record) {
    return get16(bytes_of(record) + pvx_find_write_date_at);
}

std::uint32_t find_size(const FindData* record) {
    return get32(bytes_of(record) + pvx_find_size_at);
}

const char* find_name(const FindData* record) {
    return reinterpret_cast<const char*>(bytes_of(record) + pvx_find_name_at);
}

void set_find_attr(FindData* record, std::uint8_t attr) {
    put16(bytes_of(record) + pvx_find_attr_at, attr);
}

bool set_find_name(FindData* record, const char* name) {
    const std::size_t length = std::strlen(name);
    if (length > pvx_max_name_length) return false;
    unsigned char* p = bytes_of(record);
    p[pvx_find_name_length_at] = static_cast<unsigned char>(length);
    std::memset(p + pvx_find_name_at, 0, pvx_find_record_size - pvx_find_name_at);
    std::memcpy(p + pvx_find_name_at, name, length);
    return true;
}

bool set_find_entry(FindData* record, const char* name, std::uint8_t attr, std::uint16_t time,
                    std::uint16_t date, std::uint32_t size) {
    if (!set_find_name(record, name)) return false;
    unsigned char* p = bytes_of(record);
    put16(p + pvx_find_attr_at, attr);
    put16(p + pvx_find_write_time_at, time);
    put16(p + pvx_find_write_date_at, date);
    put32(p + pvx_find_size_at, size);
    return true;
}

void clear_find_data(FindData* record) {
    std::memset(record, 0, pvx_find_record_size);
}

void set_find_buffer(FindData* record) {
    find_buffer = record;
}

int find_first(const char* pattern) {
    find_handle = 1;
    std::uint32_t count = 1;
    // Neither archive nor volume label.
    const std::uint16_t attr = attr_read_only | attr_hidden | attr_system | attr_directory;
    return static_cast<int>(pvx_calls().find_first(pattern, &find_handle, attr, find_buffer,
                                                   pvx_find_record_size, &count, 0));
}

int find_next() {
    std::uint32_t count = 1;
    return static_cast<int>(
        pvx_calls().find_next(find_handle, find_buffer, pvx_find_record_size, &count));
}

void find_uses_attributes(bool used) {
    pvx_use_attributes(used);
}

void current_drive_letter(char* letter) {
    std::uint32_t disk = 0, drive_map = 0;
    pvx_calls().query_current_disk(&disk, &drive_map);
    *letter = static_cast<char>(disk + 0x40);
}

void load_country_info(int* date_format, char* date_separator) {
    // The return code is not tested: a failed query leaves the buffer zero,
    // which reads as month-day-year without a separator.
    unsigned char buffer[pvx_country_info_size] = {};
    const PvxCountryCode current = {0, 850};
    std::uint32_t returned = 0;
    pvx_calls().query_country_info(sizeof buffer, &current, buffer, &returned);
    *date_format = get16(buffer + pvx_country_date_format_at);
    *date_separator = static_cast<char>(buffer[pvx_country_date_separator_at]);
}

void get_today(std::uint16_t* year, std::uint16_t* month, std::uint16_t* day) {
    unsigned char record[pvx_date_time_size] = {};
    pvx_calls().get_date_time(record);
    *day = record[4];
    *month = record[5];
    *year = get16(record + 6);
}

void get_now(std::uint16_t* hour, std::uint16_t* minute) {
    unsigned char record[pvx_date_time_size] = {};
    pvx_calls().get_date_time(record);
    *hour = record[0];
    *minute = record[1];
}

int screen_rows() {
    unsigned char mode[pvx_video_mode_size] = {};
    put16(mode, pvx_video_mode_size);
    pvx_calls().video_get_mode(mode, 0);
    return get16(mode + 6) - 1;
}

bool console_shows_utf8() {
    std::uint32_t page = 0;
    std::uint32_t returned = 0;
    return pvx_calls().query_code_page(sizeof page, &page, &returned) == 0 &&
           returned == sizeof page && page == 65001;
}

void wait_key() {
    std::fflush(stdout);  // the prompt must be on the screen before the wait
    unsigned char key[pvx_key_record_size] = {};
    pvx_calls().keyboard_char_in(key, 0, 0);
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
    pvx_calls().exit(1, status);
    std::abort();  // the exit call does not return
}

void read_volume_label(const char* pattern, char* label) {
    std::memset(label, 0, 13);
    // The pattern's letter is upper case: 'A' gives drive 1.
    const std::uint32_t drive = static_cast<unsigned char>(pattern[0]) - 0x40u;
    unsigned char info[18] = {};
    if (pvx_calls().query_fs_info(drive, pvx_fs_info_label_level, info, sizeof info) != 0) return;
    // The label is at most 11 characters; a longer one shows in the same
    // 8.3 form as on DOS, with the dot behind the eighth character.
    const char* text = reinterpret_cast<const char*>(info + pvx_fs_info_label_at);
    const std::size_t length = strnlen(text, 11);
    std::memcpy(label, text, length < 8 ? length : 8);
    if (length > 8) {
        label[8] = '.';
        std::memcpy(label + 9, text + 8, length - 8);
    }
}

namespace {

constexpr std::uint32_t error_not_ready = 21;

/// Appends a letter to a terminated class list.
void add_letter(char* list, char letter) {
    const std::size_t length = std::strlen(list);
    list[length] = letter;
    list[length + 1] = '\0';
}

}  // namespace

void classify_drives(char* fixed, char* local, char* removable, char* remote) {
    const PvxCalls& calls = pvx_calls();
    fixed[0] = local[0] = removable[0] = remote[0] = '\0';
    // An empty floppy drive must not stop the run with a pop-up while the
    // drives are only being sorted.
    calls.set_hard_errors(0);
    std::uint32_t disk = 0, drive_map = 0;
    calls.query_current_disk(&disk, &drive_map);
    for (int n = 1; n <= 26; ++n) {
        if ((drive_map >> (n - 1) & 1) == 0) continue;
        const char letter = static_cast<char>('A' + n - 1);
        const char device[3] = {letter, ':', '\0'};
        // A network drive is known by its attachment; it is never opened.
        // The return code is not needed: a failed query leaves the type 0.
        unsigned char attachment[14] = {};
        std::uint32_t length = sizeof attachment;
        calls.query_fs_attach(device, 0, pvx_fs_attach_by_name, attachment, &length, 0);
        if (get16(attachment) == pvx_attach_remote) {
            add_letter(remote, letter);
            add_letter(fixed, letter);
            continue;
        }
        std::uint32_t handle = 0, action = 0;
        const std::uint32_t opened = calls.open(device, &handle, &action, 0, 0, pvx_open_if_exists,
                                                pvx_open_drive_read_only, 0);
        if (opened == 0) {
            unsigned char data = 0;
            const unsigned char parameter = 0;
            if (calls.device_ioctl(handle, pvx_ioctl_disk, pvx_ioctl_removable_medium, &parameter,
                                   1, &data, 1) == 0) {
                if (data == 1) {
                    add_letter(fixed, letter);
                    add_letter(local, letter);
                } else {
                    add_letter(removable, letter);
                }
            }
            calls.close(handle);
        } else if (opened == error_not_ready) {
            add_letter(removable, letter);  // a drive without medium
        }
    }
    calls.set_hard_errors(1);
}
