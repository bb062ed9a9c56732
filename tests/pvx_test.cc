// What only nolf2c's platform layer shows: the file-find record's layout and
// the system calls of the emulated PVX kernel, on a small described machine.
// The contract both systems keep is in platform_contract_test.cc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "platform/pvx/pvx_kernel.h"
#include "platform/record_bytes.h"
#include "tests/platform_machine.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace {

int popups = 0;

}  // namespace

// The pop-ups the system would have shown, counted.
void pvx_hard_error_popup() {
    ++popups;
}

namespace {

using PvxMachine = PlatformMachine<NameForm::long_names, 284>;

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
    EXPECT_EQ(record[22], 255);
    EXPECT_EQ(reinterpret_cast<const char*>(record + 23), longest);
    // A shorter name clears the rest of the name area.
    ASSERT_TRUE(set_find_name(data(), "short"));
    EXPECT_EQ(record[22], 5);
    EXPECT_STREQ(find_name(data()), "short");
    for (std::size_t i = 23 + 5; i < sizeof record; ++i) ASSERT_EQ(record[i], 0) << i;
}

TEST_F(PvxMachine, CurrentDiskAndDriveMap) {
    std::uint32_t disk = 0, map = 0;
    auto query = reinterpret_cast<PvxQueryCurrentDisk>(pvx_entry(pvx_ordinal_query_current_disk));
    ASSERT_EQ(query(&disk, &map), 0u);
    EXPECT_EQ(disk, 1u);
    EXPECT_EQ(map, 0x1Fu);
}

TEST_F(PvxMachine, FailingCountryQueryReturnsNothing) {
    load("drive C: c fixed\ncountry fail\n");
    auto query = reinterpret_cast<PvxQueryCountryInfo>(pvx_entry(pvx_ordinal_query_country_info));
    unsigned char buffer[38] = {};
    const PvxCountryCode current = {0, 850};
    std::uint32_t returned = 99;
    EXPECT_NE(query(sizeof buffer, &current, buffer, &returned), 0u);
    EXPECT_EQ(returned, 0u);
}

TEST_F(PvxMachine, DateTimeRecordGivesTheWeekday) {
    unsigned char moment[11] = {};
    reinterpret_cast<PvxGetDateTime>(pvx_entry(pvx_ordinal_get_date_time))(moment);
    EXPECT_EQ(moment[10], 4);  // Thursday
}

// The current code page comes first, as many pages as the buffer holds;
// output that is not a terminal is code page 437 even in a UTF-8 locale.
TEST_F(PvxMachine, CodePageQuery) {
    RunResult r = run_captured([] {
        setenv("LC_ALL", "C.UTF-8", 1);
        auto query = reinterpret_cast<PvxQueryCodePage>(pvx_entry(pvx_ordinal_query_code_page));
        std::uint32_t pages[3] = {1, 1, 1};
        std::uint32_t returned = 99;
        const std::uint32_t short_buffer = query(3, pages, &returned);
        std::printf("%u %u %u|", short_buffer, returned, pages[0]);
        const std::uint32_t whole = query(sizeof pages, pages, &returned);
        std::printf("%u %u %u %u %u|", whole, returned, pages[0], pages[1], pages[2]);
        std::printf("%u", query(4, nullptr, &returned));
    });
    EXPECT_EQ(r.out, "111 0 1|0 8 437 437 1|87");
}

TEST_F(PvxMachine, CallTableKnowsEachOrdinalOnce) {
    for (std::uint16_t ordinal = pvx_ordinal_find_first; ordinal <= pvx_ordinal_last; ++ordinal) {
        EXPECT_NE(pvx_entry(ordinal), nullptr) << ordinal;
        for (std::uint16_t other = pvx_ordinal_find_first; other < ordinal; ++other) {
            EXPECT_NE(pvx_entry(ordinal), pvx_entry(other)) << ordinal;
        }
    }
    EXPECT_EQ(pvx_entry(0), nullptr);
    EXPECT_EQ(pvx_entry(pvx_ordinal_last + 1), nullptr);
    EXPECT_EQ(pvx_entry(999), nullptr);

    // The process has one search handle.
    auto first = reinterpret_cast<PvxFindFirst>(pvx_entry(pvx_ordinal_find_first));
    std::uint16_t handle = 2;
    std::uint32_t count = 1;
    EXPECT_EQ(first("A:\\*.*", &handle, 0x17, record, 284, &count, 0), pvx_error_invalid_handle);
    handle = 1;
    EXPECT_EQ(first("A:\\*.*", &handle, 0x17, record, 20, &count, 0), pvx_error_buffer_overflow);
}

