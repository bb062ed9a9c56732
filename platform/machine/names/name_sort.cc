// Sorting a directory's names by their bytes, as strcmp orders them.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/machine/names/dir_names.h"
#include "platform/machine/names/prefetch.h"
#include "platform/machine/thread_tables.h"

namespace {

/// Eight bytes of a name from at on, the first the highest, with zeros
/// after its end: as numbers, two such chunks compare as strcmp compares the
/// bytes. size bounds the storage of the names.
inline std::uint64_t name_chunk(const char* names, std::size_t size, std::size_t at) {
    std::uint64_t key = 0;
    if (size - at >= 8) {
        std::memcpy(&key, names + at, 8);
        if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
    } else {
        for (std::size_t i = at; i < size; ++i)
            key |= std::uint64_t{static_cast<unsigned char>(names[i])} << (8 * (7 - (i - at)));
    }
    // The bytes that are zero, each as its high bit, found without a carry
    // from one byte into the next; those after the first are cleared.
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t zeros = ~(((key & low7) + low7) | key | low7);
    if (zeros == 0) return key;
    const int kept = __builtin_clzll(zeros) & ~7;
    return kept == 0 ? 0 : key & ~(~std::uint64_t{0} >> kept);
}

/// How many bytes from depth on the names at offsets a and b share, at most
/// most; most is no more than the bytes a has before its end.
inline std::size_t shared_from(const char* names, std::size_t size, std::size_t a, std::size_t b,
                               std::size_t depth, std::size_t most) {
    for (std::size_t shared = 0; shared < most; shared += 8) {
        const std::uint64_t x = name_chunk(names, size, a + depth + shared);
        const std::uint64_t y = name_chunk(names, size, b + depth + shared);
        if (x != y) {
            return std::min(most, shared + static_cast<std::size_t>(__builtin_clzll(x ^ y) >> 3));
        }
    }
    return most;
}

/// How many names of a range guess what all of them share.
constexpr std::size_t shared_samples = 16;

/// Reads the names of a range (n of them, where offset_of(i) is the i-th),
/// which agree in their first depth bytes, past all the bytes they share
/// after those: store(i, chunk) is given the eight bytes of the i-th from the
/// depth returned on. A long beginning that all of them share is so passed
/// over in one pass, not a pass a byte or eight: a few names guess its
/// length, each name checks it as it is read, and where one shares less, the
/// names are read again from where they truly part.
template <class OffsetOf, class Store>
std::size_t read_past_shared(const char* names, std::size_t size, std::size_t n, std::size_t depth,
                             OffsetOf offset_of, Store store) {
    const std::size_t pivot = offset_of(0);
    std::size_t guess = std::strlen(names + pivot + depth);
    const std::size_t samples = std::min(n, shared_samples);
    for (std::size_t s = 1; s < samples && guess > 0; ++s) {
        guess =
            shared_from(names, size, pivot, offset_of(s * (n - 1) / (samples - 1)), depth, guess);
    }
    std::size_t shared = guess;  // the least a name read so far shares
    for (std::size_t i = 0; i < n; ++i) {
        if (n - i > prefetch_distance) {
            const char* ahead = names + offset_of(i + prefetch_distance) + depth;
            prefetch(ahead);
            prefetch(ahead + guess + 7);
        }
        const std::size_t offset = offset_of(i);
        if (shared != 0) shared = shared_from(names, size, pivot, offset, depth, shared);
        // A name that shares less may end before the guess: it is read again.
        if (shared == guess) store(i, name_chunk(names, size, offset + depth + guess));
    }
    if (shared == guess) return depth + guess;
    for (std::size_t i = 0; i < n; ++i) {
        if (n - i > prefetch_distance) prefetch(names + offset_of(i + prefetch_distance) + depth);
        store(i, name_chunk(names, size, offset_of(i) + depth + shared));
    }
    return depth + shared;
}

/// Below this many names a range is sorted by whole comparisons.
constexpr std::ptrdiff_t few_to_sort = 16;

/// Below this many keys a range of a table is sorted by comparisons.
constexpr std::ptrdiff_t few_keys = 32;

/// Sorts keys by their numbers, a byte at a time from the highest, the
/// byte shift bits up: each pass counts the keys of each byte's part, then
/// moves them into their parts in place. The table is in the cache, and its
/// keys, which part after the bytes all their names share, are told apart
/// by a byte or two, where a sort by comparisons takes as many steps as the
/// halvings of the range.
void sort_keys(SortKey* first, SortKey* last, int shift) {
    while (last - first > few_keys) {
        std::size_t count[256] = {};
        int low = 255, high = 0;
        for (const SortKey* k = first; k != last; ++k) {
            const auto byte = static_cast<int>(k->key >> shift & 0xFF);
            ++count[byte];
            low = std::min(low, byte);
            high = std::max(high, byte);
        }
        if (low == high) {
            // One part: the keys agree in this byte.
            if (shift == 0) return;
            shift -= 8;
            continue;
        }
        // Only the parts from the lowest byte to the highest are gone over.
        SortKey* next[256];
        SortKey* end[256];
        SortKey* at = first;
        for (int b = low; b <= high; ++b) {
            next[b] = at;
            at += count[b];
            end[b] = at;
        }
        for (int b = low; b <= high; ++b) {
            while (next[b] != end[b]) {
                SortKey key = *next[b];
                auto byte = static_cast<int>(key.key >> shift & 0xFF);
                while (byte != b) {
                    std::swap(key, *next[byte]++);
                    byte = static_cast<int>(key.key >> shift & 0xFF);
                }
                *next[b]++ = key;
            }
        }
        if (shift == 0) return;
        for (int b = low; b <= high; ++b) {
            if (count[b] > 1) sort_keys(end[b] - count[b], end[b], shift - 8);
        }
        return;
    }
    std::sort(first, last, [](const SortKey& a, const SortKey& b) { return a.key < b.key; });
}

/// Sorts names that agree in their first depth bytes by the next eight
/// bytes after all they share, as numbers, then each run of equal ones by
/// the eight after: each name is read once a level, in the order of the
/// entries, instead of twice for each of the many comparisons of a sort by
/// strcmp, which cost most when names share a long beginning.
void sort_table(const char* names, std::size_t size, SortKey* first, SortKey* last,
                std::size_t depth) {
    if (last - first <= few_to_sort) {
        std::sort(first, last, [names, depth](const SortKey& a, const SortKey& b) {
            return std::strcmp(names + a.offset + depth, names + b.offset + depth) < 0;
        });
        return;
    }
    depth = read_past_shared(
        names, size, static_cast<std::size_t>(last - first), depth,
        [first](std::size_t i) { return first[i].offset; },
        [first](std::size_t i, std::uint64_t chunk) { first[i].key = chunk; });
    sort_keys(first, last, 56);
    for (SortKey* run = first; run != last;) {
        const std::uint64_t chunk = run->key;
        SortKey* end = run + 1;
        while (end != last && end->key == chunk) ++end;
        // Names that have not ended within the chunk go on after it.
        if (end - run > 1 && (chunk & 0xFF) != 0) {
            sort_table(names, size, run, end, depth + 8);
        }
        run = end;
    }
}

/// Sorts the names of a range by a table of keys beside it.
void sort_by_table(const char* names, std::size_t size, NameOffset* first, NameOffset* last,
                   std::size_t depth, SortKey* table) {
    const std::size_t count = static_cast<std::size_t>(last - first);
    for (std::size_t i = 0; i < count; ++i) table[i].offset = first[i];
    sort_table(names, size, table, table + count, depth);
    for (std::size_t i = 0; i < count; ++i) first[i] = static_cast<NameOffset>(table[i].offset);
}

/// Up to this many names a thread sorts in the table it keeps.
constexpr std::size_t sort_keys_kept = 1024;
/// From this many names on a listing is first split by its bytes in its
/// order itself, until each part fits a table of table_names keys: a table
/// for all of it would take four times the order's room, and a wide
/// listing's names and order are the most a walk holds at once.
constexpr std::size_t split_sort_names = 65536;
constexpr std::size_t table_names = 4096;

/// A wide listing being split: its names, the byte each of its entries has at
/// the depth reached (one a name, beside the order), and the table its parts
/// are sorted in.
struct Split {
    const char* names;
    std::size_t size;
    NameOffset* order;
    unsigned char* bytes;
    SortKey* table;
};

/// Sorts the names of order[first, last), which agree in their first depth
/// bytes: moves them by their next byte into one part each, in place, and
/// sorts each part. A beginning that every name shares is passed over at
/// once (read_past_shared); names that all ended are equal. The largest part is
/// sorted here and the others by a call each, so calls nest no deeper than
/// the parts halve.
void sort_split(const Split& s, std::size_t first, std::size_t last, std::size_t depth) {
    for (;;) {
        if (last - first <= table_names) {
            sort_by_table(s.names, s.size, s.order + first, s.order + last, depth, s.table);
            return;
        }
        depth = read_past_shared(
            s.names, s.size, last - first, depth,
            [&s, first](std::size_t i) { return std::size_t{s.order[first + i]}; },
            [&s, first](std::size_t i, std::uint64_t eight) {
                s.bytes[first + i] = static_cast<unsigned char>(eight >> 56);
            });
        std::uint32_t count[256] = {};
        for (std::size_t k = first; k != last; ++k) ++count[s.bytes[k]];
        // next[b] is where the next name of part b goes, end[b] where it ends.
        std::size_t next[256];
        std::size_t end[256];
        std::size_t at = first;
        for (int b = 0; b < 256; ++b) {
            next[b] = at;
            at += count[b];
            end[b] = at;
        }
        for (int b = 0; b < 256; ++b) {
            while (next[b] < end[b]) {
                NameOffset offset = s.order[next[b]];
                unsigned char byte = s.bytes[next[b]];
                while (byte != b) {
                    const std::size_t j = next[byte]++;
                    std::swap(offset, s.order[j]);
                    std::swap(byte, s.bytes[j]);
                }
                s.order[next[b]] = offset;
                s.bytes[next[b]] = byte;
                ++next[b];
            }
        }
        // Part 0 holds the names that end here: they are equal.
        int largest = 1;
        for (int b = 2; b < 256; ++b) {
            if (count[b] > count[largest]) largest = b;
        }
        for (int b = 1; b < 256; ++b) {
            if (b != largest && count[b] > 1) sort_split(s, end[b] - count[b], end[b], depth + 1);
        }
        if (count[largest] <= 1) return;
        first = end[largest] - count[largest];
        last = end[largest];
        depth += 1;
    }
}

}  // namespace

