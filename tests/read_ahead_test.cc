// The read-ahead's choices: which directory a worker reads next, as the
// offers and the search's place in the walk decide it.
#include "platform/machine/workers/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/machine/workers/ahead_plan.h"
#include "platform/machine/workers/pool_sizes.h"
#include "platform/machine/workers/waiting.h"
#include "platform/machine/workers/worker.h"
#include "platform/machine/workers/worker_pool.h"
#include "tests/support/case_name.h"
#include "tests/support/fixture.h"

namespace {

/// An offer of the subdirectories at positions at of the directory whose
/// key is key, holding a descriptor as a real offer does.
AheadSource offer_of(const WalkKey& key, const std::vector<std::uint32_t>& at) {
    AheadSource s;
    s.key = key;
    s.path = "/offered";
    s.fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    s.count = at.size();
    for (std::uint32_t k : at) {
        s.at.push_back(k);
        s.offsets.push_back(static_cast<std::uint32_t>(s.names.size()));
        s.names += "d" + std::to_string(k);
        s.names.push_back('\0');
        s.dev_known.push_back(false);
    }
    return s;
}

/// Closes the descriptors a pool of a test's own still holds.
void close_held(Pool& p) {
    for (AheadSource& s : p.sources) {
        if (s.fd >= 0) close(s.fd);
    }
    for (int fd : p.closing) close(fd);
}

/// Hands the slot over as its reader does, with prepared as the source of
/// its subdirectories: passed to the pool, then handed over by the holder of
/// the pool's lock, the caller.
void pass_and_hand_over(Pool& p, AheadSlot& slot, AheadSource& prepared) {
    std::swap(slot.prepared, prepared);
    pass_read(p, slot);
    hand_over_passed(p);
}

struct PickCase {
    const char* title;
    std::vector<std::pair<WalkKey, std::vector<std::uint32_t>>> offers;  // in the order made
    WalkKey point;                                                       // where the search is
    // What reading a directory offers in turn, by its key.
    std::vector<std::pair<WalkKey, std::vector<std::uint32_t>>> below;
    std::vector<WalkKey> picked;  // the directories read, in order
};

const PickCase pick_cases[] = {
    {"nearest to the walk first, whatever the order of the offers",
     {{{1}, {0}}, {{0}, {3, 5}}},
     {},
     {},
     {{0, 3}, {0, 5}, {1, 0}}},
    {"nothing at or before the search's place",
     {{{0}, {3, 5}}, {{1}, {0}}},
     {0, 4},
     {},
     {{0, 5}, {1, 0}}},
    {"what a directory read offers comes before its later siblings",
     {{{0}, {3, 5}}, {{1}, {0}}},
     {},
     {{{0, 3}, {2, 7}}},
     {{0, 3}, {0, 3, 2}, {0, 3, 7}, {0, 5}, {1, 0}}},
};

void PrintTo(const PickCase& c, std::ostream* out) {
    *out << c.title;
}

class ReadAheadPicks : public ::testing::TestWithParam<PickCase> {};

TEST_P(ReadAheadPicks, InTheWalksOrder) {
    const PickCase& c = GetParam();
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    // A walk that starts afresh learns how many descriptors the offers may
    // hold.
    ahead_drop_all();
    auto pool = std::make_unique<Pool>();
    Pool& p = *pool;
    for (const auto& [key, at] : c.offers) {
        AheadSource prepared = offer_of(key, at);
        ASSERT_NE(add_source(p, prepared), no_source);
    }
    p.point = c.point;
    std::vector<WalkKey> picked;
    bool more = false;
    while (AheadSlot* slot = pick_ahead(p, more)) {
        ASSERT_LT(picked.size(), 20u) << "the same directories again and again";
        picked.push_back(slot->key);
        AheadSource prepared;
        slot->ok = false;
        for (const auto& [key, at] : c.below) {
            if (key == slot->key) {
                prepared = offer_of(key, at);
                slot->ok = true;
            }
        }
        show_to_search(p, *slot);
        pass_and_hand_over(p, *slot, prepared);
    }
    EXPECT_EQ(picked, c.picked);
    close_held(p);
}

/// Picks and hands over, as read and offering nothing below, what the pool
/// gives until it gives nothing: the keys picked.
std::vector<WalkKey> pick_all(Pool& p) {
    std::vector<WalkKey> picked;
    bool more = false;
    while (AheadSlot* slot = pick_ahead(p, more)) {
        picked.push_back(slot->key);
        AheadSource nothing;
        slot->ok = false;
        show_to_search(p, *slot);
        pass_and_hand_over(p, *slot, nothing);
        if (picked.size() > 2 * max_ahead) break;
    }
    return picked;
}

// Once the window is full, the farthest directory read gives way only to one
// nearer than the middle of those read: a directory in the farther half waits
// for the room the search leaves, instead of throwing away what was read.
TEST(ReadAheadSources, TheFarthestGivesWayOnlyToAMuchNearerOne) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    ahead_drop_all();  // learns how many descriptors the offers may hold
    auto pool = std::make_unique<Pool>();
    Pool& p = *pool;
    std::vector<std::uint32_t> many;
    for (std::uint32_t k = 0; k < 2 * max_ahead; ++k) many.push_back(k);
    AheadSource prepared = offer_of({0}, many);
    ASSERT_NE(add_source(p, prepared), no_source);
    const std::size_t window = pick_all(p).size();
    ASSERT_GE(window, 8u);
    ASSERT_LT(window, many.size());
    const auto offer_below = [&p](std::uint32_t k) {
        AheadSource below = offer_of({0, k}, {7});
        EXPECT_NE(add_source(p, below), no_source);
    };
    const auto key_of = [](std::uint32_t k) { return WalkKey{0, k}; };
    const auto farther_half = static_cast<std::uint32_t>(window * 5 / 8);
    offer_below(farther_half);
    EXPECT_EQ(pick_all(p), std::vector<WalkKey>{}) << "a directory in the farther half waits";
    offer_below(1);
    EXPECT_EQ(pick_all(p), (std::vector<WalkKey>{{0, 1, 7}}));
    // The farthest read gave way to it, and waits to be read again.
    EXPECT_EQ(p.done.back()->key, key_of(static_cast<std::uint32_t>(window - 2)));
    EXPECT_EQ(p.done.size(), window);
    close_held(p);
}

