#include "platform/machine/names/short_names.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/machine/names/ascii.h"
#include "platform/machine/names/name_hash.h"
#include "platform/machine/names/name_limit.h"
#include "platform/machine/names/prefetch.h"
#include "platform/machine/thread_tables.h"

namespace {

/// The characters an 8.3 name may hold: letters, digits and a few signs.
/// Bytes of 0x80 and above are never valid: the host's names are UTF-8, not a
/// DOS code page. A table, as each name of a wide directory asks it.
constexpr std::array<bool, 256> short_chars = [] {
    std::array<bool, 256> chars{};
    for (std::size_t c = 0; c < chars.size(); ++c) {
        chars[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    for (const char* c = "!#$%&'()-@^_`{}~"; *c != 0; ++c) {
        chars[static_cast<unsigned char>(*c)] = true;
    }
    return chars;
}();

bool is_short_char(unsigned char c) {
    return short_chars[c];
}

// Each thread's tables grow to this many slots and keep them.
constexpr std::size_t kept_slots = 1024;

/// Where a probe for a name ends: at the slot of an equal name given
/// already, or at the free slot it would take.
struct Probe {
    std::size_t at;
    std::uint32_t slot;  // what the slot holds once the name takes it
    bool taken;
};

// A slot holds the name's index plus 1 in its low bits, and the top bits of
// the name's hash above them.
constexpr int index_bits = 23;
static_assert(max_directory_names < (std::size_t{1} << index_bits));

/// The hash of an 8.3 name of length bytes: its at most twelve bytes as two
/// numbers, mixed so that names a digit apart fall far apart.
std::uint64_t mix_short_hash(std::uint64_t low, std::uint64_t high) {
    std::uint64_t h = low + high * 0x9E3779B97F4A7C15ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

std::uint64_t short_hash(const char* text, std::size_t length) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, text, std::min<std::size_t>(length, 12));
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + 8, 8);
    return mix_short_hash(low, high);
}

/// short_hash of a name held in a buffer of 16 bytes, whatever the bytes
/// after its end: read as two whole words, the bytes past length masked off.
std::uint64_t padded_short_hash(const char (&text)[16], std::size_t length) {
    if constexpr (std::endian::native != std::endian::little) {
        return short_hash(text, length);
    } else {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, text, 8);
        std::memcpy(&high, text + 8, 8);
        if (length < 8) low &= (std::uint64_t{1} << (8 * length)) - 1;
        high &= length <= 8
                    ? 0
                    : (std::uint64_t{1} << (8 * (std::min<std::size_t>(length, 12) - 8))) - 1;
        return mix_short_hash(low, high);
    }
}

/// Each slot keeps the top of its name's hash beside the name's index,
/// so that a probe reads a name only when its hash agrees: the names lie
/// scattered over the output, and a wide directory probes once a name.
Probe probe(const ShortNaming& t, const char* text, std::uint64_t hash,
            const std::vector<ShortName>& out, std::size_t index) {
    const auto tag = static_cast<std::uint32_t>(hash >> (64 - (32 - index_bits)));
    constexpr std::uint32_t index_mask = (std::uint32_t{1} << index_bits) - 1;
    for (std::size_t i = hash & t.slot_mask;; i = (i + 1) & t.slot_mask) {
        const std::uint32_t slot = t.slots[i];
        if (slot == 0) {
            return {i, tag << index_bits | static_cast<std::uint32_t>(index + 1), false};
        }
        if (slot >> index_bits == tag &&
            std::strcmp(out[(slot & index_mask) - 1].text, text) == 0) {
            return {i, 0, true};
        }
    }
}

/// Gives the name probed the free slot its probe ended at.
void take(ShortNaming& t, const Probe& p) {
    t.slots[p.at] = p.slot;
}

/// Copies the characters of [from, to) that a short name can carry into out,
/// at most max of them: blanks and dots are dropped, letters upper-cased,
/// other invalid characters become '_', one '_' for each UTF-8 character.
/// Where it stopped reading.
const unsigned char* squeeze(const unsigned char* from, const unsigned char* to, char* out,
                             int& len, int max) {
    bool in_utf8 = false;
    const unsigned char* p = from;
    for (; p < to && len < max; ++p) {
        unsigned char c = *p;
        if (c >= 0x80) {
            bool continuation = (c & 0xC0) == 0x80;
            if (!(continuation && in_utf8)) out[len++] = '_';
            in_utf8 = true;
            continue;
        }
        in_utf8 = false;
        if (c == ' ' || c == '.') continue;
        out[len++] = is_short_char(c) ? machine_upper(static_cast<char>(c)) : '_';
    }
    return p;
}

