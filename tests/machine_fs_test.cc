// The machine's directory search on small trees built in temporary folders.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/description/machine_state.h"
#include "platform/machine/names/dir_names.h"
#include "platform/machine/names/dir_part.h"
#include "platform/machine/names/name_limit.h"
#include "platform/machine/names/short_names.h"
#include "platform/machine/workers/pool.h"
#include "platform/machine/workers/take_seam.h"
#include "platform/machine/workers/worker_pool.h"
#include "tests/support/fixture.h"
#include "tests/support/refusal.h"
#include "tests/support/run_program.h"

namespace {

std::atomic<std::size_t> taken_from_ahead{0};

}  // namespace

// The read-ahead's seam: the directories the search took from it, counted.
void ahead_taken() {
    taken_from_ahead.fetch_add(1);
}

namespace {

/// How many directories the search has taken from the read-ahead so far.
std::size_t ahead_taken_count() {
    return taken_from_ahead.load();
}

constexpr std::uint8_t all_entries = 0x16;  // H, S and D: everything a directory search can find

std::uint16_t packed_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}
std::uint16_t packed_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

struct Found {
    std::string name;
    std::uint8_t attr;
    std::uint16_t time, date;
    std::uint32_t size;
};

/// Every entry of one search, or the error of find_first as "error N".
/// Also checks that the end stays the end and that the names are copied out
/// before the next call overwrites them.
std::vector<Found> find_all(const std::string& pattern, std::uint8_t attr, int* error) {
    std::vector<Found> found;
    MachineEntry e{};
    *error = machine_find_first(pattern.c_str(), attr, &e);
    if (*error != machine_ok) return found;
    do {
        found.push_back({e.name, e.attr, e.time, e.date, e.size});
    } while (machine_find_next(&e) == machine_ok);
    EXPECT_EQ(machine_find_next(&e), machine_no_more_files) << pattern;
    return found;
}

/// The names of one search joined by blanks, or "error N".
std::string names(const std::string& pattern, std::uint8_t attr = all_entries) {
    int error = 0;
    std::vector<Found> found = find_all(pattern, attr, &error);
    if (error != machine_ok) return "error " + std::to_string(error);
    std::string text;
    for (const Found& f : found) text += (text.empty() ? "" : " ") + f.name;
    return text;
}

/// The one entry of the search named name.
Found entry_named(const std::string& pattern, const std::string& name) {
    int error = 0;
    for (const Found& f : find_all(pattern, all_entries, &error)) {
        if (f.name == name) return f;
    }
    ADD_FAILURE() << name << " not found by " << pattern << " (error " << error << ")";
    return {};
}

/// Whether the workers have read the directories at these host paths, and
/// hold them for the search, within a while.
bool read_ahead_by_now(const std::vector<std::string>& paths) {
    Pool& p = pool();
    const auto all_read = [&] {
        PoolHold hold(pool_lock);
        for (const std::string& path : paths) {
            const auto read = [&path](const AheadSlot* slot) {
                return slot->ok && slot->path == path;
            };
            if (std::none_of(p.done.begin(), p.done.end(), read)) return false;
        }
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30 * build_slowdown);
    while (!all_read()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct MachineFs : ::testing::Test {
    TempDir tmp;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        machine = MachineConfig{};
        machine.name_form = NameForm::long_names;
        machine.drives[2] = {DriveKind::fixed, tmp.path, "LABEL", "\\"};
        machine.current_drive = 2;
        machine_reset_directories();
    }
    void TearDown() override {
        machine_reset_directories();
        machine = MachineConfig{};
    }
    void short_form() {
        machine.name_form = NameForm::short_names;
        machine_reset_directories();
    }
};

TEST_F(MachineFs, ListsInByteOrderAndEndsWithNoMoreFiles) {
    build_tree(tmp.path, {{"b"}, {"a"}, {"C"}, {"dir/"}, {"dir/x"}, {"B"}});
    EXPECT_EQ(names("C:\\*.*"), "B C a b dir");
    MachineEntry e{};
    ASSERT_EQ(machine_find_first("C:\\*.*", all_entries, &e), machine_ok);
    EXPECT_STREQ(e.name, "B");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(machine_find_next(&e), machine_ok);
    EXPECT_STREQ(e.name, "dir");
    EXPECT_EQ(machine_find_next(&e), machine_no_more_files);
    EXPECT_EQ(machine_find_next(&e), machine_no_more_files);
    // A new search starts afresh, also right after a search of another directory.
    ASSERT_EQ(machine_find_first("C:\\DIR\\*.*", all_entries, &e), machine_ok);
    ASSERT_EQ(machine_find_first("C:\\*.*", all_entries, &e), machine_ok);
    EXPECT_STREQ(e.name, "B");
}

namespace {

// Sorts the first count of given (in that order) and expects strcmp's order.
void expect_order_of_strcmp(const std::vector<std::string>& given, std::size_t count) {
    std::string names;
    NameOrder order;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(static_cast<char>(DT_REG));
        order.push_back(static_cast<NameOffset>(names.size()));
        names += given[i];
        names.push_back('\0');
    }
    // No room past the last name: a read beyond it is a fault the sanitizer sees.
    names.shrink_to_fit();
    NameOrder expected = order;
    std::sort(expected.begin(), expected.end(), [&names](NameOffset a, NameOffset b) {
        return std::strcmp(names.data() + a, names.data() + b) < 0;
    });
    sort_names(names, order);
    EXPECT_EQ(order, expected) << count << " names";
}

}  // namespace

// The sort of a listing, against strcmp: names sharing beginnings of every
// length around its four-byte steps, names that begin others, bytes above
// 0x7F, and a wide listing of random names over a few bytes, whose long
// runs of equal beginnings go many steps deep; a listing that wide is
// sorted in its order itself, a narrower one in a table beside it.
TEST(SortNames, InTheOrderOfStrcmp) {
    std::vector<std::string> given = {"b",
                                      "a",
                                      "abc",
                                      "abcd",
                                      "abcde",
                                      "abcd\x80",
                                      "abcdefgh",
                                      "abcdefg",
                                      "abcdefghi",
                                      "abcdefgh\x80",
                                      "abcdefgh\x7f",
                                      "\xff",
                                      "A",
                                      "abcdefghabcdefgh",
                                      "abcdefghabcdefg",
                                      "abcdefghabcdefgh0",
                                      "ab",
                                      "abcdefgi",
                                      "Z\x01"};
    std::srand(7);
    for (int i = 0; i < 80000; ++i) {
        // Two beginnings, each longer than eight bytes: the names split by
        // the first byte, then each part passes over what all of it shares.
        std::string name = i % 2 == 0 ? "common-prefix-" : "other-prefix-that-is-long-";
        const int length = std::rand() % 24;
        for (int c = 0; c < length; ++c) name.push_back("a\x7f\x80\xff"[std::rand() % 4]);
        given.push_back(name);
    }
    std::sort(given.begin(), given.end());
    given.erase(std::unique(given.begin(), given.end()), given.end());
    std::srand(11);
    for (std::size_t i = given.size(); i > 1; --i)
        std::swap(given[i - 1], given[static_cast<std::size_t>(std::rand()) % i]);
    for (std::size_t count :
         {given.size(), std::size_t{5000}, std::size_t{1000}, std::size_t{15}, std::size_t{17}}) {
        expect_order_of_strcmp(given, count);
    }
}

// Names that all share a beginning longer than many steps of the sort, which
// is passed over at once: names that are the beginning itself or end within
// it, and a few that part from the rest early, which the names that guess
// what all share miss (they come right after the first), in a wide listing
// and in narrow ones.
TEST(SortNames, NamesSharingALongBeginning) {
    const std::string beginning = "Subdirectory with a long name, longer than 40 bytes ";
    std::vector<std::string> given = {beginning + "0000",
                                      beginning.substr(0, 20) + "\x7f",
                                      beginning.substr(0, 20),
                                      beginning.substr(0, 33) + "A",
                                      beginning,
                                      beginning.substr(0, beginning.size() - 1),
                                      beginning + "\x80"};
    for (int i = 0; i < 70000; ++i) {
        std::string tail = std::to_string(i * 7919 % 70000);
        given.push_back(beginning + std::string(6 - tail.size(), '0') + tail);
    }
    for (std::size_t count : {given.size(), std::size_t{3000}, std::size_t{40}, std::size_t{7}}) {
        expect_order_of_strcmp(given, count);
    }
    // All sharing it, none parting early.
    given.erase(given.begin() + 1, given.begin() + 6);
    for (std::size_t count : {given.size(), std::size_t{3000}})
        expect_order_of_strcmp(given, count);
}

