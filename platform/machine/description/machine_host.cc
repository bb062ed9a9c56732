// The default machine, built from this host: its root as drive C, its
// network and removable mounts as further drives, its pseudo file systems,
// labels and date conventions.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/description/machine_config.h"
#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/names/dir_names.h"
#include "platform/machine/names/long_names.h"
#include "platform/machine/names/short_names.h"

namespace {

bool is_c_locale(const std::string& name) {
    return name == "C" || name == "POSIX" || name.compare(0, 2, "C.") == 0 ||
           name.compare(0, 6, "POSIX.") == 0;
}

bool is_conversion_flag(char c) {
    return c != '\0' && std::strchr("-_0^#EO123456789", c) != nullptr;
}

/// The date field that a conversion of the date format stands for: 'd', 'm'
/// or 'y'; 0 for any other.
char date_field(char conversion) {
    if (conversion == '\0') return 0;
    if (std::strchr("de", conversion)) return 'd';
    if (std::strchr("mbBh", conversion)) return 'm';
    if (std::strchr("yYGg", conversion)) return 'y';
    return 0;
}

/// Writes %D and %F out, so that every date field is a conversion of its own.
std::string expand_date_format(const char* format) {
    std::string text;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 'D') {
            text += "%m/%d/%y";
            ++p;
        } else if (p[0] == '%' && p[1] == 'F') {
            text += "%Y-%m-%d";
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            text += "%%";
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}

bool octal_digit(char c, char high) {
    return c >= '0' && c <= high;
}

std::string unescape_mount_field(const std::string& field) {
    // The mount table writes blank, tab, line feed and backslash as \ooo.
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal_digit(field[i + 1], '3') &&
            octal_digit(field[i + 2], '7') && octal_digit(field[i + 3], '7')) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The label text of a /dev/disk/by-label name, where blanks and other
/// bytes are written \xHH.
std::string unescape_label(const std::string& name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            hex_value(name[i + 2]) >= 0 && hex_value(name[i + 3]) >= 0) {
            text += static_cast<char>(hex_value(name[i + 2]) * 16 + hex_value(name[i + 3]));
            i += 3;
        } else {
            text += name[i];
        }
    }
    return text;
}

const char* const pseudo_types[] = {
    "proc",       "sysfs",      "devtmpfs",   "devpts",     "cgroup",      "cgroup2",
    "securityfs", "debugfs",    "tracefs",    "pstore",     "bpf",         "mqueue",
    "hugetlbfs",  "configfs",   "fusectl",    "autofs",     "binfmt_misc", "efivarfs",
    "selinuxfs",  "rpc_pipefs", "nsfs",       "cpuset",     "smackfs",     "xenfs",
    "nfsd",       "usbfs",      "fuse.lxcfs", "oprofilefs", "spufs",       "devfs",
};

const char* const network_types[] = {
    "nfs",        "nfs4",  "cifs",      "smb3",        "smbfs",          "ncpfs",
    "afs",        "ceph",  "fuse.ceph", "glusterfs",   "fuse.glusterfs", "9p",
    "fuse.sshfs", "sshfs", "davfs",     "fuse.davfs2", "fuse.s3fs",      "fuse.rclone",
    "lustre",     "coda",  "orangefs",  "beegfs",      "gpfs",           "fuse.smbnetfs",
};

bool listed(const char* const* begin, const char* const* end, const std::string& type) {
    return std::any_of(begin, end, [&](const char* t) { return type == t; });
}

std::string canonical_path(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string text = real;
    std::free(real);
    return text;
}

/// The block device that a mount's source names, when it names one.
bool block_device_of(const std::string& source, dev_t* device) {
    struct stat st;
    if (source.empty() || source[0] != '/' || stat(source.c_str(), &st) != 0 ||
        !S_ISBLK(st.st_mode)) {
        return false;
    }
    *device = st.st_rdev;
    return true;
}

/// Removable media, or a partition of them, as the kernel marks them.
bool removable_block_device(dev_t device) {
    const std::string dir = canonical_path("/sys/dev/block/" + std::to_string(major(device)) + ":" +
                                           std::to_string(minor(device)));
    if (dir.empty()) return false;
    std::string whole = dir;
    struct stat st;
    if (stat((dir + "/partition").c_str(), &st) == 0) whole = dir.substr(0, dir.rfind('/'));
    return read_small_file(whole + "/removable").compare(0, 1, "1") == 0;
}