// The positions of a listing's subdirectories, whether they follow each
// other (and are kept as a run) or not, and read ahead in the walk's order.
TEST(ReadAheadSources, SubdirectoriesAreCollectedAtTheirPlacesInTheListing) {
    struct Case {
        const char* kinds;  // per entry of the listing: d a directory, f a file
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"dddd", {0, 1, 2, 3}}, {"ffddd", {2, 3, 4}}, {"dddfd", {0, 1, 2, 4}},
        {"fdfdf", {1, 3}},      {"fff", {}},          {"dfffff", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        std::string host_names;
        NameOrder order;
        for (std::size_t i = 0; c.kinds[i] != '\0'; ++i) {
            host_names.push_back(static_cast<char>(c.kinds[i] == 'd' ? DT_DIR : DT_REG));
            order.push_back(static_cast<NameOffset>(host_names.size()));
            host_names += "e" + std::to_string(i);
            host_names.push_back('\0');
        }
        for (bool listed : {false, true}) {
            AheadSource s;
            s.path = "/offered";
            collect_subdirectories(s, host_names.data(), order, nullptr, listed);
            ASSERT_EQ(s.count, c.expected.size());
            for (std::size_t k = 0; k < s.count; ++k) {
                EXPECT_EQ(source_at(s, k), c.expected[k]);
                EXPECT_STREQ(source_name(s, k), ("e" + std::to_string(c.expected[k])).c_str());
            }
        }
    }
    // A run is read ahead in its order, from its first position on.
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    ahead_drop_all();
    auto pool = std::make_unique<Pool>();
    Pool& p = *pool;
    std::string host_names;
    NameOrder order;
    for (int i = 0; i < 6; ++i) {
        host_names.push_back(static_cast<char>(i < 2 ? DT_REG : DT_DIR));
        order.push_back(static_cast<NameOffset>(host_names.size()));
        host_names += "e" + std::to_string(i);
        host_names.push_back('\0');
    }
    AheadSource prepared;
    prepared.key = {5};
    prepared.path = "/offered";
    collect_subdirectories(prepared, host_names.data(), order, nullptr, false);
    ASSERT_TRUE(prepared.at.empty()) << "a run keeps no list of positions";
    prepared.fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(add_source(p, prepared), no_source);
    EXPECT_EQ(pick_all(p), (std::vector<WalkKey>{{5, 2}, {5, 3}, {5, 4}, {5, 5}}));
    close_held(p);
}