template <typename Call>
Call call(PvxOrdinal ordinal) {
    return reinterpret_cast<Call>(pvx_entry(ordinal));
}

struct DriveAnswers {
    char letter;
    std::uint32_t attach_code;  // with the program's 14-byte buffer
    std::uint16_t attach_type;  // 0: the buffer stays cleared
    std::uint32_t open_code;
    int medium;  // the removable-medium data byte; -1 when the open fails
};

// The attachment, open and removable-medium answers for each drive kind.
// The 14-byte buffer is one byte short of the whole attachment record.
TEST_F(PvxMachine, DriveQueriesAnswerForEachDriveKind) {
    const DriveAnswers cases[] = {
        {'A', pvx_error_buffer_overflow, pvx_attach_local, 0, 0},  // removable
        {'B', pvx_error_buffer_overflow, pvx_attach_local, 0, 0},  // A's second letter
        {'C', pvx_error_buffer_overflow, pvx_attach_local, 0, 1},  // fixed
        {'D', pvx_error_buffer_overflow, pvx_attach_remote, pvx_error_not_supported, -1},
        {'E', machine_not_ready, 0, machine_not_ready, -1},  // no medium
        {'F', machine_invalid_drive, 0, machine_invalid_drive, -1},
    };
    auto attach = call<PvxQueryFsAttach>(pvx_ordinal_query_fs_attach);
    auto open = call<PvxOpen>(pvx_ordinal_open);
    auto ioctl = call<PvxDeviceIoctl>(pvx_ordinal_device_ioctl);
    auto close = call<PvxClose>(pvx_ordinal_close);
    for (const DriveAnswers& c : cases) {
        const char device[3] = {c.letter, ':', '\0'};
        unsigned char buffer[14] = {};
        std::uint32_t length = sizeof buffer;
        EXPECT_EQ(attach(device, 0, 1, buffer, &length, 0), c.attach_code) << c.letter;
        EXPECT_EQ(get16(buffer), c.attach_type) << c.letter;

        std::uint32_t handle = 0, action = 0;
        EXPECT_EQ(open(device, &handle, &action, 0, 0, 0x0001, 0x8040, 0), c.open_code) << c.letter;
        if (c.medium < 0) continue;
        unsigned char data = 0xEE;
        const unsigned char parameter = 0;
        EXPECT_EQ(ioctl(handle, 8, 0x20, &parameter, 1, &data, 1), 0u) << c.letter;
        EXPECT_EQ(data, c.medium) << c.letter;
        EXPECT_EQ(close(handle), 0u) << c.letter;
        EXPECT_EQ(close(handle), pvx_error_invalid_handle) << c.letter;
        EXPECT_EQ(ioctl(handle, 8, 0x20, &parameter, 1, &data, 1), pvx_error_invalid_handle);
    }

    // A buffer that holds the whole record gets the names too.
    unsigned char whole[32] = {};
    std::uint32_t length = sizeof whole;
    ASSERT_EQ(attach("d:", 0, 1, whole, &length, 0), 0u);
    EXPECT_EQ(length, 15u);
    EXPECT_STREQ(reinterpret_cast<const char*>(whole + 8), "D:");
    EXPECT_STREQ(reinterpret_cast<const char*>(whole + 11), "NET");

    // The model opens drives only, and only to read them.
    std::uint32_t handle = 0, action = 0;
    EXPECT_EQ(open("C:\\X", &handle, &action, 0, 0, 1, 0x8040, 0), machine_path_not_found);
    EXPECT_EQ(open("C:", &handle, &action, 0, 0, 1, 0x0040, 0), pvx_error_invalid_parameter);
    EXPECT_EQ(open("C:", &handle, &action, 0, 0, 1, 0x8042, 0), machine_access_denied);
}

// The classification opens and closes each drive with the pop-ups off, and
// turns them on again: a later label read of the empty drive would ask.
TEST_F(PvxMachine, ClassifyingLeavesNoHandleOpenAndNoPopUp) {
    const int before = popups;
    const DriveClasses expected = classified();
    for (int i = 0; i < 40; ++i) ASSERT_EQ(classified(), expected) << i;
    EXPECT_EQ(popups, before);
    char label[13];
    read_volume_label("E:\\*.*", label);
    EXPECT_STREQ(label, "");
    EXPECT_EQ(popups, before + 1);
}

}  // namespace