/// The labels that the host exposes, each with the canonical path of its
/// device; read once, and only when a drive needs one.
struct HostLabels {
    bool loaded = false;
    std::vector<std::pair<std::string, std::string>> by_device;

    std::string label_of(const std::string& source) {
        if (!loaded) {
            loaded = true;
            const std::string dir = "/dev/disk/by-label";
            if (DIR* d = opendir(dir.c_str())) {
                while (const dirent* e = readdir(d)) {
                    if (e->d_name[0] == '.') continue;
                    const std::string device = canonical_path(dir + "/" + e->d_name);
                    if (!device.empty()) by_device.emplace_back(device, unescape_label(e->d_name));
                }
                closedir(d);
            }
        }
        const std::string device = canonical_path(source);
        for (const auto& [path, label] : by_device) {
            // A longer label than the systems hold keeps its first 11
            // characters, as a volume label field would show it.
            if (path == device) return label.substr(0, max_label_length);
        }
        return "";
    }
};

/// The name that the running system shows for the entry host of the host
/// directory dir, as its directory search would give it; false when the
/// directory cannot be read or no longer holds the entry.
bool shown_name_in(const std::string& dir, const std::string& host, NameForm form,
                   std::string* shown) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    std::string host_names;
    NameOrder order;
    // No more names than a listing holds: the search shows no others.
    while (order.size() < max_directory_names) {
        const dirent* e = readdir(d);
        if (e == nullptr) break;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        order.push_back(static_cast<NameOffset>(host_names.size()));
        host_names.append(name);
        host_names.push_back('\0');
    }
    closedir(d);
    sort_names(host_names, order);
    const char* names = host_names.data();
    std::vector<ShortName> short_names;
    LongNames long_names;
    if (form == NameForm::short_names) {
        assign_short_names(names, order, short_names);
    } else {
        assign_long_names(names, order, long_names);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (host != names + order[i]) continue;
        *shown = form == NameForm::short_names ? short_names[i].text
                                               : long_name_at(long_names, names + order[i], i);
        return true;
    }
    return false;
}

/// The working directory as a path of drive C, which is the host's root, in
/// the names the running system shows; false when it cannot be reached
/// (deleted, outside this process's root, or in a directory it cannot read).
bool host_cwd_as_drive_path(NameForm form, std::string* path) {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
    const std::string cwd = buffer.data();
    if (cwd.empty() || cwd[0] != '/') return false;
    std::string host_dir = "/";
    path->clear();
    for (std::size_t at = 1; at < cwd.size();) {
        std::size_t end = std::min(cwd.find('/', at), cwd.size());
        const std::string host = cwd.substr(at, end - at);
        at = end + 1;
        if (host.empty()) continue;
        std::string shown = host;
        // A name that no drive path can hold is written as the search shows it.
        if (holds_foreign_byte(host) && !shown_name_in(host_dir, host, form, &shown)) return false;
        *path += '\\';
        *path += shown;
        if (host_dir.back() != '/') host_dir += '/';
        host_dir += host;
    }
    if (path->empty()) *path = "\\";
    return true;
}

}  // namespace

MachineCountry country_from_date_format(const char* locale_name, const char* date_format) {
    const MachineCountry standard{true, 0, '-'};
    if (locale_name == nullptr || date_format == nullptr || is_c_locale(locale_name)) {
        return standard;
    }
    const std::string text = expand_date_format(date_format);
    std::string fields;  // 'd', 'm', 'y' in the order they appear
    std::string gap;     // what stands between the first and the second field
    for (std::size_t i = 0; i < text.size(); ++i) {
        char literal = text[i];
        if (text[i] == '%') {
            std::size_t j = i + 1;
            while (j < text.size() && is_conversion_flag(text[j])) ++j;
            if (j >= text.size()) break;
            i = j;
            if (const char field = date_field(text[j])) {
                if (fields.find(field) == std::string::npos) fields += field;
                continue;
            }
            literal = text[j] == '%' ? '%' : text[j] == 't' ? '\t' : text[j] == 'n' ? '\n' : 0;
            if (literal == 0) continue;  // a weekday name or the like: no date field
        }
        if (fields.size() == 1) gap += literal;
    }
    if (fields.size() != 3) return standard;
    MachineCountry country{true, 0, '-'};
    country.date_order = fields[0] == 'y' ? 2 : fields[0] == 'd' ? 1 : 0;
    if (gap.empty()) {
        country.separator = '\0';
    } else if (static_cast<unsigned char>(gap[0]) >= 0x20 &&
               static_cast<unsigned char>(gap[0]) < 0x7f) {
        country.separator = gap[0];
    }
    // Any other separator (a byte of a multibyte character) keeps '-', as
    // the systems hold the separator as one plain character.
    return country;
}