// A worker picks several directories at once only from a directory of
// very many subdirectories, and only while the window has room for a few
// for every worker: one of a few dozen, or a window nearly full, gives one
// at a time.
TEST(ReadAheadSources, SeveralArePickedAtOnceOnlyFromAVeryWideDirectory) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    ahead_drop_all();  // learns how many descriptors the offers may hold
    for (const std::uint32_t width : {40u, static_cast<std::uint32_t>(wide_source)}) {
        auto pool = std::make_unique<Pool>();
        Pool& p = *pool;
        std::vector<std::uint32_t> at;
        for (std::uint32_t k = 0; k < width; ++k) at.push_back(k);
        AheadSource prepared = offer_of({0}, at);
        ASSERT_NE(add_source(p, prepared), no_source);
        std::vector<std::size_t> wanted;
        std::vector<AheadSlot*> picked;
        bool more = false;
        while (AheadSlot* slot = pick_ahead(p, more)) {
            wanted.push_back(picks_wanted(p, *slot));
            picked.push_back(slot);
        }
        ASSERT_GE(wanted.size(), 8u) << "the window";
        if (width < wide_source) {
            EXPECT_EQ(wanted, std::vector<std::size_t>(wanted.size(), 1)) << width;
        } else {
            EXPECT_GT(wanted.front(), 1u);
            EXPECT_LE(wanted.front(), max_picked);
            EXPECT_EQ(wanted.back(), 1u) << "the window full";
        }
        for (AheadSlot* slot : picked) {
            AheadSource nothing;
            slot->ok = false;
            show_to_search(p, *slot);
            pass_and_hand_over(p, *slot, nothing);
        }
        close_held(p);
    }
}

// A deep walk keeps a source for each directory above the search whose
// later subdirectories wait: a small pool keeps them all, or it would find
// nothing to read below the first levels.
TEST(ReadAheadSources, ASmallPoolKeepsOneForEachLevelAbove) {
    ahead_drop_all();  // learns how many descriptors the offers may hold
    auto pool_of_two = std::make_unique<Pool>();
    pool_of_two->size = 2;
    WalkKey key;
    std::size_t kept = 0;
    for (int level = 0; level < 40; ++level) {
        AheadSource prepared = offer_of(key, {1, 2});
        if (add_source(*pool_of_two, prepared) != no_source) ++kept;
        if (prepared.fd >= 0) close(prepared.fd);
        key.push_back(0);
    }
    EXPECT_EQ(kept, 40u);
    for (AheadSource& s : pool_of_two->sources) {
        if (s.fd >= 0) close(s.fd);
    }
}

// The pool a run takes: one thread a processor on a warm cache; once the
// run has read from the disk since the program started, eight a processor up
// to 32, with the larger slots, and only once; as asked whatever the cache,
// when NOLF_WORKERS asked. The blocks of a program read from the disk as it
// started tell nothing of the tree's cache.
TEST(ReadAheadPool, ARunThatReadFromTheDiskGrowsItsPoolOnce) {
    ahead_drop_all();  // learns how many descriptors the offers may hold
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    struct Case {
        const char* title;
        int size;
        bool asked;
        const char* at_start;
        const char* blocks_read;
        int grown;
        std::size_t slots;
    };
    const Case cases[] = {
        {"a warm cache", 13, false, "0", "0", 13, 128},
        {"a cold cache", 13, false, "0", "5", 32, 256},
        {"a program read from the disk, a warm tree", 13, false, "5", "5", 13, 128},
        {"a program read from the disk, a cold tree", 13, false, "5", "9", 32, 256},
        {"two processors", 2, false, "0", "1", 16, 256},
        {"one processor", 1, false, "0", "5", 1, 128},
        {"a size asked", 8, true, "0", "5", 8, 128},
    };
    for (const Case& c : cases) {
        auto p = std::make_unique<Pool>();
        p->size = c.size;
        p->size_asked = c.asked;
        setenv("NOLF_TEST_BLOCKS_READ", c.at_start, 1);
        note_start_blocks();
        setenv("NOLF_TEST_BLOCKS_READ", c.blocks_read, 1);
        size_for_cold_cache(*p);
        size_for_cold_cache(*p);
        EXPECT_EQ(pool_size(*p), c.grown) << c.title;
        EXPECT_EQ(ahead_slots(*p), c.slots) << c.title;
        if (c.size > 1 && limit.rlim_cur >= reserved_descriptors + 2 * max_ahead) {
            EXPECT_EQ(ahead_window(*p),
                      std::min(c.slots, window_per_thread * static_cast<std::size_t>(c.grown)))
                << c.title;
        }
    }
    unsetenv("NOLF_TEST_BLOCKS_READ");
    note_start_blocks();
}

