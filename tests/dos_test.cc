// What only nolf's platform layer shows: the transfer area's layout and the
// int 21h services of the emulated DOS kernel, on a small described machine.
// The contract both systems keep is in platform_contract_test.cc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos/dos_kernel.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_state.h"
#include "platform/platform.h"
#include "tests/platform_machine.h"
#include "tests/support/fixture.h"
#include "tests/support/pty.h"
#include "tests/support/run_program.h"

namespace {

using DosMachine = PlatformMachine<NameForm::short_names, 44>;

TEST_F(DosMachine, EntryLandsAtTheTransferRecordsOffsets) {
    ASSERT_EQ(find_first("A:\\A.TXT"), 0);
    EXPECT_EQ(record[21], attr_archive);
    EXPECT_EQ(word_at(22), (14 << 11) | (3 << 5));      // 14:03:00
    EXPECT_EQ(word_at(24), (13 << 9) | (9 << 5) | 30);  // 1993-09-30
    EXPECT_EQ(word_at(26) | std::uint32_t{word_at(28)} << 16, 1234567u);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 30), "A.TXT");
}

TEST_F(DosMachine, AccessorsWriteTheSameOffsets) {
    clear_find_data(data());
    ASSERT_TRUE(set_find_entry(data(), "ABCDEFGH.IJK", attr_volume, 0x1234, 0x5678, 0x9ABCDEF0));
    EXPECT_EQ(record[21], attr_volume);
    EXPECT_EQ(word_at(22), 0x1234);
    EXPECT_EQ(word_at(24), 0x5678);
    EXPECT_EQ(word_at(26), 0xDEF0);
    EXPECT_EQ(word_at(28), 0x9ABC);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 30), "ABCDEFGH.IJK");
    set_find_attr(data(), attr_hidden);
    EXPECT_EQ(record[21], attr_hidden);
}

TEST_F(DosMachine, FailedSearchSetsCarryWithTheCode) {
    DosRegisters r{0x4E00, 0, 0x0037, 0, false, const_cast<char*>("E:\\*.*")};
    int21(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, machine_not_ready);
}

TEST_F(DosMachine, LabelAloneIsFoundWithTheLabelAttribute) {
    DosRegisters r{0x4E00, 0, 0x0008, 0, false, const_cast<char*>("C:\\*.*")};
    int21(r);
    ASSERT_FALSE(r.carry);
    EXPECT_STREQ(find_name(data()), "SYSTEM");
    EXPECT_EQ(find_attr(data()), attr_volume);
}

TEST_F(DosMachine, FindNextContinuesOnlyTheSearchTheRecordHolds) {
    ASSERT_EQ(find_first("A:\\*.*"), 0);
    clear_find_data(data());  // the search state of the record is gone
    DosRegisters r{0x4F00, 0, 0, 0, false, nullptr};
    int21(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, machine_no_more_files);
}

TEST_F(DosMachine, FailingCountryQuerySetsCarry) {
    load("drive C: c fixed\ncountry fail\n");
    unsigned char block[34] = {};
    DosRegisters r{0x3800, 0, 0, 0, false, block};
    int21(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 2);
}

TEST_F(DosMachine, ClockServicesGiveWeekdayAndSeconds) {
    DosRegisters r{0x2A00, 0, 0, 0, false, nullptr};
    int21(r);
    EXPECT_EQ(r.ax & 0xFF, 4);  // Thursday
    r = {0x2C00, 0, 0, 0, false, nullptr};
    int21(r);
    EXPECT_EQ(r.dx, 0);  // 0 seconds, 0 hundredths
}

TEST_F(DosMachine, BiosKeepsTheRowsLessOne) {
    RunResult unknown = run_captured([] { std::printf("%d", bios_data_byte(0x84)); });
    EXPECT_EQ(unknown.out, "0");

    PtyChild child = start_on_pty(43, [] {
        std::printf("[%d %d]", bios_data_byte(0x84), bios_data_byte(0x85));
        return 0;
    });
    EXPECT_TRUE(read_until(child, "]"));
    finish(child);
    EXPECT_EQ(child.out, "[42 0]");
}

TEST_F(DosMachine, KeyServiceWithoutTerminalAnswersZero) {
    RunResult r = run_captured([] {
        DosRegisters k{0x0800, 0, 0, 0, false, nullptr};
        int21(k);
        std::printf("AL=%d", k.ax & 0xFF);
    });
    EXPECT_EQ(r.out, "AL=0");
}

struct IoctlCase {
    int bl;
    bool exists;
    std::uint16_t removable;  // 4408h: AX
    bool remote;              // 4409h: DX bit 12
    std::uint8_t in_use;      // 440Eh: AL
};

TEST_F(DosMachine, IoctlAnswersForEachDriveKind) {
    const IoctlCase cases[] = {
        {1, true, 0, false, 1},   // A: removable, reached also as B
        {2, true, 0, false, 1},   // B: the second letter of A's device
        {3, true, 1, false, 0},   // C: fixed
        {4, true, 1, true, 0},    // D: remote
        {5, true, 0, false, 0},   // E: removable without medium
        {6, false, 0, false, 0},  // F: absent
        {0, true, 0, false, 1},   // the current drive, A
        {27, false, 0, false, 0},
    };
    const std::uint16_t functions[] = {0x4408, 0x4409, 0x440E};
    for (const IoctlCase& c : cases) {
        for (const std::uint16_t function : functions) {
            DosRegisters r{function, static_cast<std::uint16_t>(c.bl), 0, 0xFFFF, false, nullptr};
            int21(r);
            if (!c.exists) {
                EXPECT_TRUE(r.carry) << c.bl << " " << function;
                EXPECT_EQ(r.ax, 0x0F) << c.bl << " " << function;
                continue;
            }
            EXPECT_FALSE(r.carry) << c.bl << " " << function;
            if (function == 0x4408) {
                EXPECT_EQ(r.ax, c.removable) << c.bl;
            } else if (function == 0x4409) {
                EXPECT_EQ((r.dx & 0x1000) != 0, c.remote) << c.bl;
            } else {
                EXPECT_EQ(r.ax & 0xFF, c.in_use) << c.bl;
            }
        }
    }
}

}  // namespace