void add_host_mounts(const std::string& mountinfo, bool with_drives, MachineConfig* config) {
    HostLabels labels;
    std::vector<dev_t> drive_devices;
    int next_letter = 3;  // D
    std::size_t at = 0;
    while (at < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', at);
        if (end == std::string::npos) end = mountinfo.size();
        const std::string line = mountinfo.substr(at, end - at);
        at = end + 1;

        std::vector<std::string> fields;
        for (std::size_t i = 0; i < line.size();) {
            const std::size_t blank = std::min(line.find(' ', i), line.size());
            if (blank > i) fields.push_back(line.substr(i, blank - i));
            i = blank + 1;
        }
        // id parent major:minor root mount-point options [optional...] - type source ...
        if (fields.size() < 9) continue;
        const auto dash = std::find(fields.begin() + 6, fields.end(), "-");
        if (dash == fields.end() || fields.end() - dash < 3) continue;
        const std::string& type = dash[1];
        const std::string source = unescape_mount_field(dash[2]);
        const std::string mount_point = unescape_mount_field(fields[4]);
        unsigned major_number = 0, minor_number = 0;
        char tail = 0;
        if (std::sscanf(fields[2].c_str(), "%u:%u%c", &major_number, &minor_number, &tail) != 2) {
            continue;
        }
        const dev_t device = makedev(major_number, minor_number);

        if (listed(std::begin(pseudo_types), std::end(pseudo_types), type)) {
            if (std::find(config->pseudo_devices.begin(), config->pseudo_devices.end(), device) ==
                config->pseudo_devices.end()) {
                config->pseudo_devices.push_back(device);
            }
            continue;
        }
        if (!with_drives) continue;

        dev_t block = 0;
        const bool on_block_device = block_device_of(source, &block);
        if (mount_point == "/") {
            MachineDrive& c = config->drives[2];
            if (on_block_device && c.host_dir == "/" && c.label.empty()) {
                c.label = labels.label_of(source);
            }
            continue;
        }
        DriveKind kind = DriveKind::absent;
        if (listed(std::begin(network_types), std::end(network_types), type)) {
            kind = DriveKind::remote;
        } else if (on_block_device && removable_block_device(block)) {
            kind = DriveKind::removable;
        } else {
            continue;
        }
        // A device mounted twice (a bind mount) keeps the letter it got first.
        if (std::find(drive_devices.begin(), drive_devices.end(), device) != drive_devices.end()) {
            continue;
        }
        struct stat st;
        if (stat(mount_point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        while (next_letter < 26 && config->drives[next_letter].kind != DriveKind::absent) {
            ++next_letter;
        }
        if (next_letter >= 26) break;
        MachineDrive& d = config->drives[next_letter];
        d.kind = kind;
        d.host_dir = mount_point;
        d.cwd = "\\";
        if (on_block_device) d.label = labels.label_of(source);
        drive_devices.push_back(device);
    }
}

std::string read_small_file(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return text;
}

std::string read_mount_table() {
    return read_small_file("/proc/self/mountinfo");
}

void load_default_machine(MachineConfig* config) {
    MachineDrive& c = config->drives[2];
    c.kind = DriveKind::fixed;
    c.host_dir = "/";
    c.cwd_reachable = host_cwd_as_drive_path(config->name_form, &c.cwd);
    config->current_drive = 2;
}

MachineCountry host_country() {
    const char* previous = std::setlocale(LC_TIME, nullptr);
    const std::string restore = previous ? previous : "C";
    const char* name = std::setlocale(LC_TIME, "");
    const MachineCountry country = name ? country_from_date_format(name, nl_langinfo(D_FMT))
                                        : country_from_date_format("C", "");
    std::setlocale(LC_TIME, restore.c_str());
    return country;
}