// The search comes to a directory no worker has taken up and reads it
// itself: from then on no worker picks it, and the next one is read ahead.
TEST(ReadAheadSources, NoWorkerReadsWhatTheSearchReadsItself) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    ahead_drop_all();
    Pool& p = pool();
    std::vector<WalkKey> picked;
    {
        // The workers pick nothing while the lock is held.
        PoolHold hold(pool_lock);
        AheadSource prepared = offer_of({0}, {3, 5});
        ASSERT_NE(add_source(p, prepared), no_source);
        int fd = -1;
        DirNames names;
        EXPECT_FALSE(ahead_take({0, 3}, "/offered/d3", 0, 0, fd, names));
        bool more = false;
        while (AheadSlot* slot = pick_ahead(p, more)) {
            picked.push_back(slot->key);
            slot->ok = false;
            AheadSource none;
            show_to_search(p, *slot);
            pass_and_hand_over(p, *slot, none);
        }
    }
    ahead_drop_all();
    EXPECT_EQ(picked, (std::vector<WalkKey>{{0, 5}}));
}

/// Makes the directories w0, w1, ... below root, with widths[i] empty files
/// in wi.
void make_wide_directories(const std::string& root, const std::vector<int>& widths) {
    for (std::size_t w = 0; w < widths.size(); ++w) {
        const std::string dir = root + "/w" + std::to_string(w);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        for (int f = 0; f < widths[w]; ++f) {
            const int fd = open((dir + "/f" + std::to_string(f)).c_str(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
}

/// Offers the count directories w0, w1, ... of root as one source, under the
/// pool's lock, which the caller holds.
void offer_directories(Pool& p, const std::string& root, std::size_t count) {
    struct stat st;
    EXPECT_EQ(stat(root.c_str(), &st), 0);
    std::vector<std::uint32_t> at;
    for (std::size_t w = 0; w < count; ++w) at.push_back(static_cast<std::uint32_t>(w));
    AheadSource prepared = offer_of({0}, at);
    close(prepared.fd);
    prepared.fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    prepared.path = root;
    prepared.names.clear();
    prepared.offsets.clear();
    for (std::size_t w = 0; w < count; ++w) {
        prepared.offsets.push_back(static_cast<std::uint32_t>(prepared.names.size()));
        prepared.names += "w" + std::to_string(w);
        prepared.names.push_back('\0');
    }
    prepared.dev = st.st_dev;
    EXPECT_NE(add_source(p, prepared), no_source);
}

/// Offers the count directories w0, w1, ... of root as one source and reads
/// each as a worker would, under the pool's lock, which the caller holds:
/// whether each was read.
std::vector<bool> read_offered(Pool& p, const std::string& root, std::size_t count) {
    offer_directories(p, root, count);
    std::vector<bool> read;
    bool more = false;
    std::string path;
    while (AheadSlot* slot = pick_ahead(p, more)) {
        AheadSource below;
        read_slot(p, *slot, below, path);
        read.push_back(slot->ok);
        show_to_search(p, *slot);
        pass_and_hand_over(p, *slot, below);
    }
    return read;
}

/// Takes the listing of root's directory w<index>, offered by read_offered,
/// as the search would: with the device and inode number it has now.
bool take_offered(const std::string& root, std::uint32_t index, int& fd, DirNames& names) {
    struct stat st;
    if (stat((root + "/w" + std::to_string(index)).c_str(), &st) != 0) return false;
    return ahead_take({0, index}, root + "/w" + std::to_string(index), st.st_dev,
                      static_cast<std::uint32_t>(st.st_ino), fd, names);
}

// Directories wider than a slot reads otherwise: two are read ahead whole,
// a third is left to the search, and the places they hold come back when the
// search takes a listing or everything read ahead is withdrawn.
TEST(ReadAheadSources, TwoWideDirectoriesAreReadAheadAtOnce) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    TempDir dir;
    make_wide_directories(dir.path, {1100, 1100, 1100});
    ahead_drop_all();
    Pool& p = pool();
    PoolHold hold(pool_lock);  // no worker picks meanwhile
    EXPECT_EQ(read_offered(p, dir.path, 3), (std::vector<bool>{true, true, false}));
    int fd = -1;
    DirNames names;
    ASSERT_TRUE(take_offered(dir.path, 0, fd, names));
    EXPECT_EQ(names.order.size(), 1100u);
    EXPECT_EQ(p.wide_held.load(), 1);
    close(fd);
    hold.unlock();
    ahead_drop_all();
    EXPECT_EQ(p.wide_held.load(), 0);
}

// A directory too wide even for that is left to the search, and gives its
// place back at once: the next two wide ones are still read ahead.
TEST(ReadAheadSources, ATooWideDirectoryGivesItsPlaceBack) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    TempDir dir;
    make_wide_directories(dir.path, {40000, 1100, 1100});
    ahead_drop_all();
    Pool& p = pool();
    std::vector<bool> read;
    {
        PoolHold hold(pool_lock);
        read = read_offered(p, dir.path, 3);
    }
    ahead_drop_all();
    EXPECT_EQ(read, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(p.wide_held.load(), 0);
}

// Workers with nothing else to read fetch the metadata of the later entries
// of a directory read ahead, so that the search finds all of it fetched
// instead of waiting for the pool there.
TEST(ReadAheadSources, IdleWorkersFetchTheRestOfADirectoryReadAhead) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    TempDir dir;
    make_wide_directories(dir.path, {600});
    ahead_drop_all();
    Pool& p = pool();
    {
        PoolHold hold(pool_lock);
        if (p.helpers == 0) start_workers(p);
        EXPECT_EQ(read_offered(p, dir.path, 1), std::vector<bool>{true});
    }
    const auto all_fetched = [&p] {
        PoolHold hold(pool_lock);
        if (p.done.size() != 1) return false;
        const MetaBatch& batch = p.done.front()->names.batch;
        for (std::size_t k = 0; k < batch.count; ++k) {
            if (fetched_meta(batch, k) == nullptr) return false;
        }
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!all_fetched() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int fd = -1;
    DirNames names;
    ASSERT_TRUE(take_offered(dir.path, 0, fd, names));
    ASSERT_EQ(names.batch.count, 600u);
    EXPECT_GE(names.batch.next.load(), names.batch.count);
    std::size_t fetched = 0;
    for (std::size_t k = 0; k < names.batch.count; ++k) {
        const EntryMeta* meta = fetched_meta(names.batch, k);
        if (meta != nullptr && meta->found) ++fetched;
    }
    EXPECT_EQ(fetched, 600u);
    close(fd);
    ahead_drop_all();
}

// A slot a worker is filling is neither taken by the search nor freed by the
// pool until the worker has ended what it claimed: either would hand its
// storage and descriptor on while the worker still writes the metadata.
TEST(ReadAheadSources, ASlotBeingFilledIsTakenAndFreedOnlyOnceTheFillingEnds) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    TempDir dir;
    make_wide_directories(dir.path, {10, 10});
    ahead_drop_all();
    Pool& p = pool();
    AheadSlot* taken = nullptr;
    AheadSlot* freed = nullptr;
    {
        PoolHold hold(pool_lock);
        ASSERT_EQ(read_offered(p, dir.path, 2), (std::vector<bool>{true, true}));
        ASSERT_EQ(p.done.size(), 2u);
        taken = p.done[0];
        freed = p.done[1];
        // As pick_fill counts a worker that starts filling.
        taken->fillers.fetch_add(1);
        freed->fillers.fetch_add(1);
    }
    constexpr auto a_while = std::chrono::milliseconds(100);
    int fd = -1;
    DirNames names;
    auto take =
        std::async(std::launch::async, [&] { return take_offered(dir.path, 0, fd, names); });
    EXPECT_EQ(take.wait_for(a_while), std::future_status::timeout);
    end_fill(*taken);
    EXPECT_TRUE(take.get());
    EXPECT_EQ(names.order.size(), 10u);
    close(fd);
    auto drop = std::async(std::launch::async, [] { ahead_drop_all(); });
    EXPECT_EQ(drop.wait_for(a_while), std::future_status::timeout);
    end_fill(*freed);
    drop.get();
    {
        PoolHold hold(pool_lock);
        EXPECT_EQ(freed->state, SlotState::free);
    }
    EXPECT_EQ(freed->seen.load(), Seen::free);
}

INSTANTIATE_TEST_SUITE_P(Scheduler, ReadAheadPicks, ::testing::ValuesIn(pick_cases),
                         [](const auto& param_info) { return case_name(param_info.param.title); });

// The workers name the subdirectories of a listing the search offered in
// that listing itself: once the search ends the offer, as it does before it
// reads another directory into the same room, nothing of the pool points
// into the listing any more, and what it then holds is never read.
TEST(ReadAheadSources, AForgottenListingIsNoLongerRead) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    ahead_drop_all();
    TempDir dir;
    // More than the window holds: the offer outlives the first reads.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(mkdir((dir.path + "/d" + std::to_string(i)).c_str(), 0755), 0);
    }
    const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    auto names = std::make_unique<std::string>();
    NameOrder order;
    ASSERT_TRUE(read_sorted_names(fd, *names, order));
    const char* listed = names->data();
    ASSERT_TRUE(
        ahead_offer({0}, dir.path, fd, st.st_dev, st.st_ino, AttrSource::none, listed, order));
    Pool& p = pool();
    auto points_into_listing = [&] {
        PoolHold hold(pool_lock);
        for (const AheadSource& s : p.sources) {
            if (s.live && s.listed_names == listed) return true;
        }
        return false;
    };
    EXPECT_TRUE(points_into_listing());
    ahead_forget_listing(listed);
    EXPECT_FALSE(points_into_listing());
    // Freed: a worker still reading it is a use after free.
    names.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ahead_drop_all();
    close(fd);
}

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// A directory read ahead shares its descriptor with the source of its
// subdirectories: whichever lets go first, the slot (or the search that took
// it) or the source, the descriptor stays open for the other, and the last
// leaves it to be closed, once.
TEST(ReadAheadSources, ASharedDescriptorIsClosedByItsLastHolderOnly) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    ahead_drop_all();  // learns how many descriptors the sources may hold
    for (const bool source_first : {true, false}) {
        SCOPED_TRACE(source_first ? "the source lets go first" : "the slot lets go first");
        auto pool = std::make_unique<Pool>();
        Pool& p = *pool;
        const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        AheadSource prepared = offer_of({0}, {1, 2});
        close(prepared.fd);
        ASSERT_TRUE(share_directory(p, prepared, fd));
        ASSERT_EQ(prepared.fd, fd) << "shared, not copied";
        PoolHold hold(pool_lock);
        const std::size_t index = add_source(p, prepared);
        ASSERT_NE(index, no_source);
        const auto slot_lets_go = [&] {
            HandoverHold handover(handover_lock);
            return let_go(p, fd);
        };
        if (source_first) {
            kill_source(p, index);
            EXPECT_TRUE(p.closing.empty()) << "closed under the slot";
            EXPECT_TRUE(slot_lets_go());
        } else {
            EXPECT_FALSE(slot_lets_go());
            kill_source(p, index);
            EXPECT_EQ(p.closing, std::vector<int>{fd});
        }
        EXPECT_TRUE(is_open(fd));
        close(fd);
    }
}

}  // namespace

