#include "platform/machine/names/dir_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include "platform/machine/names/ascii.h"
#include "platform/machine/names/dir_part.h"
#include "platform/machine/thread_tables.h"

// The batch of a listing's metadata holds the listing's order as it is.
static_assert(std::is_same_v<decltype(MetaBatch::order), const NameOffset*>);

namespace {

/// The 8.3 names that the NTFS record of each entry keeps, as
/// system.ntfs_dos_name gives them; an empty text where it keeps none.
void read_kept_short_names(const DirNames& names, int dir_fd, std::vector<ShortName>& kept) {
    kept.assign(names.order.size(), ShortName{});
    std::vector<char>& value = thread_tables().kept_name_value;
    std::string path;
    for (std::size_t i = 0; i < names.order.size(); ++i) {
        const char* host = names.host_names.data() + names.order[i];
        const ssize_t n = read_entry_attribute(dir_fd, host, "system.ntfs_dos_name", value, path);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof kept[i].text) continue;
        std::memcpy(kept[i].text, value.data(), static_cast<std::size_t>(n));
        kept[i].text[n] = 0;
    }
}

/// Gives text room for capacity bytes and no more: the string's own reserve
/// at least doubles what it had.
void grow_exactly(std::string& text, std::size_t capacity) {
    std::string grown;
    grown.reserve(capacity);
    grown.append(text);
    text.swap(grown);
}

/// The room given at once to the names of a wide directory at most.
constexpr std::size_t max_sized_bytes = std::size_t{64} << 20;

/// Gives a directory that fills its first block (bytes of names, count of
/// them) the room its size suggests, where the heap has it: the largest
/// listing of a walk is then not copied as it grows, and holds twice its
/// names for a moment. A name takes less than its record on disk in the
/// usual file systems, so their size is more than the names need; room not
/// written to takes no memory. A size that says less is only a start.
void size_as_on_disk(int fd, std::size_t bytes, std::size_t count, std::string& host_names,
                     NameOrder& order) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || bytes == 0) return;
    const std::size_t room = std::min(static_cast<std::size_t>(st.st_size), max_sized_bytes);
    if (room <= host_names.capacity()) return;
    // A record on disk takes 12 bytes at least.
    const std::size_t entries = room / std::max<std::size_t>(bytes / count, 12);
    // Only a hint: room the heap cannot give is left to the growth.
    void* probe = std::malloc(room + entries * sizeof(NameOffset));
    if (probe == nullptr) return;
    std::free(probe);
    grow_exactly(host_names, room);
    order.reserve(entries);
}

/// Whether a name of a listing holds a character that no shown name holds,
/// looked at in the order the names are kept (each after the byte of its
/// type): in their sorted order they lie scattered over the storage, and
/// each name of a wide listing was read from memory afresh. Eight bytes are
/// looked at a time, to a name's end or its first byte that is not plain.
bool holds_foreign_name(const std::string& host_names) {
    const char* text = host_names.data();
    const std::size_t size = host_names.size();
    for (std::size_t name = 1, at = 1; at < size;) {
        if (std::endian::native == std::endian::little && size - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text + at, 8);
            const std::uint64_t marked = unplain_bytes(word);
            if (marked == 0) {
                at += 8;
                continue;
            }
            at += static_cast<std::size_t>(std::countr_zero(marked)) >> 3;
        }
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == 0) {
            at += 2;
            name = at;
        } else if (c >= 0x20 && c < 0x7F && c != '\\') {
            ++at;
        } else {
            const std::string_view whole(text + name);
            if (holds_foreign_byte(whole)) return true;
            at = name + whole.size() + 2;
            name = at;
        }
    }
    return false;
}

}  // namespace

void name_directory(DirNames& names, bool short_form, int dir_fd, AttrSource attrs) {
    if (!short_form && !holds_foreign_name(names.host_names)) {
        // The usual directory: every name shows as it is.
        names.long_names.shown.clear();
        names.long_names.at.clear();
    } else if (short_form && attrs.kind == AttrKind::ntfs) {
        std::vector<ShortName>& kept = thread_tables().kept_names;
        read_kept_short_names(names, dir_fd, kept);
        assign_short_names(names.host_names.data(), names.order, names.short_names, &kept);
    } else if (short_form) {
        assign_short_names(names.host_names.data(), names.order, names.short_names);
    } else {
        assign_long_names(names.host_names.data(), names.order, names.long_names);
    }
}

