// The emulated PVX kernel: the system calls nolf2c binds, answered from the
// machine model.
#include "platform/pvx/pvx_kernel.h"

#include <cstring>
#include <iterator>

#include "platform/attributes.h"
#include "platform/machine/machine.h"
#include "platform/machine/names/ascii.h"
#include "platform/record_bytes.h"

namespace {

// The one search handle of the process.
constexpr std::uint16_t process_search_handle = 1;

bool search_open = false;

bool hard_errors_on = true;

/// A drive without medium is a hard error: the system would ask the user
/// unless the pop-ups are off. The model's answer is always "fail".
std::uint32_t meet_not_ready_drive() {
    if (hard_errors_on) pvx_hard_error_popup();
    return machine_not_ready;
}

/// Fills the file-find record; false when the buffer cannot hold the entry.
bool fill_find_record(const MachineEntry& entry, void* buffer, std::uint32_t length) {
    const std::size_t name_length = std::strlen(entry.name);
    if (name_length > pvx_max_name_length || length < pvx_find_name_at + name_length + 1) {
        return false;
    }
    unsigned char* p = static_cast<unsigned char*>(buffer);
    // Only the last write is kept on the model's drives; the creation and
    // last-access fields stay 0, as file systems without them report.
    std::memset(p, 0, pvx_find_name_at);
    put16(p + pvx_find_write_date_at, entry.date);
    put16(p + pvx_find_write_time_at, entry.time);
    put32(p + pvx_find_size_at, entry.size);
    put32(p + pvx_find_allocated_at, entry.size);
    put16(p + pvx_find_attr_at, entry.attr);
    p[pvx_find_name_length_at] = static_cast<unsigned char>(name_length);
    std::memcpy(p + pvx_find_name_at, entry.name, name_length + 1);
    return true;
}

std::uint32_t deliver(int result, const MachineEntry& entry, void* buffer, std::uint32_t length,
                      std::uint32_t* count) {
    if (result != machine_ok) {
        search_open = false;
        *count = 0;
        return static_cast<std::uint32_t>(result);
    }
    // One entry per call, whatever the count asked for: the record has no
    // link to a following one.
    if (!fill_find_record(entry, buffer, length)) {
        *count = 0;
        return pvx_error_buffer_overflow;
    }
    *count = 1;
    return 0;
}

std::uint32_t find_first_call(const char* pattern, std::uint16_t* handle, std::uint16_t attr,
                              void* buffer, std::uint32_t length, std::uint32_t* count,
                              std::uint32_t reserved) {
    if (pattern == nullptr || handle == nullptr || buffer == nullptr || count == nullptr ||
        reserved != 0) {
        return pvx_error_invalid_parameter;
    }
    if (*handle != process_search_handle) return pvx_error_invalid_handle;
    // The label bit counts only alone, as the model reads it; in a wider set
    // it is dropped with the bits of the high byte.
    const std::uint8_t search =
        attr == attr_volume ? attr_volume : static_cast<std::uint8_t>(attr & ~attr_volume);
    MachineEntry entry{};
    const int result = machine_find_first(pattern, search, &entry);
    search_open = result == machine_ok;
    if (result == machine_not_ready) meet_not_ready_drive();
    return deliver(result, entry, buffer, length, count);
}

std::uint32_t find_next_call(std::uint16_t handle, void* buffer, std::uint32_t length,
                             std::uint32_t* count) {
    if (buffer == nullptr || count == nullptr) return pvx_error_invalid_parameter;
    if (handle != process_search_handle) return pvx_error_invalid_handle;
    if (!search_open) {
        *count = 0;
        return machine_no_more_files;
    }
    MachineEntry entry{};
    return deliver(machine_find_next(&entry), entry, buffer, length, count);
}

std::uint32_t query_current_disk_call(std::uint32_t* disk, std::uint32_t* drive_map) {
    if (disk == nullptr || drive_map == nullptr) return pvx_error_invalid_parameter;
    *disk = static_cast<std::uint32_t>(machine_current_drive() + 1);
    *drive_map = machine_drive_map();
    return 0;
}

std::uint32_t query_country_info_call(std::uint32_t length, const PvxCountryCode* country,
                                      void* buffer, std::uint32_t* returned_length) {
    if (country == nullptr || buffer == nullptr || returned_length == nullptr) {
        return pvx_error_invalid_parameter;
    }
    *returned_length = 0;
    const MachineCountry conventions = machine_country();
    // Only the current country's information is kept.
    if (country->country != 0 || !conventions.ok) return machine_file_not_found;
    unsigned char record[pvx_country_info_size] = {};
    put16(record, 1);
    put16(record + 2, static_cast<std::uint16_t>(country->code_page ? country->code_page : 850));
    put16(record + pvx_country_date_format_at, static_cast<std::uint16_t>(conventions.date_order));
    record[6] = '$';
    record[11] = ',';
    record[13] = '.';
    record[pvx_country_date_separator_at] = static_cast<unsigned char>(conventions.separator);
    record[17] = ':';
    record[20] = 2;
    record[24] = ',';
    const std::uint32_t n = length < pvx_country_info_size ? length : pvx_country_info_size;
    std::memcpy(buffer, record, n);
    *returned_length = n;
    return 0;
}

std::uint32_t get_date_time_call(void* record) {
    if (record == nullptr) return pvx_error_invalid_parameter;
    const MachineClock clock = machine_clock();
    unsigned char* p = static_cast<unsigned char*>(record);
    p[0] = static_cast<unsigned char>(clock.hour);
    p[1] = static_cast<unsigned char>(clock.minute);
    p[2] = static_cast<unsigned char>(clock.second);
    p[3] = static_cast<unsigned char>(clock.hundredths);
    p[4] = static_cast<unsigned char>(clock.day);
    p[5] = static_cast<unsigned char>(clock.month);
    put16(p + 6, static_cast<std::uint16_t>(clock.year));
    put16(p + 8, 0xFFFF);  // the model keeps no time zone
    p[10] = static_cast<unsigned char>(clock.weekday);
    return 0;
}

std::uint32_t video_get_mode_call(void* mode, std::uint16_t handle) {
    if (mode == nullptr) return pvx_error_invalid_parameter;
    if (handle != 0) return pvx_error_invalid_handle;
    unsigned char* p = static_cast<unsigned char*>(mode);
    const std::uint16_t length = static_cast<std::uint16_t>(p[0] | p[1] << 8);
    if (length < 8) return pvx_error_invalid_parameter;  // too short for the row count
    const std::uint16_t filled = length < pvx_video_mode_size ? length : pvx_video_mode_size;
    std::memset(p + 2, 0, filled - 2u);
    p[2] = 1;  // text mode
    p[3] = 4;  // 16 colours
    // The model knows the terminal's rows only; a console of unknown size
    // answers the standard 80 by 25.
    const int rows = machine_console_rows();
    put16(p + 4, 80);
    put16(p + 6, static_cast<std::uint16_t>(rows > 0 ? rows : 25));
    return 0;
}

std::uint32_t keyboard_char_in_call(void* key, std::uint16_t wait, std::uint16_t handle) {
    if (key == nullptr) return pvx_error_invalid_parameter;
    if (handle != 0) return pvx_error_invalid_handle;
    unsigned char* p = static_cast<unsigned char*>(key);
    std::memset(p, 0, pvx_key_record_size);
    // The model can only wait for a key, so a read without waiting finds
    // none; without a terminal a waiting read gives character 0 at once.
    if (wait == 0) {
        const int code = machine_read_key();
        if (code >= 0) {
            p[0] = static_cast<unsigned char>(code);
            p[2] = 0x40;  // a whole character has arrived
        }
    }
    return 0;
}

void exit_call(std::uint32_t action, std::uint32_t code) {
    // The process has one thread, so ending the thread (action 0) ends it as
    // well. The host passes 8 bits of the code; a larger count ends with the
    // largest it can carry rather than wrapping to a misleading smaller one.
    (void)action;
    machine_exit(code > 255 ? 255 : static_cast<int>(code));
}

std::uint32_t query_fs_info_call(std::uint32_t drive, std::uint32_t level, void* buffer,
                                 std::uint32_t length) {
    if (buffer == nullptr || level != pvx_fs_info_label_level) return pvx_error_invalid_parameter;
    const int number = drive == 0 ? machine_current_drive() : static_cast<int>(drive) - 1;
    if (number < 0 || number >= 26 || machine_drive_kind(number) == DriveKind::absent) {
        return machine_invalid_drive;
    }
    if (machine_device_kind(number) == DriveKind::removable_empty) {
        return meet_not_ready_drive();
    }
    const char* label = machine_drive_label(number);
    const std::size_t label_length = std::strlen(label);
    if (length < pvx_fs_info_label_at + label_length + 1) return pvx_error_buffer_overflow;
    unsigned char* p = static_cast<unsigned char*>(buffer);
    std::memset(p, 0, length);
    p[pvx_fs_info_label_length_at] = static_cast<unsigned char>(label_length);
    std::memcpy(p + pvx_fs_info_label_at, label, label_length + 1);
    return 0;
}

std::uint32_t set_hard_errors_call(std::uint32_t flag) {
    if (flag > 1) return pvx_error_invalid_parameter;
    hard_errors_on = flag == 1;
    return 0;
}

/// The drive that a device name "C:" (either case) names, or -1.
int drive_of_device(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[1] != ':' || name[2] != '\0') return -1;
    const char letter = machine_upper(name[0]);
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

std::uint32_t query_fs_attach_call(const char* device, std::uint32_t ordinal, std::uint32_t level,
                                   void* buffer, std::uint32_t* length, std::uint32_t reserved) {
    if (buffer == nullptr || length == nullptr || reserved != 0 || ordinal != 0 ||
        level != pvx_fs_attach_by_name) {
        return pvx_error_invalid_parameter;
    }
    const int drive = drive_of_device(device);
    if (drive < 0 || machine_drive_kind(drive) == DriveKind::absent) return machine_invalid_drive;
    const DriveKind kind = machine_device_kind(drive);
    // The file system is known only once the medium has been read.
    if (kind == DriveKind::removable_empty) return meet_not_ready_drive();
    const bool remote = kind == DriveKind::remote;
    // The device name "C:" and the file system's name, each with its NUL.
    const char* const file_system = remote ? "NET" : "FAT";
    unsigned char attachment[pvx_fs_attach_fixed_size + 3 + 4] = {};
    put16(attachment, remote ? pvx_attach_remote : pvx_attach_local);
    put16(attachment + 2, 2);
    put16(attachment + 4, 3);
    put16(attachment + 6, 0);  // no file-system data
    unsigned char* text = attachment + pvx_fs_attach_fixed_size;
    text[0] = static_cast<unsigned char>('A' + drive);
    text[1] = ':';
    std::memcpy(text + 3, file_system, 4);
    const std::uint32_t filled = *length < sizeof attachment ? *length : sizeof attachment;
    if (filled < pvx_fs_attach_fixed_size) {
        *length = 0;
        return pvx_error_buffer_overflow;
    }
    std::memcpy(buffer, attachment, filled);
    *length = filled;
    return filled < sizeof attachment ? pvx_error_buffer_overflow : 0;
}

// The drives opened as devices, each as its number + 1 (0: the slot is
// free); handle h is slot h - first_drive_handle.
constexpr std::uint32_t first_drive_handle = 3;  // after the standard handles
int open_drives[16] = {};

int* open_slot(std::uint32_t handle) {
    const std::uint32_t slot = handle - first_drive_handle;
    if (handle < first_drive_handle || slot >= std::size(open_drives) || open_drives[slot] == 0) {
        return nullptr;
    }
    return &open_drives[slot];
}

std::uint32_t open_call(const char* name, std::uint32_t* handle, std::uint32_t* action,
                        std::uint32_t size, std::uint32_t attribute, std::uint32_t open_flag,
                        std::uint32_t open_mode, std::uint32_t reserved) {
    if (handle == nullptr || action == nullptr || reserved != 0 || size != 0 || attribute != 0) {
        return pvx_error_invalid_parameter;
    }
    // Only a whole drive opens, and only to be read: the model changes
    // nothing on disk.
    const int drive = drive_of_device(name);
    if (drive < 0) return machine_path_not_found;
    if (open_flag != pvx_open_if_exists || (open_mode & pvx_open_device_bit) == 0) {
        return pvx_error_invalid_parameter;
    }
    if ((open_mode & 0x0003) != 0) return machine_access_denied;
    if (machine_drive_kind(drive) == DriveKind::absent) return machine_invalid_drive;
    const DriveKind kind = machine_device_kind(drive);
    if (kind == DriveKind::removable_empty) return meet_not_ready_drive();
    if (kind == DriveKind::remote) return pvx_error_not_supported;
    for (std::size_t slot = 0; slot < std::size(open_drives); ++slot) {
        if (open_drives[slot] != 0) continue;
        open_drives[slot] = drive + 1;
        *handle = first_drive_handle + static_cast<std::uint32_t>(slot);
        *action = 1;  // the object existed
        return 0;
    }
    return pvx_error_too_many_open;
}

std::uint32_t device_ioctl_call(std::uint32_t handle, std::uint32_t category,
                                std::uint32_t function, const void* parameter,
                                std::uint32_t parameter_length, void* data,
                                std::uint32_t data_length) {
    const int* slot = open_slot(handle);
    if (slot == nullptr) return pvx_error_invalid_handle;
    if (category != pvx_ioctl_disk || function != pvx_ioctl_removable_medium) {
        return pvx_error_invalid_function;
    }
    if (parameter == nullptr || parameter_length < 1 || data == nullptr || data_length < 1 ||
        *static_cast<const unsigned char*>(parameter) != 0) {
        return pvx_error_invalid_parameter;
    }
    const DriveKind kind = machine_device_kind(*slot - 1);
    *static_cast<unsigned char*>(data) = kind == DriveKind::fixed ? 1 : 0;
    return 0;
}

std::uint32_t close_call(std::uint32_t handle) {
    int* slot = open_slot(handle);
    if (slot == nullptr) return pvx_error_invalid_handle;
    *slot = 0;
    return 0;
}

std::uint32_t query_code_page_call(std::uint32_t length, std::uint32_t* code_pages,
                                   std::uint32_t* returned_length) {
    if (code_pages == nullptr || returned_length == nullptr) return pvx_error_invalid_parameter;
    *returned_length = 0;
    const std::uint32_t pages[] = {static_cast<std::uint32_t>(machine_console_code_page()), 437};
    if (length < sizeof pages[0]) return pvx_error_buffer_overflow;
    std::uint32_t count = 0;
    while (count < 2 && (count + 1) * sizeof pages[0] <= length) {
        code_pages[count] = pages[count];
        ++count;
    }
    *returned_length = count * static_cast<std::uint32_t>(sizeof pages[0]);
    return 0;
}

struct PvxTableEntry {
    std::uint16_t ordinal;
    PvxEntry entry;
};

template <typename Call>
PvxEntry as_entry(Call call) {
    return reinterpret_cast<PvxEntry>(call);
}

const PvxTableEntry call_table[] = {
    {pvx_ordinal_find_first, as_entry<PvxFindFirst>(find_first_call)},
    {pvx_ordinal_find_next, as_entry<PvxFindNext>(find_next_call)},
    {pvx_ordinal_query_current_disk, as_entry<PvxQueryCurrentDisk>(query_current_disk_call)},
    {pvx_ordinal_query_country_info, as_entry<PvxQueryCountryInfo>(query_country_info_call)},
    {pvx_ordinal_get_date_time, as_entry<PvxGetDateTime>(get_date_time_call)},
    {pvx_ordinal_video_get_mode, as_entry<PvxVideoGetMode>(video_get_mode_call)},
    {pvx_ordinal_keyboard_char_in, as_entry<PvxKeyboardCharIn>(keyboard_char_in_call)},
    {pvx_ordinal_exit, as_entry<PvxExit>(exit_call)},
    {pvx_ordinal_query_fs_info, as_entry<PvxQueryFsInfo>(query_fs_info_call)},
    {pvx_ordinal_set_hard_errors, as_entry<PvxSetHardErrors>(set_hard_errors_call)},
    {pvx_ordinal_query_fs_attach, as_entry<PvxQueryFsAttach>(query_fs_attach_call)},
    {pvx_ordinal_open, as_entry<PvxOpen>(open_call)},
    {pvx_ordinal_device_ioctl, as_entry<PvxDeviceIoctl>(device_ioctl_call)},
    {pvx_ordinal_close, as_entry<PvxClose>(close_call)},
    {pvx_ordinal_query_code_page, as_entry<PvxQueryCodePage>(query_code_page_call)},
};

}  // namespace

void pvx_use_attributes(bool used) {
    machine_use_attributes(used);
}

PvxEntry pvx_entry(std::uint16_t ordinal) {
    for (const PvxTableEntry& e : call_table) {
        if (e.ordinal == ordinal) return e.entry;
    }
    return nullptr;
}
