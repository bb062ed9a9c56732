// Where the DOS attributes and the kept 8.3 names of host entries come from:
// the records that Samba, ksmbd and the NTFS drivers store in extended
// attributes, read relative to the directory that holds the entry.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What the DOS attributes of a file system's entries are read from.
enum class AttrKind : std::uint8_t {
    none,       // the host's own metadata alone (pseudo file systems)
    samba,      // user.DOSATTRIB, as Samba and ksmbd write it
    ntfs,       // system.ntfs_attrib_be, and system.ntfs_dos_name for 8.3 names
    mode_bits,  // the execute bits, as Samba maps them where it stores no record
};

/// Where the DOS attributes of a file system's entries come from.
struct AttrSource {
    AttrKind kind = AttrKind::samba;
    /// For mode_bits, the attributes that are mapped (Samba's map archive,
    /// map system, map hidden): archive on the owner's execute bit, system on
    /// the group's, hidden on the others'.
    std::uint8_t mapped = 0;
    /// Named by the drive's description rather than chosen by file system
    /// type: it holds for every entry of the drive, a mount point's too.
    bool named = false;

    static const AttrSource none, samba, ntfs;
};
inline constexpr AttrSource AttrSource::none{AttrKind::none};
inline constexpr AttrSource AttrSource::samba{AttrKind::samba};
inline constexpr AttrSource AttrSource::ntfs{AttrKind::ntfs};

/// The source of a file system found to keep no such record: nothing more is
/// read there, and what names it stays.
inline AttrSource without_record(AttrSource source) {
    source.kind = AttrKind::none;
    return source;
}

/// The source for the file system of the directory open as dir_fd, by its
/// type: one fstatfs, and on FUSE, which may be ntfs-3g or any other, one
/// look-up of the directory's own NTFS attributes.
AttrSource attribute_source(int dir_fd);

/// The source a drive's description names after "attributes=": auto (the
/// choice by file system type; out left empty), dosattrib, ntfs, none, or
/// "mode-bits:" with the maps that are on (archive, hidden, system,
/// separated by commas) or none. False with the fault, as the description's
/// message names it, in what.
bool parse_attribute_source(std::string_view text, std::optional<AttrSource>* out,
                            std::string* what);

/// The attribute bits that the mode of a host entry carries under Samba's
/// mapping, for the attributes mapped (read-only, the owner's missing write
/// bit, is the caller's): none for a directory, whose execute bits are its
/// search permission.
int mode_bit_attributes(mode_t mode, std::uint8_t mapped);

/// The attribute bits (read-only, hidden, system, archive; 0x01-0x20) of a
/// user.DOSATTRIB value as Samba reads it: the NDR record of versions 1 to 5,
/// or the oldest form, hexadecimal text with no byte after its NUL, if it has
/// one. -1 when the value gives none: a record not there whole, of an unknown
/// version, or text that is no number.
int decode_dosattrib(const unsigned char* value, std::size_t size);

/// The attribute bits of an NTFS attribute word as system.ntfs_attrib_be
/// gives it (32 bits, big-endian); NORMAL (0x80) is no attribute at all. -1
/// when the value is not four bytes.
int decode_ntfs_attrib(const unsigned char* value, std::size_t size);

/// One look-up of an attribute: into value, or with a null value its size;
/// as getxattr answers, with errno on failure.
using AttributeRead = ssize_t (*)(void* context, char* value, std::size_t size);

/// The whole value through read into value, growing it as the answers ask,
/// a bounded number of times: a file system whose sizes never fit ends with
/// -1 and ERANGE instead of a loop. The length, or -1 with errno.
ssize_t read_whole_attribute(AttributeRead read, void* context, std::vector<char>& value);

/// Reads the attribute attr of the entry name in the directory open as
/// dir_fd, never through a link and always through that descriptor, so that
/// a directory of its path swapped for a link cannot redirect it: with
/// getxattrat where the kernel has it and no filter refuses it; else by the
/// name alone from the calling thread's own working directory, moved there;
/// else through /proc/self/fd; without any of them, none is read. path is a
/// buffer for the /proc form. The length, or -1 with errno: ENODATA for no
/// such attribute, ENOTSUP when the file system keeps none.
ssize_t read_entry_attribute(int dir_fd, const char* name, const char* attr,
                             std::vector<char>& value, std::string& path);

/// Moves the search thread's working directory back to where it was before
/// the look-ups moved it: the run's relative paths start from there. False,
/// with errno, when it stays in a directory of a walk.
bool restore_working_directory();