void begin_naming_directory(DirNames& names, bool short_form, int dir_fd, AttrSource attrs,
                            std::unique_ptr<ShortNaming>& naming) {
    naming.reset();
    if (!short_form || names.order.size() <= few_names) {
        name_directory(names, short_form, dir_fd, attrs);
        return;
    }
    const std::vector<ShortName>* stored = nullptr;
    if (attrs.kind == AttrKind::ntfs) {
        std::vector<ShortName>& kept = thread_tables().kept_names;
        read_kept_short_names(names, dir_fd, kept);
        stored = &kept;
    }
    naming = std::make_unique<ShortNaming>();
    begin_short_names(*naming, names.host_names, names.order, names.short_names, stored);
}

void trim_names(DirNames& names, std::size_t needed, std::size_t kept) {
    const std::size_t capacity = std::max(names.order.capacity(), names.batch.capacity);
    if (capacity <= kept || capacity / 4 < needed) return;
    if (needed == 0) {
        std::string().swap(names.host_names);
        NameOrder().swap(names.order);
        std::vector<ShortName>().swap(names.short_names);
    } else {
        names.host_names.shrink_to_fit();
        names.order.shrink_to_fit();
        names.short_names.clear();
        names.short_names.shrink_to_fit();
    }
    std::string().swap(names.long_names.shown);
    std::vector<std::size_t>().swap(names.long_names.at);
    names.batch.meta.reset();
    names.batch.ready.reset();
    std::vector<KnownDirectory>().swap(names.batch.directories);
    names.batch.capacity = 0;
    names.batch.count = 0;
}

namespace {

/// The length of the name of a record getdents64 gave: a record is its name
/// and end padded to eight bytes, so its end lies among the last eight
/// bytes of the name's room.
std::size_t record_name_length(const dirent64* e) {
    const std::size_t room = e->d_reclen - offsetof(dirent64, d_name);
    std::size_t length = room > 8 ? room - 8 : 0;
    while (length < room && e->d_name[length] != 0) ++length;
    return length;
}

/// Where the position of no entry reaches: a directory read to its end.
constexpr std::uint64_t no_position = UINT64_MAX;

/// A directory's names being read, from its own descriptor and from a part
/// read beside it (dir_part.h).
struct NamesRead {
    int fd;
    std::string& host_names;
    NameOrder& order;
    std::size_t limit;
    DotInodes* dots;
    bool sized = false;
    std::uint64_t last = 0;  // the position after the last entry taken
};

/// Takes the records of a block (n bytes) into the names, up to the first
/// whose position after it reaches until, that one with them (reached is
/// then true): false where the names would be more than the limit.
bool take_records(NamesRead& r, const char* records, ssize_t n, std::size_t read_size,
                  std::uint64_t until, bool& reached) {
    // A wide directory grows its storage by a quarter at a time, not
    // twice over, and by what the block's names take, not by the size
    // of its records: its names are the largest thing a walk holds.
    std::size_t bytes = 0, count = 0;
    for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(records + at);
        at += e->d_reclen;
        bytes += record_name_length(e) + 2;
        ++count;
    }
    if (!r.sized && r.limit > few_names && static_cast<std::size_t>(n) > read_size / 2) {
        r.sized = true;
        size_as_on_disk(r.fd, bytes, count, r.host_names, r.order);
    }
    std::string& host_names = r.host_names;
    if (host_names.size() + bytes > host_names.capacity()) {
        grow_exactly(host_names, host_names.size() + bytes + host_names.size() / 4);
    }
    if (r.order.size() + count > r.order.capacity()) {
        r.order.reserve(r.order.size() + count + r.order.size() / 4);
    }
    for (ssize_t at = 0; at < n && !reached;) {
        const auto* e = reinterpret_cast<const dirent64*>(records + at);
        at += e->d_reclen;
        r.last = static_cast<std::uint64_t>(e->d_off);
        // A position may be any number where no part is read beside.
        reached = until != no_position && r.last >= until;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            if (r.dots != nullptr) (name[1] == 0 ? r.dots->self : r.dots->parent) = e->d_ino;
            continue;
        }
        if (r.order.size() == r.limit) return false;
        host_names.push_back(static_cast<char>(e->d_type));
        r.order.push_back(static_cast<NameOffset>(host_names.size()));
        host_names.append(name, record_name_length(e));
        host_names.push_back('\0');
    }
    return true;
}

/// The names a part gave, in the order: the first one's place and how many.
struct PartNames {
    std::size_t first = 0;
    std::size_t count = 0;
};

/// Counts the names taken into the order from before on as the part's.
void note_part_names(PartNames& names, std::size_t before, std::size_t after) {
    if (names.count == 0) names.first = before;
    names.count += after - before;
}

