// A directory's names as the search last read them, and what the search does
// with them: reading, naming, indexing, finding a name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/machine/description/machine_state.h"
#include "platform/machine/names/dir_names.h"
#include "platform/machine/names/long_names.h"
#include "platform/machine/workers/read_ahead.h"
#include "platform/machine/workers/walk_key.h"

/// Whether a listing was offered to the workers since they last dropped all
/// they read ahead (drop_ahead): until one is, nothing is read ahead, and the
/// search asks them nothing (a deep chain's walk key and path are long).
extern bool offered_ahead;

/// The names of one directory as last read: host names in host_names, each
/// NUL-terminated, their offsets in byte order, the names shown for them in
/// the same order (8.3 names in the short-name form, the long-name view
/// otherwise); the metadata of each as the search fetched it, and once a path
/// was resolved through the directory by a shown name no other way finds,
/// its names indexed by the shown spelling.
///
/// Offered to the workers, the host names and their order are theirs to read
/// too: the search reads them through dir, and changes them only through
/// change(), which ends the offer first.
struct Listing {
private:
    DirNames names;
    bool offered = false;  // the workers read its names (ahead_offer)
    /// Where the naming of a wide directory in the short-name form stands
    /// while the search hands its names out; null once every name has its
    /// form (begin_naming_directory).
    std::unique_ptr<ShortNaming> naming;

public:
    Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    const DirNames& dir = names;
    /// The names to change, no longer read by the workers.
    DirNames& change() {
        if (offered) ahead_forget_listing(names.host_names.data());
        offered = false;
        naming.reset();  // who changes the names gives them their form
        return names;
    }
    /// Gives the names read their shown form: those of a wide directory in
    /// the short-name form as the search comes to them (name_to).
    void name(int fd, AttrSource attrs);
    /// Whether the name at sorted index i has its shown form.
    bool named(std::size_t i) const { return naming == nullptr || i < naming->next; }
    /// Gives the names up to index i, and some after, their shown form: the
    /// workers fetch the metadata meanwhile.
    void name_to(std::size_t i);
    /// The metadata the search fetches as it hands the entries out, which
    /// the workers never read through the offer.
    MetaBatch& batch() { return names.batch; }
    /// Offers the subdirectories to the workers, which read them ahead.
    void offer(const WalkKey& key, const std::string& path, int fd, dev_t dev, AttrSource attrs) {
        if (ahead_offer(key, path, fd, dev, self_ino, attrs, names.host_names.data(),
                        names.order)) {
            offered = true;
            offered_ahead = true;
        }
    }
    NameIndex compared;
    bool indexed = false;
    bool valid = false;
    /// The walk enters a directory's subdirectories in the listing's order:
    /// each is looked for first at the place after the one found before.
    std::size_t probe = 0;
    bool probe_missed = false;  // a shown name was not found from there on
    ino_t self_ino = 0;         // the directory's inode number, as its "." gave it when read
};

/// The name shown for the entry at sorted index i.
inline const char* shown_name(Listing& listing, std::size_t i) {
    if (machine.name_form == NameForm::short_names) {
        if (!listing.named(i)) listing.name_to(i);
        return listing.dir.short_names[i].text;
    }
    const char* host = listing.dir.host_names.data() + listing.dir.order[i];
    return long_name_at(listing.dir.long_names, host, i);
}

/// Whether a worker could read a subdirectory of the listing before the
/// search comes to it.
bool worth_reading_ahead(const Listing& listing);

/// Makes a listing whose names have their shown form the level's current one.
void name_listing(Listing& listing);

/// Reads the directory of the level index once into its listing, sorted by
/// the bytes of the host names.
int read_listing(std::size_t index);

/// Indexes the listing's names by the shown spelling (8.3 or long),
/// compared without regard to case, once per reading. In the short-name form
/// the host spellings follow, compared the same way: a directory is named by
/// its long name too, and a shown name comes before any of them.
void index_listing(Listing& listing);

/// The position of given in the listing: its exact host spelling first, then
/// the first whose shown name (8.3 or long) is equal without regard to
/// letter case, then in the short-name form the first whose host spelling
/// is. Of names that differ only in case, the first in the listing's (byte)
/// order wins. -1 when none.
std::ptrdiff_t find_in_listing(Listing& listing, std::string_view given);
