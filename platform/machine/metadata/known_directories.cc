/*
 * Finds a listing place's record by rank: the bits set before a place in the map give its index in
 * the packed records. Keeping appends a bit and a record together, cutting shortens both, and
 * finding counts bits again, so the index holds only while places are kept in rising order. After
 * a cut, keeping can go on from the cut place.
 */
#include "platform/machine/metadata/known_directories.h"

#include <algorithm>
#include <bit>

namespace {

constexpr std::size_t word_bits = 64;

/// The bits of a word below place at.
std::uint64_t below(std::size_t at) {
    return (std::uint64_t{1} << (at % word_bits)) - 1;
}

/// How many are kept before place at, whose word the map holds.
std::size_t kept_below(const KnownPlaces& places, std::size_t at) {
    const std::size_t word = at / word_bits;
    // With places 3, 65 and 70 kept, place 70 is bit 6 of word 1: one is kept before that word and
    // one bit (65) lies below, so its index is 2.
    return places.kept_before[word] +
           static_cast<std::size_t>(std::popcount(places.places[word] & below(at)));
}

}  // namespace

void known_reset(KnownPlaces& places, std::vector<KnownDirectory>& kept, std::size_t count) {
    kept.clear();
    places.places.clear();
    places.kept_before.clear();
    places.other_devs.clear();
    // Room never written to takes no memory, and the search asks for none
    // while it hands entries out.
    kept.reserve(count);
    places.places.reserve((count + word_bits - 1) / word_bits);
    places.kept_before.reserve((count + word_bits - 1) / word_bits);
}

void known_keep(KnownPlaces& places, std::vector<KnownDirectory>& kept, std::size_t at,
                std::uint32_t ino, std::uint32_t dev, DosTime time) {
    const std::size_t word = at / word_bits;
    // Words skipped over get the running count too; it is taken before this record is added, so it
    // counts earlier words only.
    while (places.places.size() <= word) {
        places.places.push_back(0);
        places.kept_before.push_back(static_cast<std::uint32_t>(kept.size()));
    }
    places.places[word] |= std::uint64_t{1} << (at % word_bits);
    if (kept.empty()) {
        places.dev = dev;
    } else if (dev != places.dev) {
        places.other_devs.emplace_back(static_cast<std::uint32_t>(at), dev);
    }
    kept.push_back(KnownDirectory{ino, time});
}

void known_cut(KnownPlaces& places, std::vector<KnownDirectory>& kept, std::size_t first) {
    // Places were added in rising order, so those to drop are at the end.
    while (!places.other_devs.empty() && places.other_devs.back().first >= first) {
        places.other_devs.pop_back();
    }
    const std::size_t word = first / word_bits;
    if (word >= places.places.size()) return;
    // The minimum keeps resize from adding blank records where the records were freed and the map
    // was not, as trim_names does.
    kept.resize(std::min(kept.size(), kept_below(places, first)));
    places.places[word] &= below(first);
    places.places.resize(word + 1);
    // Later words go, as their counts would be stale; known_keep adds them afresh.
    places.kept_before.resize(word + 1);
}

bool known_find(const KnownPlaces& places, const std::vector<KnownDirectory>& kept, std::size_t at,
                std::uint32_t& ino, std::uint32_t& dev, DosTime& time) {
    const std::size_t word = at / word_bits;
    if (word >= places.places.size() || ((places.places[word] >> (at % word_bits)) & 1) == 0)
        return false;
    const std::size_t index = kept_below(places, at);
    if (index >= kept.size()) return false;
    ino = kept[index].ino;
    time = kept[index].time;
    dev = places.dev;
    const auto other = std::lower_bound(places.other_devs.begin(), places.other_devs.end(), at,
                                        [](const std::pair<std::uint32_t, std::uint32_t>& d,
                                           std::size_t i) { return d.first < i; });
    if (other != places.other_devs.end() && other->first == at) dev = other->second;
    return true;
}