/// A part starts at a position that need not be an entry's: its first entry
/// is the first at or after it, and where the part's range holds none, that
/// entry is the next part's first too. A part's first entry is its own
/// wherever it gave another after it (that one's position, the first's
/// position after it, lies before the part's end); a part that gave that one
/// entry alone, the same as the next part's first, gave it twice, and it is
/// taken out of the order.
void drop_part_doubles(const std::string& host_names, NameOrder& order, const PartNames* names,
                       int count) {
    std::size_t doubles[max_dir_parts];
    int found = 0;
    for (int k = 0; k + 1 < count; ++k) {
        const PartNames& own = names[k];
        const PartNames& next = names[k + 1];
        if (own.count == 1 && next.count > 0 &&
            std::strcmp(host_names.data() + order[own.first],
                        host_names.data() + order[next.first]) == 0) {
            doubles[found++] = own.first;
        }
    }
    // The last place first, so that each place still names its entry.
    while (found > 0) {
        int last = 0;
        for (int i = 1; i < found; ++i) {
            if (doubles[i] > doubles[last]) last = i;
        }
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(doubles[last]));
        doubles[last] = doubles[--found];
    }
}

/// Takes the blocks the parts have read (last: where each one's last entry
/// taken ends; names: what each gave), all of them to their ends where wait.
bool take_parts(NamesRead& r, DirPartReader* parts, int count, std::uint64_t* last,
                PartNames* names, bool wait) {
    for (;;) {
        bool took = false;
        int open = -1;  // a part still reading
        for (int i = 0; i < count; ++i) {
            const char* records;
            ssize_t n;
            while (next_part_block(*parts[i], false, records, n)) {
                bool reached = false;
                const std::size_t before = r.order.size();
                if (!take_records(r, records, n, part_block_size, no_position, reached)) {
                    return false;
                }
                note_part_names(names[i], before, r.order.size());
                last[i] = r.last;
                took = true;
            }
            if (open < 0 && !part_done(*parts[i])) open = i;
        }
        if (!wait || open < 0) return true;
        if (took) continue;
        // Nothing read yet: waits for the next block of one still reading.
        const char* records;
        ssize_t n;
        if (next_part_block(*parts[open], true, records, n)) {
            bool reached = false;
            const std::size_t before = r.order.size();
            if (!take_records(r, records, n, part_block_size, no_position, reached)) return false;
            note_part_names(names[open], before, r.order.size());
            last[open] = r.last;
        }
    }
}

}  // namespace

bool read_sorted_names(int fd, std::string& host_names, NameOrder& order, std::size_t limit,
                       DotInodes* dots, std::size_t readers) {
    host_names.clear();
    order.clear();
    limit = std::min(limit, max_directory_names);
    // A read limited to a few names takes little at a time: each worker
    // thread keeps its block, allocated once (thread-local storage is
    // cleared for every thread, whether it reads or not).
    std::vector<char>& block = thread_tables().read_block;
    const std::size_t read_size = limit <= few_names ? 4096 : 16384;
    if (block.size() < read_size) block.resize(read_size);
    NamesRead r{fd, host_names, order, limit, dots};
    // A wide directory's later parts are read beside the first, where the
    // file system lets it; a part's own entries the search reads itself
    // where the part fails.
    DirPartReader parts[max_dir_parts];
    std::uint64_t part_last[max_dir_parts] = {};
    PartNames part_names[max_dir_parts];
    bool resumed[max_dir_parts] = {};
    int resuming = -1;  // the failed part whose rest the search reads
    int count = 0;
    std::uint64_t until = no_position;
    for (bool first = true;; first = false) {
        const ssize_t n = getdents64(fd, block.data(), read_size);
        if (n < 0) return false;
        if (n > 0 && first && readers > 1) {
            const auto most = static_cast<std::size_t>(max_dir_parts) + 1;
            count = start_dir_parts(fd, block.data(), n, limit,
                                    static_cast<int>(std::min(readers, most)), parts, until);
        }
        bool reached = false;
        const std::size_t before = order.size();
        if (n > 0 && !take_records(r, block.data(), n, read_size, until, reached)) return false;
        if (resuming >= 0) note_part_names(part_names[resuming], before, order.size());
        if (count > 0 && !take_parts(r, parts, count, part_last, part_names, n == 0 || reached)) {
            return false;
        }
        if (n != 0 && !reached) continue;
        // A part that failed stopped before its end: the rest of it is read
        // here, one such part after another.
        int failed = 0;
        while (failed < count && (resumed[failed] || !part_failed(*parts[failed]))) ++failed;
        if (failed == count) break;
        resumed[failed] = true;
        resuming = failed;
        const DirPart& part = *parts[failed];
        const std::uint64_t resume = part_last[failed] != 0 ? part_last[failed] : part_start(part);
        if (lseek(fd, static_cast<off_t>(resume), SEEK_SET) < 0) return false;
        until = part_end(part) == UINT64_MAX ? no_position : part_end(part);
    }
    drop_part_doubles(host_names, order, part_names, count);
    sort_names(host_names, order);
    return true;
}