// A directory of names that all show as they are keeps no long-name view;
// one name holding a foreign character anywhere (each place around the
// eight-byte steps of the look, and in the last bytes of the listing) takes
// it. Characters of two bytes that show as they are do not.
TEST(NameDirectory, TheLongNameViewOnlyWhereANameHoldsAForeignCharacter) {
    struct Case {
        const char* text;
        bool foreign;
    };
    const Case cases[] = {{"\x01", true},      {"\\", true},        {"\x7F", true},
                          {"\xC2\x80", true},  {"\xFF", true},      {"\xC3", true},
                          {"\xC3\xA9", false}, {"\xC2\xA0", false}, {"~ ", false}};
    for (const Case& c : cases) {
        for (std::size_t place = 0; place < 18; ++place) {
            for (bool last : {false, true}) {
                DirNames dir;
                std::vector<std::string> given = {"plain name before", "b"};
                const std::string odd = std::string(place, 'a') + c.text + (last ? "" : "z");
                if (last) {
                    given.push_back(odd);
                } else {
                    given.insert(given.begin() + 1, odd);
                }
                for (const std::string& name : given) {
                    dir.host_names.push_back(static_cast<char>(DT_REG));
                    dir.order.push_back(static_cast<NameOffset>(dir.host_names.size()));
                    dir.host_names += name;
                    dir.host_names.push_back('\0');
                }
                sort_names(dir.host_names, dir.order);
                name_directory(dir, false, -1, AttrSource{});
                EXPECT_EQ(!dir.long_names.at.empty(), c.foreign)
                    << "byte " << static_cast<int>(static_cast<unsigned char>(c.text[0])) << " at "
                    << place << (last ? ", last" : "");
            }
        }
    }
}

TEST_F(MachineFs, DotEntriesOnlyBelowTheRoot) {
    build_tree(tmp.path, {{"empty/", 0, "2001-02-03 04:05:06"}, {"sub/f"}});
    EXPECT_EQ(names("C:\\*.*"), "empty sub");
    EXPECT_EQ(names("C:\\EMPTY\\*.*"), ". ..");
    EXPECT_EQ(names("C:\\SUB\\*.*"), ". .. f");
    // Without D in the search the dots are not found: an empty directory has nothing.
    EXPECT_EQ(names("C:\\EMPTY\\*.*", 0), "error 2");
    EXPECT_EQ(names("C:\\SUB\\*.*", 0), "f");
    for (const char* dot : {".", ".."}) {
        Found f = entry_named("C:\\EMPTY\\*.*", dot);
        EXPECT_EQ(f.attr, 0x10) << dot;
        EXPECT_EQ(f.time, packed_time(4, 5, 6)) << dot;
        EXPECT_EQ(f.date, packed_date(2001, 2, 3)) << dot;
        EXPECT_EQ(f.size, 0u) << dot;
    }
}

TEST_F(MachineFs, AttributesFromPermissionsTypeAndDosattrib) {
    struct Case {
        FixtureEntry entry;
        std::uint8_t attr;
    } cases[] = {
        {{"plain"}, 0x20},
        {{"readonly", 0, "", "ro"}, 0x21},
        {{"dir/"}, 0x10},
        {{"rodir/", 0, "", "ro"}, 0x11},
        {{"hidden", 0, "", "dosattrib=0x22"}, 0x22},
        {{"sysnoarc", 0, "", "dosattrib=0x07"}, 0x07},  // R from the attribute, not from the mode
        {{"upper", 0, "", "dosattrib=0X21"}, 0x21},
        {{"nozerox", 0, "", "dosattrib=24"}, 0x24},
        {{"dirbit", 0, "", "dosattrib=0x30"}, 0x20},    // D from the attribute is ignored
        {{"labelbit", 0, "", "dosattrib=0x28"}, 0x20},  // so is V
        {{"hdir/", 0, "", "dosattrib=0x02"}, 0x12},     // D still comes from the type
        {{"garbage", 0, "", "dosattrib=junk"}, 0x20},   // no hexadecimal text: ignored
        // The owner may not write it: read-only whatever the record says.
        {{"rowithattr", 0, "", "ro dosattrib=0x20"}, 0x21},
        {{"link", 0, "", "link=dir"}, 0x00},  // never a directory, no A
    };
    std::vector<FixtureEntry> tree;
    for (const Case& c : cases) tree.push_back(c.entry);
    build_tree(tmp.path, tree);
    ASSERT_EQ(mkfifo((tmp.path + "/fifo").c_str(), 0644), 0);
    for (const Case& c : cases) {
        std::string name = c.entry.path;
        if (name.back() == '/') name.pop_back();
        EXPECT_EQ(entry_named("C:\\*.*", name).attr, c.attr) << name;
    }
    EXPECT_EQ(entry_named("C:\\*.*", "fifo").attr, 0x00);
}

// A run that uses no attributes leaves the records unread: the entries have
// what the host's metadata says. Switching reads them as now asked, also in
// a directory whose listing was kept and in one the workers read ahead.
TEST_F(MachineFs, AttributesLeftUnreadWhenTheRunUsesNone) {
    build_tree(tmp.path, {{"hidden", 0, "", "dosattrib=0x22"},
                          {"system", 0, "", "ro dosattrib=0x04"},
                          {"hdir/", 0, "", "dosattrib=0x02"},
                          {"sub/deep", 0, "", "dosattrib=0x22"}});
    struct Case {
        const char* pattern;
        const char* name;
        std::uint8_t with, without;
    } cases[] = {{"C:\\sub\\*.*", "deep", 0x22, 0x20},
                 {"C:\\*.*", "hidden", 0x22, 0x20},
                 {"C:\\*.*", "system", 0x05, 0x21},
                 {"C:\\*.*", "hdir", 0x12, 0x10}};
    for (bool used : {true, false, true}) {
        machine_use_attributes(used);
        for (const Case& c : cases) {
            EXPECT_EQ(entry_named(c.pattern, c.name).attr, used ? c.with : c.without)
                << c.name << (used ? " with" : " without") << " attributes";
        }
        // The root listed: the workers read sub ahead meanwhile.
        if (meta_pool_size() > 1) {
            ASSERT_TRUE(read_ahead_by_now({tmp.path + "/sub"}));
        }
    }
}

// Where getxattrat is refused, the search thread looks the attributes up
// from its own working directory moved to theirs: a drive directory relative
// to where the run started still names the same folder, and a machine
// started afresh finds the working directory where it was. Where the thread
// cannot move back (fchdir refused once it has moved), the relative drive
// directory names nothing, not the namesake below the directory it is in.
TEST_F(MachineFs, LookUpsFromTheWorkingDirectoryLeaveTheRunsOwn) {
    build_tree(tmp.path,
               {{"c/S/hidden", 0, "", "dosattrib=0x22"}, {"c/S/rel/intruder"}, {"rel/found"}});
    machine.drives[2].host_dir = tmp.path + "/c";
    machine.drives[3] = {DriveKind::fixed, "rel", "", "\\"};
    machine_reset_directories();
    RunResult r = run_captured([&] {
        if (chdir(tmp.path.c_str()) != 0 || !refuse_calls(ENOSYS, {"getxattrat"})) {
            std::printf("no filter");
            return;
        }
        std::printf("%02x ", entry_named("C:\\S\\*.*", "hidden").attr);
        std::printf("%s ", names("D:\\*.*").c_str());
        machine_start(NameForm::long_names);
        std::vector<char> cwd(4096);
        std::printf("%s", getcwd(cwd.data(), cwd.size()) == tmp.path ? "home" : cwd.data());
    });
    if (r.out == "no filter") GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(r.out, "22 found home");

    r = run_captured([&] {
        if (chdir(tmp.path.c_str()) != 0 || !refuse_calls(ENOSYS, {"getxattrat"})) return;
        std::printf("%02x ", entry_named("C:\\S\\*.*", "hidden").attr);
        if (!refuse_calls(EACCES, {"fchdir"})) return;
        std::printf("%s", names("D:\\*.*").c_str());
    });
    EXPECT_EQ(r.out, "22 error 5");
}

