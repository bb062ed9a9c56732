// nolf's platform operations through the emulated DOS kernel, on a small
// described machine.
#include <gtest/gtest.h>
#include <sys/wait.h>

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
#include "tests/pty_child.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace {

using DosMachine = PlatformMachine<NameForm::short_names, 44>;

TEST_F(DosMachine, FindListsTheDirectoryInOrderAndEnds) {
    ASSERT_EQ(find_first("A:\\*.*"), 0);
    EXPECT_STREQ(find_name(data()), "A.TXT");
    ASSERT_EQ(find_next(), 0);
    EXPECT_STREQ(find_name(data()), "B.TXT");
    ASSERT_EQ(find_next(), 0);
    EXPECT_STREQ(find_name(data()), "SUB");
    EXPECT_EQ(find_attr(data()), attr_directory);
    EXPECT_EQ(find_size(data()), 0u);
    ASSERT_EQ(find_next(), 0);
    EXPECT_STREQ(find_name(data()), "LONGFI~1.TEX");
    EXPECT_NE(find_next(), 0);
    EXPECT_NE(find_next(), 0);
    // A new search starts afresh.
    ASSERT_EQ(find_first("A:\\*.*"), 0);
    EXPECT_STREQ(find_name(data()), "A.TXT");
}

TEST_F(DosMachine, EntryLandsAtTheTransferRecordsOffsets) {
    ASSERT_EQ(find_first("A:\\A.TXT"), 0);
    EXPECT_EQ(record[21], attr_archive);
    EXPECT_EQ(word_at(22), (14 << 11) | (3 << 5));      // 14:03:00
    EXPECT_EQ(word_at(24), (13 << 9) | (9 << 5) | 30);  // 1993-09-30
    EXPECT_EQ(word_at(26) | std::uint32_t{word_at(28)} << 16, 1234567u);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 30), "A.TXT");
    EXPECT_EQ(find_attr(data()), attr_archive);
    EXPECT_EQ(find_time(data()), word_at(22));
    EXPECT_EQ(find_date(data()), word_at(24));
    EXPECT_EQ(find_size(data()), 1234567u);
}

TEST_F(DosMachine, AccessorsWriteTheSameOffsets) {
    clear_find_data(data());
    ASSERT_TRUE(set_find_entry(data(), "ABCDEFGH.IJK", attr_volume, 0x1234, 0x5678, 0x9ABCDEF0));
    EXPECT_EQ(record[21], attr_volume);
    EXPECT_EQ(word_at(22), 0x1234);
    EXPECT_EQ(word_at(24), 0x5678);
    EXPECT_EQ(word_at(26), 0xDEF0);
    EXPECT_EQ(word_at(28), 0x9ABC);
    EXPECT_STREQ(find_name(data()), "ABCDEFGH.IJK");
    // Thirteen characters do not fit the name field: the record stays.
    EXPECT_FALSE(set_find_name(data(), "ABCDEFGHI.JKL"));
    EXPECT_FALSE(set_find_entry(data(), "ABCDEFGHI.JKL", 0, 0, 0, 0));
    EXPECT_STREQ(find_name(data()), "ABCDEFGH.IJK");
    EXPECT_EQ(record[21], attr_volume);
    set_find_attr(data(), attr_hidden);
    EXPECT_EQ(record[21], attr_hidden);
    clear_find_data(data());
    for (unsigned char byte : record) ASSERT_EQ(byte, 0);
    EXPECT_EQ(find_record_size, 44u);
}

TEST_F(DosMachine, FailedSearchesGiveNonzero) {
    EXPECT_NE(find_first("A:\\NOPE\\*.*"), 0);  // missing directory
    EXPECT_NE(find_first("A:\\*.DOC"), 0);      // no match
    EXPECT_NE(find_first("E:\\*.*"), 0);        // drive without medium
    EXPECT_NE(find_first("F:\\*.*"), 0);        // absent drive
    EXPECT_NE(find_first("C:\\SYS*.*"), 0);     // only the label would match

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

TEST_F(DosMachine, CurrentDriveIsTheFirstNamedUnlessSet) {
    char letter = 0;
    current_drive_letter(&letter);
    EXPECT_EQ(letter, 'A');
    load(std::string(fixture_machine) + "current d:\n");
    current_drive_letter(&letter);
    EXPECT_EQ(letter, 'D');
}

TEST_F(DosMachine, CountryComesFromTheDescription) {
    int format = -1;
    char separator = 'x';
    load_country_info(&format, &separator);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(separator, '.');

    load("drive C: c fixed\ncountry ymd none\n");
    load_country_info(&format, &separator);
    EXPECT_EQ(format, 2);
    EXPECT_EQ(separator, '\0');

    // A failing query leaves the zero block: month-day-year, no separator.
    load("drive C: c fixed\ncountry fail\n");
    load_country_info(&format, &separator);
    EXPECT_EQ(format, 0);
    EXPECT_EQ(separator, '\0');
    unsigned char block[34] = {};
    DosRegisters r{0x3800, 0, 0, 0, false, block};
    int21(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 2);
}

TEST_F(DosMachine, TodayAndNowComeFromTheClock) {
    std::uint16_t year = 0, month = 0, day = 0, hour = 99, minute = 99;
    get_today(&year, &month, &day);
    EXPECT_EQ(year, 1993);
    EXPECT_EQ(month, 9);
    EXPECT_EQ(day, 30);
    get_now(&hour, &minute);
    EXPECT_EQ(hour, 14);
    EXPECT_EQ(minute, 3);

    DosRegisters r{0x2A00, 0, 0, 0, false, nullptr};
    int21(r);
    EXPECT_EQ(r.ax & 0xFF, 4);  // Thursday
    r = {0x2C00, 0, 0, 0, false, nullptr};
    int21(r);
    EXPECT_EQ(r.dx, 0);  // 0 seconds, 0 hundredths
}

TEST_F(DosMachine, ScreenRowsCountFromTheBiosByte) {
    RunResult unknown =
        run_captured([] { std::printf("%d %d", bios_data_byte(0x84), screen_rows()); });
    EXPECT_EQ(unknown.out, "0 24");

    PtyChild child = start_on_pty(43, [] {
        std::printf("[%d %d]", bios_data_byte(0x84), screen_rows());
        return 0;
    });
    EXPECT_TRUE(read_until(child, "]"));
    finish(child);
    EXPECT_EQ(child.out, "[42 42]");
}

TEST_F(DosMachine, ExitPassesTheLowEightBitsAfterTheOutput) {
    struct Case {
        std::uint32_t status;
        int expected;
    };
    for (const Case c : {Case{300, 44}, Case{200, 200}, Case{256, 0}, Case{0, 0}}) {
        RunResult r = run_captured([&] {
            std::printf("out");
            exit_program(c.status);
        });
        EXPECT_EQ(r.status, c.expected) << c.status;
        EXPECT_EQ(r.out, "out");
    }
}

TEST_F(DosMachine, KeyWaitWithoutTerminalReturnsAtOnce) {
    RunResult r = run_captured([] {
        wait_key();
        DosRegisters k{0x0800, 0, 0, 0, false, nullptr};
        int21(k);
        std::printf("AL=%d", k.ax & 0xFF);
    });
    EXPECT_EQ(r.out, "AL=0");
}

TEST_F(DosMachine, KeyWaitShowsThePromptAndSwallowsTheKey) {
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
    for (const IoctlCase& c : cases) {
        for (std::uint16_t function : {0x4408, 0x4409, 0x440E}) {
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