// A name's number is at most one more than the names of its directory: past
// the last number that leaves a character of basis, the numbering carries on
// from the name before, and a tail of eight digits would leave the basis less
// than none. The limit of a directory's names keeps it to seven.
static_assert(max_directory_names < 10'000'000);

/// Writes the name of the given basis (at least 8 bytes, padded with 0),
/// number and extension (4 bytes, padded with 0) into candidate; its length.
std::size_t write_candidate(const char* basis, int basis_len, const char* ext, int ext_len,
                            unsigned long number, char (&candidate)[16]) {
    // The number in decimal, by hand: a formatted print here cost more
    // than the rest of the name.
    int digit_count = 1;
    for (unsigned long power = 10; power <= number && digit_count < 10; power *= 10) ++digit_count;
    int keep = basis_len < 7 - digit_count ? basis_len : 7 - digit_count;
    std::memcpy(candidate, basis, 8);
    candidate[keep] = '~';
    int len = keep + 1 + digit_count;
    unsigned long left = number;
    for (int k = len - 1; k > keep; --k, left /= 10) {
        candidate[k] = static_cast<char>('0' + left % 10);
    }
    if (ext_len > 0) {
        candidate[len] = '.';
        std::memcpy(candidate + len + 1, ext, 4);
        len += 1 + ext_len;
    }
    candidate[len] = 0;
    return static_cast<std::size_t>(len);
}

/// Writes into next the name of one number more than prev, a name of length
/// prev_len and ext_len characters of extension; its length, or 0 where the
/// number would take one digit more.
std::size_t next_candidate(const char (&prev)[16], std::size_t prev_len, int ext_len,
                           char (&next)[16]) {
    std::memcpy(next, prev, sizeof next);
    std::size_t at = prev_len - (ext_len > 0 ? static_cast<std::size_t>(ext_len) + 1 : 0) - 1;
    while (next[at] == '9') next[at--] = '0';
    if (next[at] == '~') return 0;
    ++next[at];
    return prev_len;
}

/// Whether the bytes that decided the basis and extension of the last
/// generated name begin and end name (of length bytes) too, its last dot
/// no earlier than the bytes that filled that basis: then it has them too.
bool decided_as_last(const ShortNaming& t, const char* name, std::size_t length) {
    const std::size_t tail = t.last_tail_len;
    if (t.last_number == 0 || t.last_prefix_len == 0 || tail == 0 || length < tail ||
        length - tail < t.last_prefix_len) {
        return false;
    }
    return std::memcmp(name + length - tail, t.last_tail, tail) == 0 &&
           std::memcmp(name, t.last_prefix, t.last_prefix_len) == 0;
}

