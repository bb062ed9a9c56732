// Reading a directory's names straight from its descriptor, and giving them
// the form the running system shows.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/metadata/entry_meta.h"
#include "platform/machine/names/long_names.h"
#include "platform/machine/names/name_order.h"
#include "platform/machine/names/short_names.h"

/// A listing of at most this many names is read in small blocks.
inline constexpr std::size_t few_names = 1024;

/// Reads the names of the directory open as fd, without "." and "..", into
/// host_names (each NUL-terminated, the byte before it the type the directory
/// gives, or DT_UNKNOWN) and their offsets, sorted by their bytes, into
/// order. The entries are read straight from the descriptor in large blocks:
/// a directory stream would ask the descriptor's mode and stat it again.
/// False when the directory cannot be read, or holds more than limit names.
/// dots, when given, receives the inode numbers the directory gives for
/// itself (".") and its parent (".."); each stays as it was when the
/// directory gives none. readers, where more than one, lets a wide
/// directory's later parts be read on threads of their own meanwhile, up to
/// that many readers in all (dir_part.h): not where the run is to take one
/// processor.
struct DotInodes {
    ino_t self = 0;
    ino_t parent = 0;
};
bool read_sorted_names(int fd, std::string& host_names, NameOrder& order,
                       std::size_t limit = static_cast<std::size_t>(-1), DotInodes* dots = nullptr,
                       std::size_t readers = 1);

/// Sorts order, offsets of NUL-terminated names in names, by the names'
/// bytes, as strcmp compares them.
void sort_names(const std::string& names, NameOrder& order);

/// One directory's names as read_sorted_names gives them, and as the running
/// system shows them (8.3 names in the short-name form, the long-name view
/// otherwise), with their metadata.
struct DirNames {
    std::string host_names;
    NameOrder order;
    std::vector<ShortName> short_names;
    LongNames long_names;
    MetaBatch batch;
};

/// Gives the names read their shown form: 8.3 names, or the long-name view.
/// The directory is open as dir_fd; where its file system keeps 8.3 names
/// (attrs), those are the names' short forms.
void name_directory(DirNames& names, bool short_form, int dir_fd, AttrSource attrs);

/// As name_directory, for a directory whose names the search shows one after
/// another: in the short-name form a directory of more than few_names names
/// is only begun (begin_short_names), naming holds where it stands, and its
/// other names get their form as continue_short_names reaches them. naming
/// is left empty where every name has its form.
void begin_naming_directory(DirNames& names, bool short_form, int dir_fd, AttrSource attrs,
                            std::unique_ptr<ShortNaming>& naming);

/// Gives back the storage of names that has room for more than kept and
/// for many more than the needed names they hold (the names are kept, the
/// shown names and metadata are not), so that a directory once wide does not
/// hold its memory for the rest of the walk.
void trim_names(DirNames& names, std::size_t needed, std::size_t kept);