void sort_names(const std::string& names, NameOrder& order) {
    const char* text = names.data();
    const std::size_t count = order.size();
    std::unique_ptr<SortKey[]> wide;
    std::unique_ptr<unsigned char[]> bytes;
    SortKey* table = nullptr;
    if (count > static_cast<std::size_t>(few_to_sort)) {
        if (count <= sort_keys_kept) {
            std::vector<SortKey>& kept = thread_tables().sort_keys;
            if (kept.size() < count) kept.resize(count);
            table = kept.data();
        } else {
            // Without the room, the names are sorted all the same, by strcmp.
            const bool split = count >= split_sort_names;
            if (split) bytes.reset(new (std::nothrow) unsigned char[count]);
            if (!split || bytes != nullptr) {
                wide.reset(new (std::nothrow) SortKey[split ? table_names : count]);
            }
            table = wide.get();
        }
    }
    if (table == nullptr) {
        std::sort(order.begin(), order.end(), [text](NameOffset a, NameOffset b) {
            return std::strcmp(text + a, text + b) < 0;
        });
        return;
    }
    if (bytes != nullptr) {
        sort_split(Split{text, names.size(), order.data(), bytes.get(), table}, 0, count, 0);
    } else {
        sort_by_table(text, names.size(), order.data(), order.data() + count, 0, table);
    }
}
