// What only nolf's platform layer shows: the transfer area's layout and the
// int 21h services of the emulated DOS kernel, on a small described machine.
// The contract both systems keep is in platform_contract_test.cc.
#include "platform/dos/dos.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos/dos_kernel.h"
#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"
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

// The global code page: 437 for output that is not a terminal, even in a
// UTF-8 locale; only the query (AL 01h) is served.
TEST_F(DosMachine, CodePageQuery) {
    RunResult r = run_captured([] {
        setenv("LC_ALL", "C.UTF-8", 1);
        DosRegisters query{0x6601, 0, 0, 0, true, nullptr};
        int21(query);
        DosRegisters set{0x6602, 0, 0, 0, false, nullptr};
        int21(set);
        std::printf("%d %d %d|%d %d", query.carry, query.bx, query.dx, set.carry, set.ax);
    });
    EXPECT_EQ(r.out, "0 437 437|1 1");
}

struct IoctlCase {
    int bl;
    std::uint16_t removable;  // 4408h: AX, carry clear; 0 when the call fails
    std::uint16_t error;      // 4408h: AX when the call fails with carry
    bool remote;              // 4409h: DX bit 12
    std::uint8_t in_use;      // 440Eh: AL
};

// Absent drives fail every query with 0Fh; a network drive answers the
// removable query with "invalid function", as the redirector does.
TEST_F(DosMachine, IoctlAnswersForEachDriveKind) {
    const IoctlCase cases[] = {
        {1, 0, 0, false, 1},     // A: removable, reached also as B
        {2, 0, 0, false, 1},     // B: the second letter of A's device
        {3, 1, 0, false, 0},     // C: fixed
        {4, 0, 1, true, 0},      // D: remote
        {5, 0, 0, false, 0},     // E: removable without medium
        {6, 0, 0x0F, false, 0},  // F: absent
        {0, 0, 0, false, 1},     // the current drive, A
        {27, 0, 0x0F, false, 0},
    };
    for (const IoctlCase& c : cases) {
        const bool absent = c.error == 0x0F;
        for (const std::uint16_t function :
             {std::uint16_t{0x4408}, std::uint16_t{0x4409}, std::uint16_t{0x440E}}) {
            DosRegisters r{function, static_cast<std::uint16_t>(c.bl), 0, 0xFFFF, false, nullptr};
            int21(r);
            const bool fails = absent || (function == 0x4408 && c.error != 0);
            EXPECT_EQ(r.carry, fails) << c.bl << " " << function;
            if (fails) {
                EXPECT_EQ(r.ax, c.error) << c.bl << " " << function;
                EXPECT_EQ(r.dx, 0xFFFF) << c.bl << " " << function;  // no answer in DX
            } else if (function == 0x4408) {
                EXPECT_EQ(r.ax, c.removable) << c.bl;
            } else if (function == 0x4409) {
                EXPECT_EQ((r.dx & 0x1000) != 0, c.remote) << c.bl;
            } else {
                EXPECT_EQ(r.ax & 0xFF, c.in_use) << c.bl;
            }
        }
    }
}

// The removable test's answers: the second letter of a device answers 100 +
// the letter in use, a network drive's "invalid function" reads as fixed.
TEST_F(DosMachine, DriveTestsOfEachKind) {
    const std::uint16_t removable[] = {0, 101, 1, 1, 0, 0x0F};
    const std::uint16_t remote[] = {0, 0, 0, 0x1000, 0, 0};
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(drive_is_removable(n), removable[n - 1]) << n;
        EXPECT_EQ(drive_is_remote(n), remote[n - 1]) << n;
    }
    // The same device last used as B: now A is the second letter.
    load("drive A: alias B:\ndrive B: a removable\ndrive C: c fixed\n");
    EXPECT_EQ(drive_is_removable(1), 102);
    EXPECT_EQ(drive_is_removable(2), 0);
}

}  // namespace
