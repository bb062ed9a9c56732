#include "platform/machine/metadata/dos_attributes.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "platform/attributes.h"
#include "platform/machine/thread_tables.h"

namespace {

// File system types, as statfs gives them.
constexpr long fuse_magic = 0x65735546;
constexpr long ntfs3_magic = 0x7366746e;
constexpr long pseudo_magics[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x6e736673,  // nsfs
    0x50495045,  // pipefs
    0xcafe4a11,  // bpf
};

constexpr int attribute_bits = attr_read_only | attr_hidden | attr_system | attr_archive;

std::uint32_t little_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t little_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

/// The oldest form: the attributes as hexadecimal text, read as Samba reads
/// it with sscanf's %x: blanks first, a sign, "0x" or not, then the digits,
/// whatever follows them. Only the low bits count.
int decode_hex_text(const unsigned char* text, std::size_t size) {
    std::size_t i = 0;
    while (i < size && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    const bool negative = i < size && text[i] == '-';
    if (i < size && (text[i] == '-' || text[i] == '+')) ++i;
    bool digits = false;
    if (i + 1 < size && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        digits = true;  // "0x" alone reads as 0
        i += 2;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < size; ++i) {
        const unsigned char c = text[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) break;
        digits = true;
        overflow = overflow || value > UINT64_MAX >> 4;
        value = value << 4 | static_cast<unsigned>(d);
    }
    if (!digits) return -1;
    // As strtoul: a number too large is the largest, a negative one wraps.
    value = overflow ? UINT64_MAX : negative ? 0 - value : value;
    return static_cast<int>(value & attribute_bits);
}

/// Where a versioned record holds its attribute word, and how many bytes it
/// takes whole; Samba reads none of a record that is not all there.
struct RecordLayout {
    std::size_t attrib_at;
    std::size_t size;
};
constexpr RecordLayout record_layouts[] = {
    {0, 40},  // 1: attrib, ea_size, size, alloc_size, create_time, change_time
    {4, 52},  // 2: flags, then as 1, write_time, then a name
    {4, 44},  // 3: valid_flags, then as 1
    {4, 24},  // 4: valid_flags, attrib, itime, create_time
    {4, 16},  // 5: valid_flags, attrib, create_time
};

#if defined(__x86_64__) || defined(__aarch64__)
/// Linux 6.13 reads an attribute relative to a directory descriptor: one
/// component to look up instead of the whole path.
constexpr long getxattrat_call = 464;
#else
constexpr long getxattrat_call = -1;
#endif
struct XattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};
/// 1 while getxattrat may be asked, 0 once the kernel or a filter refused it
/// as a call (ENOSYS, EPERM): every later look-up takes another form at once.
std::atomic<int> getxattrat_usable{getxattrat_call > 0 ? 1 : 0};

/// 1 while /proc/self/fd/N names the directory open as N, -1 once it was
/// found not to (no /proc, or one of another namespace), 0 until asked.
std::atomic<int> proc_fd_usable{0};

/// Whether the directory open as dir_fd can be reached as /proc/self/fd/N.
bool reached_through_proc(int dir_fd) {
    int usable = proc_fd_usable.load(std::memory_order_relaxed);
    if (usable == 0) {
        char text[40];
        std::snprintf(text, sizeof text, "/proc/self/fd/%d", dir_fd);
        struct stat held, via_proc;
        usable = fstat(dir_fd, &held) == 0 && stat(text, &via_proc) == 0 &&
                         held.st_dev == via_proc.st_dev && held.st_ino == via_proc.st_ino
                     ? 1
                     : -1;
        proc_fd_usable.store(usable, std::memory_order_relaxed);
    }
    return usable == 1;
}

/// Of the calling thread: 1 once it has a working directory of its own
/// (unshare of CLONE_FS), which it moves to each directory whose entries it
/// looks up; -1 when it cannot have one (a filter refuses the call); 0
/// until asked.
thread_local int has_own_directory = 0;
/// The search thread's working directory before it first moved it (only
/// that thread sets and reads it), and whether the calling thread's is moved
/// now: the run's relative paths start from there.
int first_directory = -1;
thread_local bool moved = false;

/// Makes the directory open as dir_fd the calling thread's working
/// directory, its own alone: false when it cannot be.
bool enter_directory(int dir_fd) {
    if (has_own_directory == 0) {
        has_own_directory = -1;
        const bool worker = thread_tables().worker;
        if (!worker && first_directory < 0) {
            first_directory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if ((worker || first_directory >= 0) && unshare(CLONE_FS) == 0) {
            has_own_directory = 1;
        } else if (!worker && first_directory >= 0) {
            close(first_directory);  // never moved: nothing to come back to
            first_directory = -1;
        }
    }
    if (has_own_directory != 1 || fchdir(dir_fd) != 0) return false;
    moved = true;
    return true;
}

/// How a look-up reaches the entry. The thread's own working directory
/// costs the kernel one component to look up, as getxattrat does; the /proc
/// form four more and a check of the process's descriptors, for every entry.
enum class LookUpForm : std::uint8_t {
    relative,       // getxattrat, relative to the descriptor
    own_directory,  // the name alone, in the thread's working directory
    through_proc,   // /proc/self/fd/N/name
    none,           // no form reaches the entry
};

struct EntryLookUp {
    int dir_fd;
    const char* name;
    const char* attr;
    std::string& path;
    LookUpForm form;
};

/// The form for an entry that getxattrat did not answer.
LookUpForm fallback_form(EntryLookUp& e) {
    if (enter_directory(e.dir_fd)) return LookUpForm::own_directory;
    if (!reached_through_proc(e.dir_fd)) return LookUpForm::none;
    char text[40];
    std::snprintf(text, sizeof text, "/proc/self/fd/%d/", e.dir_fd);
    e.path.assign(text);
    e.path.append(e.name);
    return LookUpForm::through_proc;
}

ssize_t look_up(void* context, char* value, std::size_t size) {
    auto& e = *static_cast<EntryLookUp*>(context);
    if (e.form == LookUpForm::relative) {
        XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size),
                       0};
        const long n = syscall(getxattrat_call, e.dir_fd, e.name, AT_SYMLINK_NOFOLLOW, e.attr,
                               &args, sizeof args);
        // An answer about the attribute itself stands; any other failure (a
        // kernel without the call, a filter that refuses it, a fault of its
        // own) takes another form instead of losing the attributes.
        if (n >= 0 || errno == ENODATA || errno == ENOTSUP || errno == ERANGE) {
            return static_cast<ssize_t>(n);
        }
        if (errno == ENOSYS || errno == EPERM)
            getxattrat_usable.store(0, std::memory_order_relaxed);
        e.form = fallback_form(e);
    }
    // Each other form reaches the entry through the directory the descriptor
    // holds, wherever it has gone since, and the name is looked up in it
    // without following a link: a component above swapped for a link cannot
    // lead elsewhere, as the directory's path could.
    switch (e.form) {
        case LookUpForm::own_directory:
            return lgetxattr(e.name, e.attr, value, size);
        case LookUpForm::through_proc:
            return lgetxattr(e.path.c_str(), e.attr, value, size);
        default:
            errno = ENODATA;
            return -1;
    }
}

}  // namespace

