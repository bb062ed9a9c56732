// The contract of platform/platform.h that both realisations keep, written
// once: this file is built into the tests of each system, and where the two
// systems answer differently a table holds one column per system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/platform_machine.h"
#include "tests/support/pty.h"
#include "tests/support/run_program.h"

namespace {

// Each system's tests are named for it: DosContract.*, PvxContract.*.
#if defined(NOLF_TEST_DOS)
constexpr bool on_dos = true;
using DosContract = PlatformMachine<NameForm::short_names, 44>;
#define Contract DosContract
#elif defined(NOLF_TEST_PVX)
constexpr bool on_dos = false;
using PvxContract = PlatformMachine<NameForm::long_names, 284>;
#define Contract PvxContract
#else
#error "the contract test is built for one system: NOLF_TEST_DOS or NOLF_TEST_PVX"
#endif

/// What each system answers.
template <typename T>
struct Answers {
    T dos;
    T pvx;
    const T& here() const { return on_dos ? dos : pvx; }
};

TEST_F(Contract, FindListsTheDirectoryInOrderAndEnds) {
    const Answers<std::string> names[] = {
        {"A.TXT", "A.TXT"},
        {"B.TXT", "B.TXT"},
        {"SUB", "SUB"},
        {"LONGFI~1.TEX", "long file name.text"},
    };
    const Answers<int> at_end = {-1, machine_no_more_files};
    ASSERT_EQ(find_first("A:\\*.*"), 0);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (i > 0) {
            ASSERT_EQ(find_next(), 0) << i;
        }
        EXPECT_EQ(find_name(data()), names[i].here()) << i;
        if (names[i].dos == "SUB") {
            EXPECT_EQ(find_attr(data()), attr_directory);
            EXPECT_EQ(find_size(data()), 0u);
        }
    }
    EXPECT_EQ(find_next(), at_end.here());
    EXPECT_EQ(find_next(), at_end.here());  // the end stays the end
    // A new search starts afresh.
    ASSERT_EQ(find_first("A:\\*.*"), 0);
    EXPECT_STREQ(find_name(data()), "A.TXT");
}

TEST_F(Contract, FoundEntryReadsBackThroughTheAccessors) {
    ASSERT_EQ(find_first("A:\\A.TXT"), 0);
    EXPECT_STREQ(find_name(data()), "A.TXT");
    EXPECT_EQ(find_attr(data()), attr_archive);
    EXPECT_EQ(find_time(data()), (14 << 11) | (3 << 5));      // 14:03:00
    EXPECT_EQ(find_date(data()), (13 << 9) | (9 << 5) | 30);  // 1993-09-30
    EXPECT_EQ(find_size(data()), 1234567u);
}

TEST_F(Contract, FailedSearchesGiveTheSystemsCode) {
    struct Case {
        const char* pattern;
        Answers<int> result;
    };
    const Case cases[] = {
        {"A:\\NOPE\\*.*", {-1, machine_path_not_found}},  // missing directory
        {"A:\\*.DOC", {-1, machine_file_not_found}},      // no match
        {"E:\\*.*", {-1, machine_not_ready}},             // drive without medium
        {"F:\\*.*", {-1, machine_path_not_found}},        // absent drive
        {"C:\\SYS*.*", {-1, machine_file_not_found}},     // only the label would match
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_first(c.pattern), c.result.here()) << c.pattern;
        EXPECT_NE(find_next(), 0) << "after " << c.pattern;
    }
}

