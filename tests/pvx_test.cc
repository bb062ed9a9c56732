// What only nolf2c's platform layer shows: the file-find record's layout and
// the system calls of the emulated PVX kernel, on a small described machine.
// The contract both systems keep is in platform_contract_test.cc.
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
#include "tests/support/fixture.h"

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

}  // namespace
