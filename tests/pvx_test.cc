// nolf2c's platform operations through the emulated PVX kernel, on a small
// described machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/machine_state.h"
#include "platform/platform.h"
#include "platform/pvx/pvx_kernel.h"
#include "tests/platform_machine.h"
#include "tests/pty_child.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace {

using PvxMachine = PlatformMachine<NameForm::long_names, 284>;

TEST_F(PvxMachine, FindListsTheDirectoryInOrderAndEnds) {
    ASSERT_EQ(find_first("A:\\*.*"), 0);
    EXPECT_STREQ(find_name(data()), "A.TXT");
    ASSERT_EQ(find_next(), 0);
    EXPECT_STREQ(find_name(data()), "B.TXT");
    ASSERT_EQ(find_next(), 0);
    EXPECT_STREQ(find_name(data()), "SUB");
    EXPECT_EQ(find_attr(data()), attr_directory);
    ASSERT_EQ(find_next(), 0);
    EXPECT_STREQ(find_name(data()), "long file name.text");
    EXPECT_EQ(find_next(), machine_no_more_files);
    EXPECT_EQ(find_next(), machine_no_more_files);
    ASSERT_EQ(find_first("A:\\*.*"), 0);
    EXPECT_STREQ(find_name(data()), "A.TXT");
}

TEST_F(PvxMachine, EntryLandsAtTheFileFindRecordsOffsets) {
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(find_first("A:\\A.TXT"), 0);
    EXPECT_EQ(word_at(0), 0);  // creation and last-access fields are not kept
    EXPECT_EQ(word_at(4), 0);
    EXPECT_EQ(word_at(8), (13 << 9) | (9 << 5) | 30);  // 1993-09-30
    EXPECT_EQ(word_at(10), (14 << 11) | (3 << 5));     // 14:03:00
    EXPECT_EQ(word_at(12) | std::uint32_t{word_at(14)} << 16, 1234567u);
    EXPECT_EQ(word_at(20), attr_archive);
    EXPECT_EQ(record[22], 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 23), "A.TXT");
    EXPECT_EQ(find_attr(data()), attr_archive);
    EXPECT_EQ(find_date(data()), word_at(8));
    EXPECT_EQ(find_time(data()), word_at(10));
    EXPECT_EQ(find_size(data()), 1234567u);
}

TEST_F(PvxMachine, AccessorsWriteTheSameOffsets) {
    std::memset(record, 0xEE, sizeof record);
    set_find_attr(data(), attr_hidden);
    EXPECT_EQ(word_at(20), attr_hidden);  // the whole word
    const std::string longest(255, 'n');
    ASSERT_TRUE(set_find_entry(data(), longest.c_str(), attr_volume, 0x1234, 0x5678, 0x9ABCDEF0));
    EXPECT_EQ(word_at(20), attr_volume);
    EXPECT_EQ(word_at(10), 0x1234);
    EXPECT_EQ(word_at(8), 0x5678);
    EXPECT_EQ(word_at(12), 0xDEF0);
    EXPECT_EQ(word_at(14), 0x9ABC);
    EXPECT_EQ(find_name(data()), longest);
    EXPECT_FALSE(set_find_name(data(), std::string(256, 'x').c_str()));
    EXPECT_EQ(find_name(data()), longest);
    // A shorter name clears the rest of the name area.
    ASSERT_TRUE(set_find_name(data(), "short"));
    EXPECT_STREQ(find_name(data()), "short");
    for (std::size_t i = 23 + 5; i < sizeof record; ++i) ASSERT_EQ(record[i], 0) << i;
    clear_find_data(data());
    for (unsigned char byte : record) ASSERT_EQ(byte, 0);
    EXPECT_EQ(find_record_size, 284u);
}

TEST_F(PvxMachine, FailedSearchesGiveTheReturnCode) {
    EXPECT_EQ(find_first("A:\\NOPE\\*.*"), machine_path_not_found);
    EXPECT_EQ(find_first("A:\\*.DOC"), machine_file_not_found);
    EXPECT_EQ(find_first("E:\\*.*"), machine_not_ready);
    EXPECT_NE(find_first("F:\\*.*"), 0);
    EXPECT_NE(find_first("C:\\SYS*.*"), 0);  // only the label would match
    EXPECT_EQ(find_next(), machine_no_more_files);
}