/// The VFAT-style short name: up to six characters of the name, "~", a
/// number, and up to three characters of the last extension. A name that
/// begins with '.' keeps a leading '.', so that it stays a dot name.
void generate(ShortNaming& t, const unsigned char* name, std::vector<ShortName>& out,
              std::size_t index) {
    char basis[8] = {};
    char ext[4] = {};
    int basis_len = 0;
    int ext_len = 0;
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(name));
    bool same = decided_as_last(t, reinterpret_cast<const char*>(name), length);
    if (same) {
        std::memcpy(basis, t.last_basis, sizeof basis);
        std::memcpy(ext, t.last_ext, sizeof ext);
        basis_len = t.last_basis_len;
        ext_len = t.last_ext_len;
    } else {
        const unsigned char* rest = name;
        if (*rest == '.') {
            basis[basis_len++] = '.';
            while (*rest == '.') ++rest;
        }
        const unsigned char* end = name + length;
        const unsigned char* dot = reinterpret_cast<const unsigned char*>(
            std::strrchr(reinterpret_cast<const char*>(rest), '.'));
        const auto prefix = static_cast<std::size_t>(
            squeeze(rest, dot != nullptr ? dot : end, basis, basis_len, 6) - name);
        if (dot != nullptr) squeeze(dot + 1, end, ext, ext_len, 3);
        if (basis_len == 0) basis[basis_len++] = '_';
        same = t.last_number != 0 && std::memcmp(basis, t.last_basis, sizeof basis) == 0 &&
               std::memcmp(ext, t.last_ext, sizeof ext) == 0;
        t.last_prefix_len = 0;
        if (basis_len == 6 && prefix <= ShortNaming::kept_prefix) {
            std::memcpy(t.last_prefix, name, prefix);
            t.last_prefix_len = prefix;
        }
        t.last_tail_len = 0;
        if (dot != nullptr && static_cast<std::size_t>(end - dot) <= ShortNaming::kept_tail) {
            t.last_tail_len = static_cast<std::size_t>(end - dot);
            std::memcpy(t.last_tail, dot, t.last_tail_len);
        }
    }

    unsigned long number = 1;
    char candidate[16] = {};
    std::size_t candidate_len = 0;
    std::uint64_t hash = 0;
    if (same) {
        number = t.last_number + 1;
    } else {
        t.ahead_to = 0;
    }
    if (same && number <= t.ahead_to) {
        // Written when a name before was numbered.
        const std::size_t at = number % ShortNaming::numbers_ahead;
        std::memcpy(candidate, t.ahead_candidates[at], sizeof candidate);
        candidate_len = t.ahead_lengths[at];
        hash = t.ahead_hashes[at];
    } else {
        candidate_len = write_candidate(basis, basis_len, ext, ext_len, number, candidate);
        hash = padded_short_hash(candidate, candidate_len);
    }
    Probe found{};
    for (;;) {
        // Six digits leave one character of basis; a directory with a million
        // names of one basis and extension would share the last number.
        found = probe(t, candidate, hash, out, index);
        if (!found.taken) break;
        if (number >= max_short_number) {
            // The last number is shared: the name keeps no slot of its own.
            found.at = t.slots.size();
            break;
        }
        ++number;
        candidate_len = write_candidate(basis, basis_len, ext, ext_len, number, candidate);
        hash = padded_short_hash(candidate, candidate_len);
    }
    std::memcpy(out[index].text, candidate, sizeof out[index].text);
    if (found.at < t.slots.size()) take(t, found);
    std::memcpy(t.last_basis, basis, sizeof basis);
    std::memcpy(t.last_ext, ext, sizeof ext);
    t.last_basis_len = basis_len;
    t.last_ext_len = ext_len;
    t.last_number = number;
    // The next names most often have the same basis and take the next
    // numbers: their slots are asked for a few names ahead, as memory is
    // slow to give a slot of a wide directory's table.
    const unsigned long last_ahead =
        std::min(number + ShortNaming::numbers_ahead, max_short_number);
    for (unsigned long k = std::max(t.ahead_to, number) + 1; k <= last_ahead; ++k) {
        // Each from the name of the number before, as a count up of its
        // digits.
        const std::size_t at = k % ShortNaming::numbers_ahead;
        const std::size_t before = (k - 1) % ShortNaming::numbers_ahead;
        char(&next)[16] = t.ahead_candidates[at];
        std::size_t len = k - 1 == number ? next_candidate(candidate, candidate_len, ext_len, next)
                                          : next_candidate(t.ahead_candidates[before],
                                                           t.ahead_lengths[before], ext_len, next);
        if (len == 0) len = write_candidate(basis, basis_len, ext, ext_len, k, next);
        t.ahead_lengths[at] = len;
        t.ahead_hashes[at] = padded_short_hash(next, len);
        prefetch(&t.slots[t.ahead_hashes[at] & t.slot_mask]);
    }
    t.ahead_to = std::max(t.ahead_to, last_ahead);
}

/// Whether the basis of an 8.3 name (the characters before its dot) names
/// one of the system's devices.
bool is_device_basis(const char* name, int length) {
    char basis[7] = {};
    if (length < 3 || length > 6) return false;
    for (int i = 0; i < length; ++i) basis[i] = machine_upper(name[i]);
    if (length == 6) return std::memcmp(basis, "CLOCK$", 6) == 0;
    if (length == 3) {
        for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
            if (std::memcmp(basis, device, 3) == 0) return true;
        }
        return false;
    }
    return length == 4 &&
           (std::memcmp(basis, "COM", 3) == 0 || std::memcmp(basis, "LPT", 3) == 0) &&
           basis[3] >= '1' && basis[3] <= '9';
}

}  // namespace

bool is_short_name(const char* name) {
    int base = 0;
    int ext = 0;
    bool dot = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        if (*p == '.') {
            if (dot) return false;
            dot = true;
        } else if (!is_short_char(*p)) {
            return false;
        } else if (dot ? ++ext > 3 : ++base > 8) {
            return false;
        }
    }
    return base > 0 && (!dot || ext > 0) && !is_device_basis(name, base);
}