AttrSource attribute_source(int dir_fd) {
    struct statfs fs;
    if (fstatfs(dir_fd, &fs) != 0) return AttrSource::samba;
    const long type = static_cast<long>(fs.f_type);
    for (long pseudo : pseudo_magics) {
        if (type == pseudo) return AttrSource::none;
    }
    if (type == ntfs3_magic) return AttrSource::ntfs;
    if (type == fuse_magic) {
        // ntfs-3g answers its attribute word for every entry, the root too.
        unsigned char word[4];
        if (fgetxattr(dir_fd, "system.ntfs_attrib_be", word, sizeof word) == 4) {
            return AttrSource::ntfs;
        }
    }
    return AttrSource::samba;
}

int decode_dosattrib(const unsigned char* value, std::size_t size) {
    std::size_t nul = 0;
    while (nul < size && value[nul] != 0) ++nul;
    // A text that nothing follows, NUL or not, is the oldest form.
    if (nul + 1 >= size) return decode_hex_text(value, nul);
    // The NDR record: attrib_hex (NUL-terminated), padding to an even offset,
    // version and union level (16 bits each), padding to a multiple of 4,
    // then the record of that version.
    std::size_t at = nul + 1;
    at += at & 1;
    if (size < at + 4) return -1;
    const std::uint16_t version = little_u16(value + at);
    const std::uint16_t level = little_u16(value + at + 2);
    if (level != version || version < 1 || version > std::size(record_layouts)) return -1;
    at = (at + 4 + 3) & ~static_cast<std::size_t>(3);
    const RecordLayout& layout = record_layouts[version - 1];
    // Version 2 ends with a name: at least its NUL, or one byte of it.
    if (size < at + layout.size + (version == 2 ? 1 : 0)) return -1;
    // Samba takes the attribute word whatever valid_flags says of it.
    return static_cast<int>(little_u32(value + at + layout.attrib_at) & attribute_bits);
}