namespace {

/// Whether the thread tid of this process sleeps now, as the kernel tells.
bool asleep(pid_t tid) {
    std::FILE* stat = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
    if (stat == nullptr) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The state follows the command's closing parenthesis.
    const char* state = read ? std::strrchr(line, ')') : nullptr;
    return state != nullptr && state[1] == ' ' && state[2] == 'S';
}

// The search, wanting a directory a worker reads, waits long enough to fall
// asleep, and wakes when the worker shows it the slot read: it takes it then,
// and is never left asleep.
TEST(ReadAheadWait, ASleepingSearchWakesWhenTheSlotIsHandedOver) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    TempDir dir;
    make_wide_directories(dir.path, {3});
    ahead_drop_all();
    Pool& p = pool();
    // As a worker: no other picks, and the search cannot read ahead itself.
    PoolHold hold(pool_lock);
    offer_directories(p, dir.path, 1);
    bool more = false;
    AheadSlot* slot = pick_ahead(p, more);
    ASSERT_NE(slot, nullptr);
    std::atomic<pid_t> search_tid{0};
    int fd = -1;
    DirNames names;
    auto search = std::async(std::launch::async, [&] {
        search_tid.store(gettid());
        return take_offered(dir.path, 0, fd, names);
    });
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(30 * NOLF_TEST_SLOWDOWN);
    while ((search_tid.load() == 0 || !asleep(search_tid.load())) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(asleep(search_tid.load())) << "the search never slept waiting for the slot";
    AheadSource below;
    std::string path;
    read_slot(p, *slot, below, path);
    show_to_search(p, *slot);
    const bool woken =
        search.wait_for(std::chrono::seconds(5 * NOLF_TEST_SLOWDOWN)) == std::future_status::ready;
    if (!woken) wake_sleeper(slot->seen, slot->search_sleeps);  // so that the test itself ends
    ASSERT_TRUE(woken) << "the search slept on";
    EXPECT_TRUE(search.get());
    EXPECT_EQ(names.order.size(), 3u);
    pass_and_hand_over(p, *slot, below);
    close(fd);
    hold.unlock();
    ahead_drop_all();
}

// The wake-ups of workers asleep for want of work: one owed before its
// sleeper sleeps is not lost, each lets one sleeper go and no more, and a
// thread giving work wakes no one while the sleepers are all owed one.
TEST(WorkWakeUps, EachLetsOneSleeperGoAndNoneIsLost) {
    WakeUps wakes;
    wakes.notify_one();
    wakes.wait();  // owed already: returns at once
    EXPECT_EQ(wakes.pending(), 0);
    std::atomic<pid_t> tids[2] = {0, 0};
    std::atomic<bool> woke[2] = {false, false};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 2; ++i) {
        sleepers.emplace_back([&, i] {
            tids[i].store(gettid());
            wakes.wait();
            woke[i].store(true);
        });
    }
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(30 * NOLF_TEST_SLOWDOWN);
    const auto both_asleep = [&] {
        return tids[0].load() != 0 && tids[1].load() != 0 && asleep(tids[0].load()) &&
               asleep(tids[1].load());
    };
    while (!both_asleep() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(both_asleep());
    wakes.notify_one();
    while (!woke[0].load() && !woke[1].load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The one wake-up is taken: the other sleeper has none to leave by.
    EXPECT_EQ(wakes.pending(), 0);
    EXPECT_NE(woke[0].load(), woke[1].load()) << "one wake-up let both go, or neither";
    wakes.notify_all();
    for (std::thread& t : sleepers) t.join();
    EXPECT_TRUE(woke[0].load() && woke[1].load());

    auto pool = std::make_unique<Pool>();
    Pool& p = *pool;
    PoolHold hold(pool_lock);
    p.sleeping = 2;
    EXPECT_TRUE(sleeper_to_wake(p));
    p.work.notify_one();
    EXPECT_TRUE(sleeper_to_wake(p)) << "one of two sleepers is owed a wake-up";
    p.work.notify_one();
    EXPECT_FALSE(sleeper_to_wake(p)) << "both are owed one";
    p.sleeping = 0;
}

}  // namespace

namespace {

// The walk withdraws everything read ahead while the workers read it (a
// tree that may have changed, a walk that starts afresh): each withdrawal
// waits for the reads under way and ends, however the workers' steps fall
// against it.
TEST(ReadAheadWait, WithdrawalsWhileWorkersReadAllEnd) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    TempDir dir;
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 48; ++i) entries.push_back({"d" + std::to_string(i) + "/f", 1});
    build_tree(dir.path, entries);
    const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    std::string names;
    NameOrder order;
    ASSERT_TRUE(read_sorted_names(fd, names, order));
    const int rounds = 3000 / NOLF_TEST_SLOWDOWN;
    auto rounds_run = std::async(std::launch::async, [&] {
        for (int round = 0; round < rounds; ++round) {
            ahead_offer({0}, dir.path, fd, st.st_dev, st.st_ino, AttrSource::none, names.data(),
                        order);
            // Now and then after the workers got going.
            if (round % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
            ahead_drop_all();
        }
    });
    const bool ended = rounds_run.wait_for(std::chrono::seconds(60 * NOLF_TEST_SLOWDOWN)) ==
                       std::future_status::ready;
    if (!ended) {
        // A withdrawal waits for ever: the test cannot end by itself.
        std::fputs("ReadAheadWait: a withdrawal of everything read ahead never ended\n", stderr);
        std::quick_exit(1);
    }
    close(fd);
}

}  // namespace