// Where neither getxattrat nor /proc reaches the attributes (a filter
// refuses the one, a mount namespace hides the other), the search thread's
// own working directory does; where unshare is refused too, none is read
// and the defaults hold.
TEST_F(MachineFs, AttributesWithoutGetxattratOrProc) {
    build_tree(tmp.path, {{"S/hidden", 0, "", "dosattrib=0x22"}});
    const struct {
        std::vector<std::string> refused;
        const char* attr;
    } cases[] = {{{"getxattrat"}, "22"}, {{"getxattrat", "unshare"}, "20"}};
    for (const auto& c : cases) {
        RunResult r = run_captured([&] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
                std::printf("cannot hide /proc: %s", std::strerror(errno));
                return;
            }
            if (!refuse_calls(ENOSYS, c.refused)) {
                std::printf("no filter");
                return;
            }
            std::printf("%02x", entry_named("C:\\S\\*.*", "hidden").attr);
        });
        if (r.out.starts_with("cannot hide") || r.out == "no filter") GTEST_SKIP() << r.out;
        EXPECT_EQ(r.out, c.attr) << c.refused.back();
    }
}

TEST_F(MachineFs, SearchAttributesAreAMayHaveSet) {
    build_tree(tmp.path, {{"arc", 0, "", "dosattrib=0x20"},
                          {"dir/"},
                          {"hid", 0, "", "dosattrib=0x02"},
                          {"hiddir/", 0, "", "dosattrib=0x12"},
                          {"plain", 0, "", "dosattrib=0x00"},
                          {"ro", 0, "", "ro"},
                          {"sys", 0, "", "dosattrib=0x04"},
                          {"syshid", 0, "", "dosattrib=0x06"}});
    struct Case {
        std::uint8_t attr;
        const char* names;
    } cases[] = {
        {0x00, "arc plain ro"},
        {0x01, "arc plain ro"},
        {0x20, "arc plain ro"},
        {0x02, "arc hid plain ro"},
        {0x04, "arc plain ro sys"},
        {0x06, "arc hid plain ro sys syshid"},
        {0x10, "arc dir plain ro"},
        {0x12, "arc dir hid hiddir plain ro"},
        {0x18, "arc dir plain ro"},  // the label bit is never part of a directory search
        {0x37, "arc dir hid hiddir plain ro sys syshid"},
    };
    for (const Case& c : cases) EXPECT_EQ(names("C:\\*.*", c.attr), c.names) << int(c.attr);
}

TEST_F(MachineFs, PackedTimeAndDateWithBothClamps) {
    struct Case {
        const char* time;
        std::uint16_t packed_time, packed_date;
    } cases[] = {
        {"1993-09-30 14:03:07", packed_time(14, 3, 7), packed_date(1993, 9, 30)},
        {"1980-01-01 00:00:00", 0, packed_date(1980, 1, 1)},
        {"2107-12-31 23:59:59", packed_time(23, 59, 58), packed_date(2107, 12, 31)},
        {"1979-12-31 23:59:59", 0, packed_date(1980, 1, 1)},
        {"1970-01-01 00:00:00", 0, packed_date(1980, 1, 1)},
        {"1901-06-01 12:00:00", 0, packed_date(1980, 1, 1)},
        {"2108-01-01 00:00:00", packed_time(23, 59, 58), packed_date(2107, 12, 31)},
        {"2400-07-04 10:00:00", packed_time(23, 59, 58), packed_date(2107, 12, 31)},
    };
    std::vector<FixtureEntry> tree;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        tree.push_back({"f" + std::to_string(i), 0, cases[i].time});
    build_tree(tmp.path, tree);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Found f = entry_named("C:\\*.*", "f" + std::to_string(i));
        EXPECT_EQ(f.time, cases[i].packed_time) << cases[i].time;
        EXPECT_EQ(f.date, cases[i].packed_date) << cases[i].time;
    }
}

TEST_F(MachineFs, PackedTimeIsLocalTime) {
    build_tree(tmp.path, {{"f", 0, "1993-09-30 23:30:00"}});
    setenv("TZ", "EST5", 1);
    tzset();
    Found f = entry_named("C:\\*.*", "f");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(f.time, packed_time(18, 30, 0));
    EXPECT_EQ(f.date, packed_date(1993, 9, 30));
}

TEST_F(MachineFs, SizeSaturatesAt32Bits) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint32_t reported;
    } cases[] = {
        {"empty", 0, 0},
        {"small", 1234, 1234},
        {"max", 4294967295u, 4294967295u},
        {"over", 4294967296u, 4294967295u},
        {"huge", 5ull << 32, 4294967295u},  // would wrap to 0 if truncated
    };
    std::vector<FixtureEntry> tree{{"dir/"}};
    for (const Case& c : cases) tree.push_back({c.name, c.size});
    build_tree(tmp.path, tree);
    for (const Case& c : cases)
        EXPECT_EQ(entry_named("C:\\*.*", c.name).size, c.reported) << c.name;
    EXPECT_EQ(entry_named("C:\\*.*", "dir").size, 0u);
}

TEST_F(MachineFs, ShortNamesInTheVfatManner) {
    build_tree(tmp.path, {{"d/ABC"},
                          {"d/abc"},
                          {"d/Long File Name.txt"},
                          {"d/LONGFI~1.TXT"},  // a real name that a generated one must not take
                          {"d/README.TXT"},
                          {"d/readme.txt"},
                          {"d/.profile"},
                          {"d/a b"},
                          {"d/caf\xC3\xA9.txt"},
                          {"d/x+y"},
                          {"d/index.html"},
                          {"d/archive.tar.gz"},
                          {"d/.tar.gz"},
                          {"d/noext."}});
    short_form();
    EXPECT_EQ(
        names("C:\\D\\*.*"),
        ". .. .PROFI~1 .TAR~1.GZ ABC LONGFI~1.TXT LONGFI~2.TXT README.TXT AB~1 ABC~1 ARCHIV~1.GZ "
        "CAF_~1.TXT INDEX~1.HTM NOEXT~1 README~1.TXT X_Y~1");
    // The same tree gives the same names again.
    machine_reset_directories();
    EXPECT_EQ(names("C:\\D\\A*.*"), "ABC AB~1 ABC~1 ARCHIV~1.GZ");
}

TEST_F(MachineFs, ShortNameNumbersShortenTheBasis) {
    std::vector<FixtureEntry> tree;
    for (int i = 1; i <= 11; ++i)
        tree.push_back({"verylongname" + std::to_string(100 + i) + ".text"});
    build_tree(tmp.path, tree);
    short_form();
    EXPECT_EQ(names("C:\\*.*"),
              "VERYLO~1.TEX VERYLO~2.TEX VERYLO~3.TEX VERYLO~4.TEX VERYLO~5.TEX VERYLO~6.TEX "
              "VERYLO~7.TEX "
              "VERYLO~8.TEX VERYLO~9.TEX VERYL~10.TEX VERYL~11.TEX");
}