TEST_F(Contract, AccessorsKeepWhatTheyWriteAndRefuseLongNames) {
    const Answers<std::string> longest = {"ABCDEFGH.IJK", std::string(255, 'n')};
    const Answers<std::size_t> record_size = {44, 284};
    EXPECT_EQ(find_record_size, record_size.here());
    clear_find_data(data());
    ASSERT_TRUE(
        set_find_entry(data(), longest.here().c_str(), attr_volume, 0x1234, 0x5678, 0x9ABCDEF0));
    EXPECT_EQ(find_name(data()), longest.here());
    EXPECT_EQ(find_attr(data()), attr_volume);
    EXPECT_EQ(find_time(data()), 0x1234);
    EXPECT_EQ(find_date(data()), 0x5678);
    EXPECT_EQ(find_size(data()), 0x9ABCDEF0u);
    // One character more does not fit the name field: the record stays.
    const std::string too_long = longest.here() + "x";
    EXPECT_FALSE(set_find_name(data(), too_long.c_str()));
    EXPECT_FALSE(set_find_entry(data(), too_long.c_str(), 0, 0, 0, 0));
    EXPECT_EQ(find_name(data()), longest.here());
    EXPECT_EQ(find_attr(data()), attr_volume);
    set_find_attr(data(), attr_hidden);
    EXPECT_EQ(find_attr(data()), attr_hidden);
    clear_find_data(data());
    for (std::size_t i = 0; i < find_record_size; ++i) ASSERT_EQ(record[i], 0) << i;
}

TEST_F(Contract, VolumeLabelInEightDotThreeForm) {
    struct Case {
        const char* pattern;
        Answers<std::string> label;
    };
    const Case cases[] = {
        {"A:\\*.*", {"DISK1", "DISK1"}},
        {"B:\\*.*", {"DISK1", "DISK1"}},  // the disk in A's device
        {"C:\\*.*", {"SYSTEM", "SYSTEM"}},
        {"D:\\*.*", {" ", ""}},  // no label
        {"E:\\*.*", {" ", ""}},  // no medium
        {"F:\\*.*", {" ", ""}},  // no drive
    };
    for (const Case& c : cases) {
        char label[13] = "garbage";
        read_volume_label(c.pattern, label);
        EXPECT_EQ(label, c.label.here()) << c.pattern;
    }
    load("drive C: c fixed label=ABCDEFGHIJK\n");
    char label[13] = {};
    read_volume_label("C:\\*.*", label);
    EXPECT_STREQ(label, "ABCDEFGH.IJK");
}

std::string every_letter_fixed() {
    std::string text;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        text += std::string("drive ") + letter + ": c fixed\n";
    }
    return text;
}

// The class lists in letter order. DOS examines every letter and leaves out
// the second letter of a device; PVX examines the drives of its drive map and
// lists both letters.
TEST_F(Contract, ClassifiesTheDrives) {
    struct Case {
        const char* title;
        std::string description;
        Answers<DriveClasses> classes;
    };
    const std::string all = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const Case cases[] = {
        // A removable and reached as B too, C fixed, D remote, E without medium.
        {"fixture machine", fixture_machine, {{"CD", "C", "AE", "D"}, {"CD", "C", "ABE", "D"}}},
        {"single floppy last used as B",
         "drive A: alias B:\ndrive B: a removable\ndrive C: c fixed\n",
         {{"C", "C", "B", ""}, {"C", "C", "AB", ""}}},
        {"network drives only",
         "drive F: d remote\ndrive K: c remote\n",
         {{"FK", "", "", "FK"}, {"FK", "", "", "FK"}}},
        {"every letter fixed", every_letter_fixed(), {{all, all, "", ""}, {all, all, "", ""}}},
    };
    for (const Case& c : cases) {
        load(c.description);
        EXPECT_EQ(classified(), c.classes.here()) << c.title;
    }
}

TEST_F(Contract, CurrentDriveIsTheFirstNamedUnlessSet) {
    char letter = 0;
    current_drive_letter(&letter);
    EXPECT_EQ(letter, 'A');
    load(std::string(fixture_machine) + "current d:\n");
    current_drive_letter(&letter);
    EXPECT_EQ(letter, 'D');
}