namespace {

/// Gives the names the file system keeps, and the valid 8.3 names holding a
/// '~' where tilde_possible, their own form, each where no name before took
/// it: a generated name always holds a '~', so these are the names it could
/// take. Every other text of out stays empty.
void give_fixed_names(ShortNaming& t, const char* host_names, const NameOrder& order,
                      std::vector<ShortName>& out, const std::vector<ShortName>* stored,
                      bool tilde_possible) {
    const std::size_t count = order.size();
    out.assign(count, ShortName{});
    std::size_t size = 16;
    while (size < count + count / 2) size *= 2;
    t.slots.assign(size, 0);
    t.slot_mask = size - 1;
    t.next = 0;
    t.last_number = 0;
    const auto give = [&t, &out](std::size_t i, const char* name) {
        const std::size_t len = std::strlen(name);
        for (std::size_t k = 0; k <= len; ++k) out[i].text[k] = machine_upper(name[k]);
        const Probe found = probe(t, out[i].text, short_hash(out[i].text, len), out, i);
        if (found.taken) {
            out[i].text[0] = 0;
        } else {
            take(t, found);
        }
    };
    // The names a file system keeps come first: they are the names the
    // files have, and no other name may take them.
    if (stored != nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            if (is_short_name((*stored)[i].text)) give(i, (*stored)[i].text);
        }
    }
    if (!tilde_possible) return;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + prefetch_distance < count) prefetch(host_names + order[i + prefetch_distance]);
        const char* name = host_names + order[i];
        if (out[i].text[0] == 0 && std::strchr(name, '~') != nullptr && is_short_name(name)) {
            give(i, name);
        }
    }
}

}  // namespace

void begin_short_names(ShortNaming& naming, const std::string& host_names, const NameOrder& order,
                       std::vector<ShortName>& out, const std::vector<ShortName>* stored) {
    // The types before the names are never a '~'.
    give_fixed_names(naming, host_names.data(), order, out, stored,
                     host_names.find('~') != std::string::npos);
}

namespace {

// How many names ahead the naming asks for a name, both its first bytes and
// its last (a long name may end in the next cache line): the names of a step
// are named in one pass, and the next step follows it.
constexpr std::size_t naming_distance = 16;

}  // namespace

void continue_short_names(ShortNaming& t, const char* host_names, const NameOrder& order,
                          std::vector<ShortName>& out, std::size_t end) {
    // Valid 8.3 names keep their own (upper-cased) form where no name before
    // took it; the others get a generated form. Taken in order, the two kinds
    // meet only through the names given out first: a valid name without a
    // '~' is never a generated one.
    for (std::size_t i = t.next; i < end; ++i) {
        if (i + naming_distance < order.size()) {
            const char* ahead = host_names + order[i + naming_distance];
            prefetch(ahead);
            // Its address only: past the storage's end nothing is read.
            prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(ahead) + 63));
        }
        if (out[i].text[0] != 0) continue;
        const char* name = host_names + order[i];
        if (is_short_name(name)) {
            const std::size_t len = std::strlen(name);
            for (std::size_t k = 0; k <= len; ++k) out[i].text[k] = machine_upper(name[k]);
            const Probe found = probe(t, out[i].text, short_hash(out[i].text, len), out, i);
            if (!found.taken) {
                take(t, found);
                continue;
            }
        }
        generate(t, reinterpret_cast<const unsigned char*>(name), out, i);
    }
    if (end > t.next) t.next = end;
}

void assign_short_names(const char* host_names, const NameOrder& order, std::vector<ShortName>& out,
                        const std::vector<ShortName>* stored) {
    ShortNaming& t = thread_tables().short_names;
    give_fixed_names(t, host_names, order, out, stored, true);
    continue_short_names(t, host_names, order, out, order.size());
    // Each thread that names directories keeps its tables; not those of a
    // wide directory.
    if (t.slots.capacity() > kept_slots) std::vector<std::uint32_t>().swap(t.slots);
}

namespace {

bool same(const char* a, std::string_view b, bool fold) {
    if (fold) return machine_same_name(a, b);
    return std::strncmp(a, b.data(), b.size()) == 0 && a[b.size()] == 0;
}

}  // namespace

void build_name_index(NameIndex& index, bool fold) {
    index.fold = fold;
    std::size_t size = 16;
    while (size < 2 * index.names.size()) size *= 2;
    index.slots.assign(size, -1);
    const std::size_t mask = size - 1;
    // Inserted in order, so that of equal names the first in order is met
    // first by every probe.
    for (std::size_t i = 0; i < index.names.size(); ++i) {
        std::size_t at = name_hash(index.names[i], fold) & mask;
        while (index.slots[at] >= 0) at = (at + 1) & mask;
        index.slots[at] = static_cast<std::int32_t>(i);
    }
}

std::ptrdiff_t look_up_name(const NameIndex& index, std::string_view given) {
    if (index.slots.empty()) return -1;
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t at = name_hash(given, index.fold) & mask;; at = (at + 1) & mask) {
        std::int32_t i = index.slots[at];
        if (i < 0) return -1;
        if (same(index.names[static_cast<std::size_t>(i)], given, index.fold)) return i;
    }
}