TEST(ShortNames, ValidNamesAndGeneratedOnes) {
    struct Case {
        const char* name;
        bool valid;
        const char* short_name;
    } cases[] = {
        {"A", true, "A"},
        {"command.com", true, "COMMAND.COM"},
        {"12345678.123", true, "12345678.123"},
        {"{x}~!.$#%", true, "{X}~!.$#%"},
        {"123456789", false, "123456~1"},
        {"a.b.c", false, "AB~1.C"},
        {"name.html", false, "NAME~1.HTM"},
        {"trail.", false, "TRAIL~1"},
        {".x", false, ".X~1"},
        {"+", false, "_~1"},
        {" .txt", false, "_~1.TXT"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", false, "__~1.TXT"},  // one '_' per UTF-8 character
        {"\xFF", false, "_~1"},
        {"", false, "_~1"},
        // The devices' names, any case, with or without an extension, would
        // name the device: they get a generated name. Near names stay.
        {"con", false, "CON~1"},
        {"Con.txt", false, "CON~1.TXT"},
        {"aux.c", false, "AUX~1.C"},
        {"PRN", false, "PRN~1"},
        {"nul.dat", false, "NUL~1.DAT"},
        {"com1", false, "COM1~1"},
        {"lpt9.log", false, "LPT9~1.LOG"},
        {"clock$", false, "CLOCK$~1"},
        {"Clock$.sys", false, "CLOCK$~1.SYS"},
        {"clock$1", true, "CLOCK$1"},
        {"com0", true, "COM0"},
        {"lpt10", true, "LPT10"},
        {"cons.txt", true, "CONS.TXT"},
        {"co.n", true, "CO.N"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_short_name(c.name), c.valid) << c.name;
        std::string host_names = std::string(c.name) + '\0';
        std::vector<ShortName> out;
        assign_short_names(host_names.data(), {0}, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_STREQ(out[0].text, c.short_name) << c.name;
    }
}

// The 8.3 names a file system keeps (as NTFS does) are the files' short
// names; a name kept twice, or not a valid 8.3 name, counts as none, and no
// generated or plain name takes a kept one.
TEST(ShortNames, StoredNamesComeFirst) {
    const std::vector<std::pair<const char*, const char*>> entries = {
        {"A.TXT", ""},  // plain, but A.TXT is kept by another
        {"Long file name.txt", "LONGFI~1.TXT"},
        {"Long file name2.txt", ""},          // generated: ~1 is kept
        {"Other name.txt", "a.txt"},          // kept names take any case
        {"Second copy.txt", "LONGFI~1.TXT"},  // kept twice: generated
        {"bad kept.txt", "NOT VALID.TXT"},
        {"con.txt", "CON"},                 // a device is no name
        {"plus.txt", "A+B~1.TXT"},          // ntfs-3g keeps characters 8.3 names cannot hold
        {"cut short.txt", "TOOLONGSHORT"},  // and bases longer than eight
    };
    std::string host_names;
    NameOrder order;
    std::vector<ShortName> stored(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        order.push_back(static_cast<NameOffset>(host_names.size()));
        host_names += entries[i].first;
        host_names.push_back('\0');
        std::strcpy(stored[i].text, entries[i].second);
    }
    std::vector<ShortName> out;
    assign_short_names(host_names.data(), order, out, &stored);
    std::string shown;
    for (const ShortName& name : out) shown += std::string(shown.empty() ? "" : " ") + name.text;
    EXPECT_EQ(shown,
              "A~1.TXT LONGFI~1.TXT LONGFI~2.TXT A.TXT SECOND~1.TXT BADKEP~1.TXT CON~1.TXT "
              "PLUS.TXT CUTSHO~1.TXT");
}

// Sorted names that share their beginning and their extension with the name
// before mostly share its basis and extension too, and their numbers count
// on from its number: where the digits carry and the basis shortens, and a
// name that shares both ends but whose last dot is earlier.
TEST(ShortNames, NamesOfOneBasisCountOn) {
    const auto shown = [](const std::vector<std::string>& names) {
        std::string host_names;
        NameOrder order;
        for (const std::string& name : names) {
            order.push_back(static_cast<NameOffset>(host_names.size()));
            host_names += name;
            host_names.push_back('\0');
        }
        std::vector<ShortName> out;
        assign_short_names(host_names.data(), order, out);
        std::vector<std::string> texts;
        for (const ShortName& name : out) texts.emplace_back(name.text);
        return texts;
    };
    std::vector<std::string> counted;
    for (int i = 0; i < 1001; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "verylongname%04d.text", i);
        counted.emplace_back(name);
    }
    const std::vector<std::string> numbered = shown(counted);
    const std::pair<std::size_t, const char*> at[] = {
        {0, "VERYLO~1.TEX"},   {8, "VERYLO~9.TEX"},   {9, "VERYL~10.TEX"},    {18, "VERYL~19.TEX"},
        {19, "VERYL~20.TEX"},  {98, "VERYL~99.TEX"},  {99, "VERY~100.TEX"},   {109, "VERY~110.TEX"},
        {998, "VERY~999.TEX"}, {999, "VER~1000.TEX"}, {1000, "VER~1001.TEX"},
    };
    for (const auto& [i, text] : at) EXPECT_EQ(numbered[i], text) << counted[i];

    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> short_names;
    } cases[] = {
        // The same beginning and end, but the last dot within that beginning.
        {{"ab.cdef.cdef", "ab.cdef"}, {"ABCDEF~1.CDE", "AB~1.CDE"}},
        // The same end after another basis: numbering starts again.
        {{"long name 1.txt", "long name 2.txt", "other.x+", "long name 3.txt"},
         {"LONGNA~1.TXT", "LONGNA~2.TXT", "OTHER~1.X_", "LONGNA~3.TXT"}},
        // The same beginning, another extension, or none.
        {{"long name 1.txt", "long name 2.tx", "long name 3", "long name 4.txt"},
         {"LONGNA~1.TXT", "LONGNA~1.TX", "LONGNA~1", "LONGNA~2.TXT"}},
        {{"\xC3\xA9t\xC3\xA9 long 1.txt", "\xC3\xA9t\xC3\xA9 long 2.txt"},
         {"_T_LON~1.TXT", "_T_LON~2.TXT"}},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.names), c.short_names) << c.names[0];
}

// A wide directory's names are given their 8.3 form in steps as the search
// hands them out. The names that a generated form could take come first, in
// whatever order: here each one sorts after the names whose form it is.
TEST(ShortNames, NamedInStepsAsAllAtOnce) {
    struct Entry {
        std::string host;
        const char* kept;
    };
    std::vector<Entry> tilde_after, kept, plain;
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(100 + i);
        tilde_after.push_back({"long name " + n + ".txt", ""});
        kept.push_back({"long name " + n + ".txt", i == 3 ? "LONGNA~1.TXT" : ""});
        plain.push_back({"Readme " + n, ""});
    }
    for (const char* host : {"longna~1.txt", "LONGNA~7.TXT", "longn~12.txt", "readme.txt"}) {
        tilde_after.push_back({host, ""});
    }
    kept.push_back({"longna~1.txt", ""});  // kept by another: generated
    kept.push_back({"zz kept", "longna~2.txt"});
    for (const char* host : {"README", "readme", "x.y", "X.Y"}) plain.push_back({host, ""});
    for (const std::vector<Entry>* entries : {&tilde_after, &kept, &plain}) {
        std::string host_names;
        NameOrder order;
        for (const Entry& e : *entries) {
            host_names.push_back('\0');  // the type before each name
            order.push_back(static_cast<NameOffset>(host_names.size()));
            host_names += e.host;
            host_names.push_back('\0');
        }
        sort_names(host_names, order);
        std::vector<ShortName> stored(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            for (const Entry& e : *entries) {
                if (e.host == host_names.data() + order[i]) std::strcpy(stored[i].text, e.kept);
            }
        }
        std::vector<ShortName> at_once;
        assign_short_names(host_names.data(), order, at_once, &stored);
        for (std::size_t step : {std::size_t{1}, std::size_t{7}, order.size()}) {
            ShortNaming naming;
            std::vector<ShortName> in_steps;
            begin_short_names(naming, host_names, order, in_steps, &stored);
            for (std::size_t end = 0; end < order.size();) {
                end = std::min(order.size(), end + step);
                continue_short_names(naming, host_names.data(), order, in_steps, end);
            }
            ASSERT_EQ(in_steps.size(), order.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                EXPECT_STREQ(in_steps[i].text, at_once[i].text)
                    << host_names.data() + order[i] << ", steps of " << step;
            }
        }
    }
}