TEST_F(Contract, CountryComesFromTheDescription) {
    struct Case {
        const char* country;
        int format;
        char separator;
    };
    // A failing query leaves a zero record: month-day-year, no separator.
    for (const Case c : {Case{"country dmy .", 1, '.'}, Case{"country ymd none", 2, '\0'},
                         Case{"country fail", 0, '\0'}}) {
        load(std::string("drive C: c fixed\n") + c.country + "\n");
        int format = -1;
        char separator = 'x';
        load_country_info(&format, &separator);
        EXPECT_EQ(format, c.format) << c.country;
        EXPECT_EQ(separator, c.separator) << c.country;
    }
}

TEST_F(Contract, TodayAndNowComeFromTheClock) {
    std::uint16_t year = 0, month = 0, day = 0, hour = 99, minute = 99;
    get_today(&year, &month, &day);
    EXPECT_EQ(year, 1993);
    EXPECT_EQ(month, 9);
    EXPECT_EQ(day, 30);
    get_now(&hour, &minute);
    EXPECT_EQ(hour, 14);
    EXPECT_EQ(minute, 3);
}

TEST_F(Contract, ScreenRowsAreTheConsoleRowsLessOne) {
    // Without a console the standard 25 rows count.
    RunResult unknown = run_captured([] { std::printf("%d", screen_rows()); });
    EXPECT_EQ(unknown.out, "24");

    PtyChild child = start_on_pty(43, [] {
        std::printf("[%d]", screen_rows());
        return 0;
    });
    EXPECT_TRUE(read_until(child, "]"));
    finish(child);
    EXPECT_EQ(child.out, "[42]");
}

TEST_F(Contract, ExitWritesTheOutputAndPassesWhatTheStatusCanCarry) {
    struct Case {
        std::uint32_t status;
        Answers<int> exit_status;  // both saturate at the 8 bits the host carries
    };
    const Case cases[] = {
        {0, {0, 0}}, {200, {200, 200}}, {255, {255, 255}}, {256, {255, 255}}, {300, {255, 255}},
    };
    for (const Case& c : cases) {
        RunResult r = run_captured([&] {
            std::printf("out");
            exit_program(c.status);
        });
        EXPECT_EQ(r.status, c.exit_status.here()) << c.status;
        EXPECT_EQ(r.out, "out") << c.status;
    }
}

TEST_F(Contract, KeyWaitWithoutTerminalReturnsAtOnce) {
    RunResult r = run_captured([] {
        wait_key();
        std::printf("returned");
    });
    EXPECT_EQ(r.out, "returned");
}

TEST_F(Contract, KeyWaitShowsThePromptAndSwallowsTheKey) {
    PtyChild child = start_on_pty(25, [] {
        std::printf("Press a key");  // no line end: only the wait's flush shows it
        wait_key();
        std::printf("|done");
        return 0;
    });
    ASSERT_TRUE(read_until(child, "Press a key"));
    ASSERT_TRUE(wait_for_key_wait(child));
    ASSERT_EQ(write(child.master, "z", 1), 1);
    EXPECT_TRUE(read_until(child, "|done"));
    finish(child);
    EXPECT_EQ(child.out, "Press a key|done");
}

// UTF-8 only to a terminal whose locale says so; a pipe never, whatever the
// locale.
TEST_F(Contract, ConsoleShowsUtf8OnlyOnAUtf8Terminal) {
    RunResult piped = run_captured([] {
        setenv("LC_ALL", "C.UTF-8", 1);
        std::printf("%d", console_shows_utf8());
    });
    EXPECT_EQ(piped.out, "0");
    struct Case {
        const char* locale;
        const char* shown;
    };
    for (const Case c : {Case{"C.UTF-8", "[1]"}, Case{"C", "[0]"}}) {
        PtyChild child = start_on_pty(25, [&] {
            setenv("LC_ALL", c.locale, 1);
            std::printf("[%d]", console_shows_utf8());
            return 0;
        });
        EXPECT_TRUE(read_until(child, "]"));
        finish(child);
        EXPECT_EQ(child.out, c.shown) << c.locale;
    }
}

}  // namespace
