// The subdirectories a search found, kept by place for its entry into each:
// each is found again at its own place with its own inode number, device
// and time, across the words of the map, after a cut and once let go.
#include "platform/machine/metadata/known_directories.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

struct Kept {
    std::uint32_t ino;
    std::uint32_t dev;
    DosTime time;
};

/// Every place below end is found as the model holds it, and only those.
void expect_as(const KnownPlaces& places, const std::vector<KnownDirectory>& kept,
               const std::map<std::size_t, Kept>& model, std::size_t end) {
    for (std::size_t at = 0; at < end; ++at) {
        std::uint32_t ino = 0;
        std::uint32_t dev = 0;
        DosTime time;
        const auto it = model.find(at);
        ASSERT_EQ(known_find(places, kept, at, ino, dev, time), it != model.end()) << at;
        if (it == model.end()) continue;
        EXPECT_EQ(ino, it->second.ino) << at;
        EXPECT_EQ(dev, it->second.dev) << at;
        EXPECT_EQ(time.time, it->second.time.time) << at;
        EXPECT_EQ(time.date, it->second.time.date) << at;
    }
}

}  // namespace

TEST(KnownDirectories, EachIsFoundAtItsPlaceAndACutDropsTheRest) {
    // Places at the edges of the map's words, and a few on another device.
    const std::vector<std::size_t> at = {1, 2, 63, 64, 65, 127, 128, 200, 700, 701, 1000};
    const std::uint32_t main_dev = 0x800003;
    const auto kept_at = [&](std::size_t place) {
        const auto n = static_cast<std::uint32_t>(place);
        const std::uint32_t dev = place == 64 || place == 701 ? main_dev + 1 : main_dev;
        return Kept{n * 7 + 1, dev,
                    DosTime{static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(n + 1)}};
    };
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{128},
          std::size_t{500}, std::size_t{701}, std::size_t{2000}}) {
        SCOPED_TRACE(cut);
        KnownPlaces places;
        std::vector<KnownDirectory> kept;
        known_reset(places, kept, 1100);
        std::map<std::size_t, Kept> model;
        for (std::size_t place : at) {
            const Kept k = kept_at(place);
            known_keep(places, kept, place, k.ino, k.dev, k.time);
            model[place] = k;
        }
        expect_as(places, kept, model, 1100);
        // Entries fetched again from cut on are kept again, with new values;
        // some are no longer directories.
        known_cut(places, kept, cut);
        model.erase(model.lower_bound(cut), model.end());
        expect_as(places, kept, model, 1100);
        for (std::size_t place : at) {
            if (place < cut || place % 2 == 1) continue;
            Kept k = kept_at(place);
            k.ino += 5;
            known_keep(places, kept, place, k.ino, k.dev, k.time);
            model[place] = k;
        }
        expect_as(places, kept, model, 1100);
    }
}

TEST(KnownDirectories, NoneIsFoundOnceTheRecordsAreLetGo) {
    KnownPlaces places;
    std::vector<KnownDirectory> kept;
    known_reset(places, kept, 10);
    known_keep(places, kept, 3, 9, 1, DosTime{});
    std::vector<KnownDirectory>().swap(kept);  // as a listing trimmed lets them go
    std::uint32_t ino = 0;
    std::uint32_t dev = 0;
    DosTime time;
    EXPECT_FALSE(known_find(places, kept, 3, ino, dev, time));
}