// A directory wider than a worker reads ahead is named by the search as it
// hands the names out, and a path through it by a generated name late in
// its order resolves before any was handed out.
TEST_F(MachineFs, AWideDirectoryShowsTheNamesOfANarrowOne) {
    std::vector<FixtureEntry> tree;
    for (int i = 0; i < 1100; ++i) tree.push_back({"wide/long name " + std::to_string(1000 + i)});
    tree.push_back({"wide/longna~1", 7});  // sorts after the names whose form it is
    tree.push_back({"wide/zz folder/inner"});
    build_tree(tmp.path, tree);
    short_form();
    EXPECT_EQ(names("C:\\WIDE\\ZZFOLD~1\\*.*"), ". .. INNER");
    EXPECT_EQ(entry_named("C:\\WIDE\\LONGNA~1", "LONGNA~1").size, 7u);
    EXPECT_EQ(names("C:\\WIDE\\LONGNA~?"),
              "LONGNA~2 LONGNA~3 LONGNA~4 LONGNA~5 LONGNA~6 "
              "LONGNA~7 LONGNA~8 LONGNA~9 LONGNA~1");
}

TEST_F(MachineFs, PathsResolveThroughShortNames) {
    build_tree(tmp.path, {{"Long Directory/Inner Folder/file.txt"},
                          {"Long Directory/x"},
                          {"LONG DIRECTORY 2/y"},
                          {"lower/z"},
                          {"DOCS/a"},
                          {"Docs/b"}});
    short_form();
    EXPECT_EQ(names("C:\\*.*"), "DOCS DOCS~1 LONGDI~1 LONGDI~2 LOWER");
    struct Case {
        const char* pattern;
        const char* names;
    } cases[] = {
        {"C:\\LONGDI~2\\*.*",
         ". .. INNERF~1 X"},  // "Long Directory" sorts after "LONG DIRECTORY 2"
        {"C:\\LONGDI~1\\*.*", ". .. Y"},
        {"c:\\longdi~2\\innerf~1\\*.*", ". .. FILE.TXT"},
        {"C:\\LOWER\\*.*", ". .. Z"},
        {"C:\\DOCS\\*.*", ". .. A"},  // exact spelling first
        {"C:\\DOCS~1\\*.*", ". .. B"},
        {"C:\\Long Directory\\*.*", ". .. INNERF~1 X"},  // the host spelling works too
        {"C:\\LONG DIRECTORY\\*.*", ". .. INNERF~1 X"},  // in any letter case
        {"c:\\long directory 2\\*.*", ". .. Y"},
        {"C:\\LONGDI~3\\*.*", "error 3"},
        {"C:\\LONGDIRE\\*.*", "error 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(names(c.pattern), c.names) << c.pattern;
}

TEST_F(MachineFs, PathsIgnoreLetterCaseExactSpellingFirst) {
    build_tree(tmp.path, {{"Data/1"}, {"data/2"}, {"Work/Sub/3"}});
    struct Case {
        const char* pattern;
        const char* names;
    } cases[] = {
        {"C:\\data\\*.*", ". .. 2"},      {"C:\\Data\\*.*", ". .. 1"},
        {"C:\\DATA\\*.*", ". .. 1"},  // the first host name in sorted order
        {"C:\\dAtA\\*.*", ". .. 1"},      {"c:\\WORK\\SUB\\*.*", ". .. 3"},
        {"C:\\work\\sub\\*.*", ". .. 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(names(c.pattern), c.names) << c.pattern;
}

TEST_F(MachineFs, RelativePathsDotsAndTheDriveRoot) {
    build_tree(tmp.path,
               {{"WORK/DATA/d"}, {"WORK/w"}, {"X/x"}, {"file"}, {"link", 0, "", "link=WORK"}});
    machine.drives[2].cwd = "\\WORK";
    struct Case {
        const char* pattern;
        const char* names;
    } cases[] = {
        {"C:\\*.*", "WORK X file link"},
        {"C:*.*", ". .. DATA w"},
        {"*.*", ". .. DATA w"},  // no drive: the current one
        {"C:.\\*.*", ". .. DATA w"},
        {"C:DATA\\*.*", ". .. d"},
        {"C:.\\DATA\\.\\*.*", ". .. d"},
        {"C:..\\X\\*.*", ". .. x"},
        {"C:..\\..\\..\\*.*", "WORK X file link"},  // never above the root
        {"C:\\..\\*.*", "WORK X file link"},
        {"C:\\WORK\\..\\X\\*.*", ". .. x"},
        {"C:\\\\WORK\\\\*.*", ". .. DATA w"},
        {"C:\\FILE\\*.*", "error 3"},  // a path through a file
        {"C:\\LINK\\*.*", "error 3"},  // a link is never entered
        {"C:\\NOSUCH\\*.*", "error 3"},
        {"C:\\WORK\\NOSUCH\\DATA\\*.*", "error 3"},
        {"C:\\WORK\\NOSUCH\\..\\DATA\\*.*", ". .. d"},  // ".." is taken by its text
        {"1:\\*.*", "error 3"},
        {"C:\\*.TXT", "error 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(names(c.pattern), c.names) << c.pattern;
    EXPECT_EQ(entry_named("C:\\*.*", "link").attr, 0x00);
}

// Each search parses only what differs from the search before it: these
// follow each other so that every one shares a prefix with the previous, cut
// inside a component, before or after a "..".
TEST_F(MachineFs, SearchesInSequenceShareOnlyWhatIsEqual) {
    build_tree(tmp.path, {{"WORK/DATA/d"}, {"WORK/w"}, {"X/x"}});
    machine.drives[2].cwd = "\\WORK";
    struct Case {
        const char* pattern;
        const char* names;
    } cases[] = {
        {"C:\\WORK\\DATA\\*.*", ". .. d"},
        {"C:\\WORK\\DATA\\..\\*.*", ". .. DATA w"},
        {"C:\\WORK\\DATAX\\..\\*.*", ". .. DATA w"},
        {"C:\\WORK\\DAT\\*.*", "error 3"},
        {"C:\\WORK\\DATA\\*.*", ". .. d"},
        {"C:\\WORK\\..\\X\\*.*", ". .. x"},
        {"C:\\WORK\\..\\X\\..\\WORK\\DATA\\*.*", ". .. d"},
        {"C:\\WORK\\..\\*.*", "WORK X"},
        {"C:\\WORK\\..\\X\\*.*", ". .. x"},
        {"C:DATA\\*.*", ". .. d"},
        {"C:\\DATA\\*.*", "error 3"},
        {"C:..\\X\\*.*", ". .. x"},
        {"C:\\X\\*.*", ". .. x"},
    };
    for (const Case& c : cases) EXPECT_EQ(names(c.pattern), c.names) << c.pattern;
}

TEST_F(MachineFs, NamePatterns) {
    build_tree(tmp.path, {{"README"}, {"a.txt"}, {"abc"}, {"b.TXT"}, {"readme.doc"}, {"x.y.z"}});
    struct Case {
        const char* pattern;
        const char* names;
    } cases[] = {
        {"*", "README a.txt abc b.TXT readme.doc x.y.z"},
        {"*.TXT", "a.txt b.TXT"},
        {"?.txt", "a.txt b.TXT"},
        {"A?C", "abc"},
        {"README.*", "README readme.doc"},
        {"*.", "README abc"},
        {"*.Z", "x.y.z"},
        {"ABC", "abc"},
        {"q*", "error 2"},
        {"", "error 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(std::string("C:\\") + c.pattern), c.names) << c.pattern;
}

TEST_F(MachineFs, EachDriveKind) {
    TempDir other;
    build_tree(tmp.path, {{"c"}});
    build_tree(other.path, {{"SUB/s"}, {"a"}});
    machine.drives[0] = {DriveKind::removable, other.path, "DISK1", "\\SUB"};
    machine.drives[1] = {DriveKind::alias, "", "", "\\", 0};
    machine.drives[3] = {DriveKind::remote, other.path, "", "\\"};
    machine.drives[4] = {DriveKind::removable_empty, "", "", "\\"};
    machine.drives[5] = {DriveKind::fixed, tmp.path + "/missing", "", "\\"};
    machine.drives[6] = {DriveKind::alias, "", "", "\\", 4};
    machine.drives[7] = {DriveKind::alias, "", "", "\\", 25};  // Z is absent
    machine_reset_directories();
    struct Case {
        const char* pattern;
        const char* names;
        const char* label;  // what a label search finds
    } cases[] = {
        {"A:\\*.*", "SUB a", "DISK1"},
        {"B:\\*.*", "SUB a", "DISK1"},   // an alias serves its target's files and label
        {"B:*.*", ". .. s", "error 2"},  // and its current directory, which is not the root
        {"C:\\*.*", "c", "LABEL"},
        {"D:\\*.*", "SUB a", "error 2"},
        {"E:\\*.*", "error 21", "error 21"},
        {"F:\\*.*", "error 3", "error 3"},  // a drive whose host directory is gone
        {"G:\\*.*", "error 21", "error 21"},
        {"H:\\*.*", "error 3", "error 3"},
        {"Z:\\*.*", "error 3", "error 3"},
        {"z:\\*.*", "error 3", "error 3"},
        {"a:\\*.*", "SUB a", "DISK1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names(c.pattern), c.names) << c.pattern;
        EXPECT_EQ(names(c.pattern, 0x08), c.label) << c.pattern << " label";
    }
}

TEST_F(MachineFs, LabelSearch) {
    build_tree(tmp.path, {{"SUB/f"}});
    struct Case {
        NameForm form;
        const char* label;
        const char* pattern;
        const char* found;
    } cases[] = {
        {NameForm::short_names, "ABCDEFGHIJK", "C:\\*.*", "ABCDEFGH.IJK"},
        {NameForm::long_names, "ABCDEFGHIJK", "C:\\*.*", "ABCDEFGHIJK"},
        {NameForm::short_names, "DISK1", "C:\\*.*", "DISK1"},
        {NameForm::short_names, "ABCDEFGH", "C:\\*.*", "ABCDEFGH"},
        {NameForm::long_names, "MY DISK", "C:\\*.*", "MY DISK"},
        {NameForm::short_names, "", "C:\\*.*", "error 2"},
        {NameForm::short_names, "DISK1", "C:\\SUB\\*.*",
         "error 2"},  // only the root holds the label
        {NameForm::short_names, "DISK1", "C:\\NOSUCH\\*.*", "error 3"},
        {NameForm::short_names, "DISK1", "C:\\X*.*", "error 2"},
    };
    for (const Case& c : cases) {
        machine.name_form = c.form;
        machine.drives[2].label = c.label;
        machine_reset_directories();
        int error = 0;
        std::vector<Found> found = find_all(c.pattern, 0x08, &error);
        std::string got = error != machine_ok ? "error " + std::to_string(error) : found.at(0).name;
        EXPECT_EQ(got, c.found) << c.label << " " << c.pattern;
        if (error != machine_ok) continue;
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].attr, 0x08);
        EXPECT_EQ(found[0].time, 0);
        EXPECT_EQ(found[0].date, 0);
        EXPECT_EQ(found[0].size, 0u);
    }
    // A directory search never finds the label.
    machine.drives[2].label = "DISK1";
    EXPECT_EQ(names("C:\\*.*", 0x3F), "SUB");
}

TEST_F(MachineFs, PseudoFileSystemsAreNeverEntered) {
    // The fixture's own device plays the pseudo file system (the end-to-end
    // tests mount a real one where they can).
    build_tree(tmp.path, {{"sub/f"}, {"other/g/h"}});
    EXPECT_EQ(names("C:\\SUB\\*.*"), ". .. f");
    // The root listed: the workers read its subdirectories ahead meanwhile,
    // and what they read of a device refused since is not taken either.
    EXPECT_EQ(names("C:\\*.*"), "other sub");
    if (meta_pool_size() > 1) {
        ASSERT_TRUE(read_ahead_by_now({tmp.path + "/other"}));
    }
    struct stat st;
    ASSERT_EQ(stat(tmp.path.c_str(), &st), 0);
    machine.pseudo_devices = {st.st_dev};
    // The root is open already; a directory below it that is opened now is
    // searched as an empty one, and nothing below it can be named. A drive
    // root on such a device cannot be searched at all.
    EXPECT_EQ(names("C:\\OTHER\\*.*"), ". ..");
    EXPECT_EQ(names("C:\\OTHER\\G\\*.*"), "error 3");
    EXPECT_EQ(names("C:\\OTHER\\*.*"), ". ..");
    machine_reset_directories();
    EXPECT_EQ(names("C:\\*.*"), "error 5");
    EXPECT_EQ(names("C:\\SUB\\*.*"), "error 5");
}

TEST_F(MachineFs, NewDirectoriesAreFoundAfterTheParentWasListed) {
    build_tree(tmp.path, {{"old/"}});
    short_form();
    EXPECT_EQ(names("C:\\*.*"), "OLD");
    build_tree(tmp.path, {{"New Folder/n"}});
    EXPECT_EQ(names("C:\\NEWFOL~1\\*.*"), ". .. N");
    EXPECT_EQ(names("C:\\*.*"), "NEWFOL~1 OLD");
}

/// Walks the tree below path the way the program does: one directory to its
/// end, then each subdirectory found. Returns the number of directories
/// searched; every one of them must be searchable. Files found are added to
/// files as "name attr".
int walk(std::string& path, int level, std::vector<std::string>& files) {
    std::size_t length = path.size();
    path += "\\*.*";
    std::vector<std::string> subdirectories;
    MachineEntry e{};
    int error = machine_find_first(path.c_str(), 0x16, &e);
    EXPECT_EQ(error, machine_ok) << "level " << level;
    for (; error == machine_ok; error = machine_find_next(&e)) {
        if (e.name[0] == '.') continue;
        if ((e.attr & 0x10) != 0) {
            subdirectories.push_back(e.name);
        } else {
            files.push_back(std::string(e.name) + " " + std::to_string(e.attr));
        }
    }
    int searched = 1;
    for (const std::string& name : subdirectories) {
        path.resize(length);
        path += "\\" + name;
        searched += walk(path, level + 1, files);
    }
    path.resize(length);
    return searched;
}

/// The threads this process runs now.
int threads_of_this_process() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(tasks)) count += e->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

/// The threads this process runs once they are count at most, or after a
/// while: a thread that was joined may be listed a moment longer, while the
/// kernel ends it.
int threads_once_at_most(int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30 * build_slowdown);
    int running = threads_of_this_process();
    while (running > count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        running = threads_of_this_process();
    }
    return running;
}

/// dirs directories dN, each of subs subdirectories sN of files files fN.
std::vector<FixtureEntry> two_level_tree(int dirs, int subs, int files) {
    std::vector<FixtureEntry> tree;
    for (int d = 0; d < dirs; ++d) {
        for (int s = 0; s < subs; ++s) {
            for (int f = 0; f < files; ++f) {
                tree.push_back({"d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" +
                                std::to_string(f)});
            }
        }
    }
    return tree;
}

// With workers, the search takes directories that they read ahead of it, and
// finds in them what it finds reading them itself.
TEST_F(MachineFs, WorkersReadAheadOfTheSearch) {
    build_tree(tmp.path, two_level_tree(20, 4, 20));
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    std::string path = "C:";
    std::vector<std::string> files;
    EXPECT_EQ(walk(path, 0, files), 1 + 20 + 80);
    EXPECT_EQ(files.size(), 20u * 4 * 20);
    EXPECT_GT(ahead_taken_count(), 0u);
    // The pool's threads end and are joined; the next walk starts them anew.
    // (The sanitizers run threads of their own.)
    int helpers = 0;
    {
        PoolHold hold(pool_lock);
        helpers = pool().helpers;
    }
    EXPECT_EQ(helpers, meta_pool_size() - 1);
    const int threads_running = threads_of_this_process();
    ASSERT_TRUE(stop_workers());
    EXPECT_EQ(threads_once_at_most(threads_running - helpers), threads_running - helpers);
    // On a busy machine the search may read every directory itself before a
    // worker is given a processor: the walk is made again, a few times at
    // most, until one takes what a worker read.
    const std::size_t taken = ahead_taken_count();
    for (int walks = 0; walks < 20 && ahead_taken_count() == taken; ++walks) {
        machine_reset_directories();
        std::vector<std::string> again;
        EXPECT_EQ(walk(path, 0, again), 1 + 20 + 80);
        EXPECT_EQ(again, files);
    }
    EXPECT_GT(ahead_taken_count(), taken);
}

/// The descriptors this process holds open now.
int descriptors_of_this_process() {
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(fds)) count += e->d_name[0] != '.';
        closedir(fds);
    }
    return count;
}

// A reset closes every directory the walk and its workers opened: the
// search's levels, those read ahead and the sources of their subdirectories.
// The workers close what they were left a moment later (and may still be
// closing what an earlier walk left them when the count is taken before).
TEST_F(MachineFs, AResetLeavesNoDirectoryOpen) {
    build_tree(tmp.path, two_level_tree(20, 4, 5));
    const int before = descriptors_of_this_process();
    std::string path = "C:";
    std::vector<std::string> files;
    EXPECT_EQ(walk(path, 0, files), 1 + 20 + 80);
    machine_reset_directories();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5 * build_slowdown);
    while (descriptors_of_this_process() > before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(descriptors_of_this_process(), before);
}

// Once the storage kept back is given up (the heap ran out in a worker), the
// workers leave, and at its next directory the search ends the pool: the
// threads are joined and what was read ahead given back, and the search reads
// on alone, losing nothing. In a child process: the pool's workers do not
// come back in this one.
TEST_F(MachineFs, TheSearchGoesOnAloneOnceTheReserveIsGivenUp) {
    build_tree(tmp.path, two_level_tree(10, 3, 10));
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: no workers";
    // No worker of this process holds a lock the child would inherit.
    ASSERT_TRUE(stop_workers());
    RunResult r = run_captured([] {
        std::string path = "C:";
        std::vector<std::string> before, after;
        walk(path, 0, before);
        const bool reserve_given = machine_give_up_reserve();
        const bool again = machine_give_up_reserve();
        walk(path, 0, after);
        Pool& p = pool();
        bool ended = false;
        {
            PoolHold hold(pool_lock);
            ended = p.helpers == 0 && p.ahead_used == 0 && p.sources.empty() && p.done.empty();
        }
        std::printf("%d %d %d %d %zu", reserve_given, again, ended, before == after, after.size());
    });
    EXPECT_EQ(r.out, "1 0 1 1 300");
}

// A directory the workers read ahead, replaced by another afterwards: once
// a listing of its parent read afresh names the new one, the search finds
// what is there now, never the one read before.
TEST_F(MachineFs, ADirectoryReplacedAfterItWasReadAheadIsReadAgain) {
    std::vector<FixtureEntry> tree;
    for (int i = 0; i < 200; ++i) tree.push_back({"T/b/e" + std::to_string(1000 + i)});
    tree.push_back({"T/b/zd/BEFORE"});
    // A lone subdirectory among few names is not read ahead: c is b's company.
    tree.push_back({"T/c/f"});
    tree.push_back({"new/AFTER"});
    build_tree(tmp.path, tree);
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    EXPECT_EQ(names("C:\\T\\*.*"), ". .. b c");
    // The workers read b, with the metadata of its entries, and b/zd
    // meanwhile.
    ASSERT_TRUE(read_ahead_by_now({tmp.path + "/T/b", tmp.path + "/T/b/zd"}));
    ASSERT_EQ(std::rename((tmp.path + "/T/b/zd").c_str(), (tmp.path + "/old").c_str()), 0);
    ASSERT_EQ(std::rename((tmp.path + "/new").c_str(), (tmp.path + "/T/b/zd").c_str()), 0);
    const std::size_t taken = ahead_taken_count();
    EXPECT_EQ(names("C:\\T\\b\\*.*").substr(0, 11), ". .. e1000 ");
    EXPECT_EQ(ahead_taken_count(), taken + 1);
    // Listed again, b is read afresh: its metadata names the new zd, and the
    // old one read ahead is not taken for it.
    EXPECT_EQ(names("C:\\T\\b\\*.*").substr(0, 11), ". .. e1000 ");
    EXPECT_EQ(ahead_taken_count(), taken + 1);
    EXPECT_EQ(names("C:\\T\\b\\zd\\*.*"), ". .. AFTER");
}

// The workers name the subdirectories of a directory the search read itself
// in the search's own listing: before the search reads that directory into
// the same room again, the sources that point there end, and what the
// workers read next comes from the new listing's offer.
TEST_F(MachineFs, AListingReadAgainEndsTheOfferOfTheOldOne) {
    std::vector<FixtureEntry> tree;
    for (int i = 0; i < 40; ++i) tree.push_back({"A/d" + std::to_string(100 + i) + "/f"});
    build_tree(tmp.path, tree);
    if (meta_pool_size() == 1) GTEST_SKIP() << "one processor: nothing is read ahead";
    Pool& p = pool();
    const auto listed_sources = [&] {
        std::vector<std::uint64_t> ids;
        PoolHold hold(pool_lock);
        for (const AheadSource& s : p.sources) {
            if (s.live && s.listed_names != nullptr) ids.push_back(s.id);
        }
        return ids;
    };
    EXPECT_EQ(names("C:\\A\\*.*").substr(0, 15), ". .. d100 d101 ");
    const std::vector<std::uint64_t> first = listed_sources();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(names("C:\\A\\*.*").substr(0, 15), ". .. d100 d101 ");
    const std::vector<std::uint64_t> second = listed_sources();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
}

// Where no stat was made, a directory read ahead is known by the inode
// number its own entry gives: the one a stat finds.
TEST_F(MachineFs, ADirectoryTellsItsOwnInodeNumber) {
    build_tree(tmp.path, {{"d/f"}});
    const int fd = open((tmp.path + "/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    std::string host_names;
    NameOrder order;
    DotInodes dots;
    ASSERT_TRUE(read_sorted_names(fd, host_names, order, few_names, &dots));
    close(fd);
    EXPECT_EQ(order.size(), 1u);
    EXPECT_EQ(dots.self, st.st_ino);
    struct stat parent;
    ASSERT_EQ(stat(tmp.path.c_str(), &parent), 0);
    EXPECT_EQ(dots.parent, parent.st_ino);
}

TEST_F(MachineFs, AWideDirectoryHoldsLittleMoreThanItsNames) {
    // Names far shorter than their directory records: storage grown by the
    // records' size, or doubled at each step, holds several times the names.
    // At most the room the directory's size suggests is given at once.
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 6000; ++i) entries.push_back({std::to_string(i)});
    build_tree(tmp.path, entries);
    const int fd = open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    std::string host_names;
    NameOrder order;
    ASSERT_TRUE(read_sorted_names(fd, host_names, order));
    close(fd);
    ASSERT_EQ(order.size(), 6000u);
    const auto on_disk = static_cast<std::size_t>(st.st_size);
    EXPECT_LE(host_names.capacity(), std::max(host_names.size() * 5 / 4 + 4096, on_disk));
    EXPECT_LE(order.capacity(), std::max(order.size() * 5 / 4 + 512, on_disk / 12));
    EXPECT_STREQ(host_names.data() + order.front(), "0");
    EXPECT_STREQ(host_names.data() + order.back(), "999");
}

// A name's length is found from its record, padded to eight bytes: names of
// every length, each ending at every place of the padding, are read whole.
TEST_F(MachineFs, NamesOfEveryLengthAreReadWhole) {
    std::vector<FixtureEntry> entries;
    std::vector<std::string> expected;
    for (std::size_t length = 1; length <= 255; ++length) {
        std::string name(length, 'n');
        name.back() = static_cast<char>('a' + length % 26);
        if (name == "." || name == "..") continue;
        entries.push_back({name});
        expected.push_back(name);
    }
    build_tree(tmp.path, entries);
    const int fd = open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string host_names;
    NameOrder order;
    ASSERT_TRUE(read_sorted_names(fd, host_names, order));
    close(fd);
    std::vector<std::string> read;
    std::size_t kept = 0;
    for (NameOffset at : order) {
        read.emplace_back(host_names.data() + at);
        kept += read.back().size() + 2;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);
    EXPECT_EQ(host_names.size(), kept) << "no byte kept past a name's end";
}

/// The names of the directory open as fd, read from its start with readers
/// at most, in their order.
std::vector<std::string> names_read(int fd, std::size_t readers) {
    std::vector<std::string> read;
    if (lseek(fd, 0, SEEK_SET) != 0) return read;
    std::string host_names;
    NameOrder order;
    if (!read_sorted_names(fd, host_names, order, max_directory_names, nullptr, readers)) {
        return {"(the directory could not be read)"};
    }
    for (NameOffset at : order) read.emplace_back(host_names.data() + at);
    return read;
}

// An indexed ext4 directory of more than a megabyte is read in parts at
// once: each name comes once, whichever part reads it, with two readers and
// with four. A read whose limit the directory could pass is not split.
TEST(DirPart, AWideIndexedDirectoryIsReadInPartsWithEveryNameOnce) {
    TempDir dir;
    struct statfs fs;
    ASSERT_EQ(statfs(dir.path.c_str(), &fs), 0);
    if (fs.f_type != 0xEF53) GTEST_SKIP() << "the temporary folder is not on ext4";
    std::vector<std::string> expected;
    for (int i = 0; i < 30000; ++i) {
        expected.push_back("an entry of a wide directory " + std::to_string(100000 + i * 7));
        const int fd = open((dir.path + "/" + expected.back()).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    std::sort(expected.begin(), expected.end());
    const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<char> block(part_block_size);
    const ssize_t n = getdents64(fd, block.data(), block.size());
    ASSERT_GT(n, 0);
    std::uint64_t split = 0;
    {
        DirPartReader parts[max_dir_parts];
        EXPECT_EQ(start_dir_parts(fd, block.data(), n, 1000, 4, parts, split), 0);
        EXPECT_EQ(split, 0u);
        if (start_dir_parts(fd, block.data(), n, max_directory_names, 4, parts, split) != 3) {
            close(fd);
            GTEST_SKIP() << "the directory is not indexed";
        }
        EXPECT_NE(split, 0u);
    }
    for (std::size_t readers : {std::size_t{2}, std::size_t{4}}) {
        EXPECT_EQ(names_read(fd, readers), expected) << readers << " readers";
    }
    close(fd);
}

// A wide directory emptied down to a few names more than its first block
// holds keeps its size on disk, so it is still read in parts; most of the
// parts' ranges then hold no name, and the first name after such a range
// is still listed once. Names are taken out one at a time, so that the
// names left after the first block fall in every way over the ranges.
TEST(DirPart, ADirectoryEmptiedDownListsEachNameOnce) {
    TempDir dir;
    struct statfs fs;
    ASSERT_EQ(statfs(dir.path.c_str(), &fs), 0);
    if (fs.f_type != 0xEF53) GTEST_SKIP() << "the temporary folder is not on ext4";
    // Names of 200 bytes: 1 MB on disk in some 5,000 of them.
    std::vector<std::string> names;
    for (int i = 0; i < 5200; ++i) {
        names.push_back(std::string(190, 'n') + std::to_string(1000000000 + i));
        const int fd = open((dir.path + "/" + names.back()).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // A block of records holds about 70 such names: from 100 down to 60.
    while (names.size() > 100) {
        ASSERT_EQ(unlink((dir.path + "/" + names.back()).c_str()), 0);
        names.pop_back();
    }
    int split_reads = 0;
    while (names.size() > 60) {
        // Each time another name goes, from the middle of those made.
        const auto gone = names.begin() + static_cast<std::ptrdiff_t>(names.size() / 2);
        ASSERT_EQ(unlink((dir.path + "/" + *gone).c_str()), 0);
        names.erase(gone);
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        {
            std::vector<char> block(part_block_size);
            const ssize_t n = getdents64(fd, block.data(), block.size());
            std::uint64_t split = 0;
            DirPartReader parts[max_dir_parts];
            split_reads +=
                start_dir_parts(fd, block.data(), n, max_directory_names, 4, parts, split) > 0;
        }
        for (std::size_t readers : {std::size_t{2}, std::size_t{4}}) {
            ASSERT_EQ(names_read(fd, readers), expected)
                << names.size() << " names, " << readers << " readers";
        }
        close(fd);
    }
    if (split_reads == 0) GTEST_SKIP() << "the directory is not indexed";
}

TEST_F(MachineFs, DeepTreeWithinFewDescriptors) {
    // 300 levels with long names go far beyond PATH_MAX; beside each one a
    // leaf directory, so the walk climbs back up through every level.
    constexpr int levels = 300;
    int fd = build_chain(tmp.path, "a directory of the deep tree", levels, "side");
    ASSERT_GE(fd, 0);
    // At the bottom a hidden file, whose attribute must be read that deep too.
    int file = openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(fsetxattr(file, "user.DOSATTRIB", "0x22", 4, 0), 0);
    close(file);
    close(fd);

    // Room for 80 more descriptors, where a cache without a cap needs 300:
    // new descriptors take the lowest free numbers below the limit.
    std::vector<int> open_fds;
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (const dirent* e = readdir(fds)) {
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(fds))
            open_fds.push_back(std::atoi(e->d_name));
    }
    closedir(fds);
    int limit = 0;
    for (int free_slots = 0; free_slots < 80; ++limit) {
        if (std::find(open_fds.begin(), open_fds.end(), limit) == open_fds.end()) ++free_slots;
    }
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(limit);

    for (NameForm form : {NameForm::long_names, NameForm::short_names}) {
        machine.name_form = form;
        machine_reset_directories();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        std::string path = "C:";
        std::vector<std::string> files;
        int searched = walk(path, 0, files);
        setrlimit(RLIMIT_NOFILE, &saved);
        const char* form_name = form == NameForm::short_names ? "short names" : "long names";
        EXPECT_EQ(searched, 1 + 2 * levels) << form_name;
        EXPECT_EQ(files, std::vector<std::string>{form == NameForm::short_names ? "BOTTOM 34"
                                                                                : "bottom 34"})
            << form_name;
    }
}

}  // namespace

// The walk's order: a directory before everything below it, what lies below
// it in the order of its listing, all of it before its next sibling.
TEST(WalkKeys, OrderIsTheWalks) {
    struct Case {
        WalkKey a;
        WalkKey b;
        bool less;
    };
    const Case cases[] = {
        // The start before its first subdirectory, a directory before its
        // own, everything below a directory before its next sibling.
        {{}, {0}, true},
        {{0}, {}, false},
        {{0}, {0, 0}, true},
        {{0, 9}, {1}, true},
        {{1}, {0, 9}, false},
        {{2, 0, 0}, {2, 1}, true},
        // Siblings in the order of the listing; nothing before itself.
        {{1, 2}, {1, 3}, true},
        {{1, 2}, {1, 2}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_less(c.a, nullptr, c.b, nullptr), c.less)
            << ::testing::PrintToString(c.a) << " " << ::testing::PrintToString(c.b);
        // A key and a last part: the same as the key grown by that part.
        if (!c.a.empty()) {
            WalkKey head(c.a.begin(), c.a.end() - 1);
            EXPECT_EQ(key_less(head, &c.a.back(), c.b, nullptr), c.less);
        }
        if (!c.b.empty()) {
            WalkKey head(c.b.begin(), c.b.end() - 1);
            EXPECT_EQ(key_less(c.a, nullptr, head, &c.b.back()), c.less);
        }
    }
}