namespace {

// A worker picked several directories to read in a row and has not come to
// the second yet: the search, wanting it, reads it itself and takes it, while
// a worker holds the pool's lock, instead of waiting for that worker or for
// the lock; the worker, coming to it, finds it claimed.
TEST(ReadAheadClaim, TheSearchReadsADirectoryItsWorkerHasNotComeTo) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    TempDir dir;
    make_wide_directories(dir.path, {3, 2});
    ahead_drop_all();
    Pool& p = pool();
    PoolHold hold(pool_lock);
    offer_directories(p, dir.path, 2);
    // As a worker's row (pick_reads): picked, each left unclaimed.
    std::vector<AheadSlot*> row;
    bool more = false;
    while (AheadSlot* slot = pick_ahead(p, more)) row.push_back(slot);
    ASSERT_EQ(row.size(), 2u);
    for (AheadSlot* slot : row) slot->claimed.store(false, std::memory_order_release);
    int fd = -1;
    DirNames names;
    auto search =
        std::async(std::launch::async, [&] { return take_offered(dir.path, 1, fd, names); });
    const bool taken =
        search.wait_for(std::chrono::seconds(30 * NOLF_TEST_SLOWDOWN)) == std::future_status::ready;
    // The worker comes to its row: the first is its own, the second was the
    // search's. What it claims it passes on unread, which also ends a search
    // still waiting.
    const bool claimed[2] = {claim_slot(*row[0]), claim_slot(*row[1])};
    EXPECT_TRUE(claimed[0]);
    EXPECT_FALSE(claimed[1]) << "the search left it to the worker";
    for (std::size_t i = 0; i < 2; ++i) {
        if (!claimed[i]) continue;
        row[i]->ok = false;
        show_to_search(p, *row[i]);
        pass_read(p, *row[i]);
    }
    hand_over_passed(p);
    hold.unlock();
    ASSERT_TRUE(taken) << "the search waited for the lock or for a worker";
    EXPECT_TRUE(search.get());
    EXPECT_EQ(names.order.size(), 2u);
    if (fd >= 0) close(fd);
    ahead_drop_all();
}