bool parse_attribute_source(std::string_view text, std::optional<AttrSource>* out,
                            std::string* what) {
    const auto quoted = [](std::string_view word) { return "\"" + std::string(word) + "\""; };
    constexpr std::string_view mode_bits = "mode-bits:";
    AttrSource source;
    source.named = true;
    if (text == "auto") {
        out->reset();
        return true;
    } else if (text == "dosattrib") {
        source.kind = AttrKind::samba;
    } else if (text == "ntfs") {
        source.kind = AttrKind::ntfs;
    } else if (text == "none") {
        source.kind = AttrKind::none;
    } else if (text.starts_with(mode_bits)) {
        source.kind = AttrKind::mode_bits;
        const std::string_view maps = text.substr(mode_bits.size());
        for (std::size_t at = 0; maps != "none" && at <= maps.size();) {
            const std::string_view map = maps.substr(at, maps.find(',', at) - at);
            at += map.size() + 1;
            const std::uint8_t bit = map == "archive"  ? attr_archive
                                     : map == "hidden" ? attr_hidden
                                     : map == "system" ? attr_system
                                                       : 0;
            if (bit == 0 || (source.mapped & bit) != 0) {
                *what = (bit == 0 ? "unknown attribute map " : "attribute map given twice: ") +
                        quoted(map);
                return false;
            }
            source.mapped |= bit;
        }
    } else {
        *what =
            text == "mode-bits"
                ? "mode-bits without its maps (mode-bits:archive,hidden,system or mode-bits:none)"
                : "unknown attribute source " + quoted(text);
        return false;
    }
    *out = source;
    return true;
}

int mode_bit_attributes(mode_t mode, std::uint8_t mapped) {
    if (S_ISDIR(mode)) return 0;
    int bits = 0;
    if ((mode & S_IXUSR) != 0) bits |= attr_archive;
    if ((mode & S_IXGRP) != 0) bits |= attr_system;
    if ((mode & S_IXOTH) != 0) bits |= attr_hidden;
    return bits & mapped;
}

int decode_ntfs_attrib(const unsigned char* value, std::size_t size) {
    if (size != 4) return -1;
    const std::uint32_t word = static_cast<std::uint32_t>(value[0]) << 24 |
                               static_cast<std::uint32_t>(value[1]) << 16 |
                               static_cast<std::uint32_t>(value[2]) << 8 | value[3];
    return static_cast<int>(word & attribute_bits);
}

ssize_t read_whole_attribute(AttributeRead read, void* context, std::vector<char>& value) {
    // A value holds at most 64 KiB; a size that still does not fit after a
    // few answers comes from a file system that changes it under us, or
    // answers nonsense.
    constexpr std::size_t largest = 65536;
    constexpr int tries = 4;
    if (value.empty()) value.resize(64);
    for (int i = 0; i < tries; ++i) {
        const ssize_t n = read(context, value.data(), value.size());
        if (n >= 0 || errno != ERANGE) return n;
        const ssize_t need = read(context, nullptr, 0);
        if (need < 0) return -1;
        std::size_t room = static_cast<std::size_t>(need) + 1;
        if (room <= value.size()) room = value.size() * 2;
        if (room > largest + 1) room = largest + 1;
        if (room <= value.size()) break;
        value.resize(room);
    }
    errno = ERANGE;
    return -1;
}

ssize_t read_entry_attribute(int dir_fd, const char* name, const char* attr,
                             std::vector<char>& value, std::string& path) {
    if (dir_fd < 0) {
        errno = EBADF;
        return -1;
    }
    EntryLookUp e{dir_fd, name, attr, path, LookUpForm::relative};
    if (getxattrat_usable.load(std::memory_order_relaxed) != 1) e.form = fallback_form(e);
    return read_whole_attribute(look_up, &e, value);
}

bool restore_working_directory() {
    if (moved && fchdir(first_directory) == 0) moved = false;
    return !moved;
}