TEST_F(PvxMachine, CurrentDriveAndDriveMap) {
    char letter = 0;
    current_drive_letter(&letter);
    EXPECT_EQ(letter, 'A');
    std::uint32_t disk = 0, map = 0;
    auto query = reinterpret_cast<PvxQueryCurrentDisk>(pvx_entry(pvx_ordinal_query_current_disk));
    ASSERT_EQ(query(&disk, &map), 0u);
    EXPECT_EQ(disk, 1u);
    EXPECT_EQ(map, 0x1Fu);
    load(std::string(fixture_machine) + "current C:\n");
    current_drive_letter(&letter);
    EXPECT_EQ(letter, 'C');
}

TEST_F(PvxMachine, CountryComesFromTheDescription) {
    int format = -1;
    char separator = 'x';
    load_country_info(&format, &separator);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(separator, '.');

    load("drive C: c fixed\ncountry fail\n");
    load_country_info(&format, &separator);
    EXPECT_EQ(format, 0);
    EXPECT_EQ(separator, '\0');
    auto query = reinterpret_cast<PvxQueryCountryInfo>(pvx_entry(pvx_ordinal_query_country_info));
    unsigned char buffer[38] = {};
    const PvxCountryCode current = {0, 850};
    std::uint32_t returned = 99;
    EXPECT_NE(query(sizeof buffer, &current, buffer, &returned), 0u);
    EXPECT_EQ(returned, 0u);
}

TEST_F(PvxMachine, TodayAndNowComeFromTheClock) {
    std::uint16_t year = 0, month = 0, day = 0, hour = 99, minute = 99;
    get_today(&year, &month, &day);
    EXPECT_EQ(year, 1993);
    EXPECT_EQ(month, 9);
    EXPECT_EQ(day, 30);
    get_now(&hour, &minute);
    EXPECT_EQ(hour, 14);
    EXPECT_EQ(minute, 3);
    unsigned char moment[11] = {};
    reinterpret_cast<PvxGetDateTime>(pvx_entry(pvx_ordinal_get_date_time))(moment);
    EXPECT_EQ(moment[10], 4);  // Thursday
}

TEST_F(PvxMachine, ScreenRowsComeFromTheVideoMode) {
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

TEST_F(PvxMachine, ExitCarriesTheCountUpTo255) {
    struct Case {
        std::uint32_t status;
        int expected;
    };
    for (const Case c : {Case{300, 255}, Case{200, 200}, Case{256, 255}, Case{0, 0}}) {
        RunResult r = run_captured([&] {
            std::printf("out");
            exit_program(c.status);
        });
        EXPECT_EQ(r.status, c.expected) << c.status;
        EXPECT_EQ(r.out, "out");
    }
}

TEST_F(PvxMachine, KeyWaitWithoutTerminalReturnsAtOnce) {
    RunResult r = run_captured([] {
        wait_key();
        std::printf("returned");
    });
    EXPECT_EQ(r.out, "returned");
}

TEST_F(PvxMachine, KeyWaitShowsThePromptAndSwallowsTheKey) {
    PtyChild child = start_on_pty(25, [] {
        std::printf("Press a key");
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

TEST_F(PvxMachine, CallTableKnowsEachOrdinalOnce) {
    for (std::uint16_t ordinal = pvx_ordinal_find_first; ordinal <= pvx_ordinal_exit; ++ordinal) {
        EXPECT_NE(pvx_entry(ordinal), nullptr) << ordinal;
        for (std::uint16_t other = pvx_ordinal_find_first; other < ordinal; ++other) {
            EXPECT_NE(pvx_entry(ordinal), pvx_entry(other)) << ordinal;
        }
    }
    EXPECT_EQ(pvx_entry(0), nullptr);
    EXPECT_EQ(pvx_entry(999), nullptr);

    // The process has one search handle.
    auto first = reinterpret_cast<PvxFindFirst>(pvx_entry(pvx_ordinal_find_first));
    std::uint16_t handle = 2;
    std::uint32_t count = 1;
    EXPECT_EQ(first("A:\\*.*", &handle, 0x17, record, 284, &count, 0), pvx_error_invalid_handle);
    handle = 1;
    EXPECT_EQ(first("A:\\*.*", &handle, 0x17, record, 20, &count, 0), pvx_error_buffer_overflow);
}

}  // namespace