// Workers asleep until the window of a wide batch has room again, as the
// program ends in the middle of handing the batch out (a full disk, a key
// that stops at a prompt): told to leave, they leave, and are joined,
// instead of keeping the end waiting for as long as it waits for a worker
// that a file system holds.
TEST(MetaWindow, WorkersWaitingForRoomLeaveWhenTheWorkersStop) {
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: the search fetches alone";
    TempDir dir;
    const int count = static_cast<int>(meta_window) + 600;
    make_wide_directories(dir.path, {count});
    const int fd = open((dir.path + "/w0").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    DirNames names;
    ASSERT_TRUE(read_sorted_names(fd, names.host_names, names.order));
    MetaBatch& batch = names.batch;
    meta_reset(batch, names.order.size());
    batch.dir_fd = fd;
    batch.dir_dev = st.st_dev;
    batch.host_names = names.host_names.data();
    batch.order = names.order.data();
    meta_start(batch);
    // Nothing is handed out: the workers fill the window and wait for room.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (batch.room_sleepers.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(batch.room_sleepers.load(), 0);
    EXPECT_TRUE(stop_workers()) << "workers waiting for room were left behind";
    EXPECT_EQ(batch.room_sleepers.load(), 0);
    meta_stop(batch);
    close(fd);
}

}  // namespace
