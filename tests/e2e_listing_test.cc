// The listing formats: the D header and lines, Q, C and V, dates in every
// order, sizes beyond 2 GiB, and paging on a console.
#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

// The D listing: header before the first line, the name split at its last
// dot, the mode letters, a 9-character date from 2000 on widening its
// column, the directory path, a directory sized by its entries.
TEST(Listing, DefaultFormatWithHeader) {
    TestMachine machine({
        {"S/PROG.PAS", 1234, "1993-09-30 14:03:08"},
        {"S/README", 5, "1999-12-31 23:59:58", "ro"},
        {"S/SYS.BIN", 0, "2000-01-01 00:00:00", "dosattrib=0x27"},
        {"S/DIR/X.Y", 7},
    });
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"C:\\S\\"});
        EXPECT_SAME_TEXT(r.out,
                         header_lines(*program) +
                             "PROG    .PAS     1234  A       09-30-93  14:03:08  C:\\S\\\n"
                             "README  .           5  A    R  12-31-99  23:59:58  C:\\S\\\n"
                             "SYS     .BIN        0  A  SHR  01-01-100  00:00:00  C:\\S\\\n"
                             "X       .Y          7  A       09-30-93  14:03:00  C:\\S\\DIR\n"
                             "DIR     .           7   D      09-30-93  14:03:00  C:\\S\\\n"
                             "    1246 bytes in    5 matched files.")
            << program->name;
        EXPECT_EQ(r.status, 5);
    }
}

// Long names print whole in nolf2c and shift the later columns; nolf shows
// the same file by its 8.3 name.
TEST(Listing, LongNameShiftsColumns) {
    TestMachine machine({{"S/Quarterly.report", 3}});
    EXPECT_SAME_TEXT(machine.run(nolf2c, {"C:\\S\\"}).out,
                     header_lines(nolf2c) +
                         "Quarterly.report        3  A       09-30-93  14:03:00  C:\\S\\\n"
                         "       3 bytes in    1 matched files.");
    EXPECT_SAME_TEXT(machine.run(nolf, {"C:\\S\\"}).out,
                     header_lines(nolf) +
                         "QUARTE~1.REP        3  A       09-30-93  14:03:00  C:\\S\\\n"
                         "       3 bytes in    1 matched files.");
}

struct DateCase {
    const char* country;
    std::vector<std::string> options;
    const char* line;
};

// The country's order and separator, /F overriding the order, and a missing
// separator (or a failing country query) shown as '-'.
const DateCase date_cases[] = {
    {"country mdy -", {}, "      1  A       09-30-93  14:03:00  C:\\F.TXT\n"},
    {"country dmy .", {}, "      1  A       30.09.93  14:03:00  C:\\F.TXT\n"},
    {"country ymd /", {}, "      1  A       93/09/30  14:03:00  C:\\F.TXT\n"},
    {"country mdy none", {}, "      1  A       09-30-93  14:03:00  C:\\F.TXT\n"},
    {"country fail", {}, "      1  A       09-30-93  14:03:00  C:\\F.TXT\n"},
    {"country dmy .", {"/F3"}, "      1  A       93.09.30  14:03:00  C:\\F.TXT\n"},
    {"country ymd none", {"/F1"}, "      1  A       09-30-93  14:03:00  C:\\F.TXT\n"},
    {"country mdy -", {"/F2"}, "      1  A       30-09-93  14:03:00  C:\\F.TXT\n"},
};

class DateOrder : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateOrder, DateFollowsCountryAndOption) {
    const DateCase& c = GetParam();
    TestMachine machine({{"F.TXT", 1}}, std::string(c.country) + "\nclock 1993-09-30 14:03:00\n");
    std::vector<std::string> args = {"C:\\", "/C"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const Program* program : both_programs) {
        EXPECT_SAME_TEXT(machine.run(*program, args).out,
                         std::string(c.line) + "       1 bytes in    1 matched files.")
            << program->name << " " << c.country;
    }
}

// A case is named, and printed, by its country line and options.
std::string date_case_title(const DateCase& c) {
    std::string title = c.country;
    for (const std::string& option : c.options) title += " " + option;
    return title;
}

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << date_case_title(c);
}

INSTANTIATE_TEST_SUITE_P(Listing, DateOrder, ::testing::ValuesIn(date_cases),
                         [](const auto& param_info) {
                             return case_name(date_case_title(param_info.param));
                         });

// Q marks directories; V shows the drive's label field, 11 blanks on a drive
// without a label. A search from a labelled drive's root offers the label as
// its first entry (attribute V, date, time and size 0).
TEST(Listing, QuickAndVolumeFormats) {
    TestMachine machine({{"PROG.PAS", 1234}, {"S/X.Y", 7}}, default_settings,
                        "drive C: c fixed label=SYSTEM\ndrive D: c fixed\n");
    for (const Program* program : both_programs) {
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\", "/Q"}).out,
                         "C:\\S\\X.Y\n       7 bytes in    1 matched files.")
            << program->name;
        EXPECT_SAME_TEXT(
            machine.run(*program, {"C:\\", "/Q", "+0"}).out,
            "C:\\SYSTEM\nC:\\PROG.PAS\nC:\\S  <DIR>\n    1234 bytes in    3 matched files.")
            << program->name;
        EXPECT_SAME_TEXT(machine.run(*program, {"C:", "/V", "+0"}).out,
                         "SYSTEM      00-00-80 00:00:00       0 C:\\SYSTEM\n"
                         "SYSTEM      09-30-93 14:03:00    1234 C:\\PROG.PAS\n"
                         "SYSTEM      09-30-93 14:03:00       7 C:\\S\n"
                         "    1234 bytes in    3 matched files.")
            << program->name;
        EXPECT_SAME_TEXT(machine.run(*program, {"D:\\S\\", "/V"}).out,
                         "            09-30-93 14:03:00       7 D:\\S\\X.Y\n"
                         "       7 bytes in    1 matched files.")
            << program->name;
    }
}

// An 11-character label reaches the listing in 8.3 form as an entry, and
// without its dot as the V label field, on both systems.
TEST(Listing, ElevenCharacterLabel) {
    TestMachine machine({{"F.TXT", 1}}, default_settings, "drive C: c fixed label=ABCDEFGHIJK\n");
    for (const Program* program : both_programs) {
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\", "/V"}).out,
                         "ABCDEFGHIJK 00-00-80 00:00:00       0 C:\\ABCDEFGH.IJK\n"
                         "ABCDEFGHIJK 09-30-93 14:03:00       1 C:\\F.TXT\n"
                         "       1 bytes in    2 matched files.")
            << program->name;
    }
}

// Sizes of 2 GiB and more print unsigned, a size beyond 32 bits shows the
// largest the field holds, the total does not wrap, and a directory's total
// saturates instead of wrapping.
TEST(Listing, LargeSizes) {
    TestMachine machine({{"S/BIG.DAT", 5ull << 30}, {"S/HUGE.DAT", 3ull << 30}});
    for (const Program* program : both_programs) {
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\"}).out,
                         header_lines(*program) +
                             "BIG     .DAT 4294967295  A       09-30-93  14:03:00  C:\\S\\\n"
                             "HUGE    .DAT 3221225472  A       09-30-93  14:03:00  C:\\S\\\n"
                             "7516192767 bytes in    2 matched files.")
            << program->name;
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\", "/C", "+0"}).out,
                         "4294967295   D      09-30-93  14:03:00  C:\\S\n"
                         "       0 bytes in    1 matched files.")
            << program->name;
    }
}

std::vector<FixtureEntry> seven_files() {
    std::vector<FixtureEntry> tree;
    for (char c = 'A'; c <= 'G'; ++c) tree.push_back({std::string("S/") + c, 1});
    return tree;
}

// On a console of 6 rows (5 lines a page) /P pauses after every 5 entries in
// Q, one key a pause; in D the three header lines count, so the first pause
// comes after the second entry.
TEST(Listing, PagingOnConsole) {
    TestMachine machine(seven_files());
    const std::string prompt = "Press any key to continue....\n";
    for (const Program* program : both_programs) {
        std::vector<std::string> env = machine.env();
        RunResult q = run_on_console(program->bin, {"C:\\S\\", "/Q", "/P"}, env, 6);
        EXPECT_SAME_TEXT(q.out, "C:\\S\\A\nC:\\S\\B\nC:\\S\\C\nC:\\S\\D\nC:\\S\\E\n" + prompt +
                                    "C:\\S\\F\nC:\\S\\G\n       7 bytes in    7 matched files.")
            << program->name;
        EXPECT_EQ(q.status, 7);
        RunResult d = run_on_console(program->bin, {"C:\\S\\", "/P", "+0", "/3"}, env, 6);
        EXPECT_SAME_TEXT(d.out, header_lines(*program) +
                                    "A       .           1  A       09-30-93  14:03:00  C:\\S\\\n"
                                    "B       .           1  A       09-30-93  14:03:00  C:\\S\\\n" +
                                    prompt +
                                    "C       .           1  A       09-30-93  14:03:00  C:\\S\\\n"
                                    "       3 bytes in    3 matched files.")
            << program->name;
        // Without /P a console never pauses; to a pipe /P never prompts.
        EXPECT_EQ(run_on_console(program->bin, {"C:\\S\\", "/Q", "/6"}, env, 6).out.find("Press"),
                  std::string::npos);
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\", "/Q", "/P"}).out,
                         "C:\\S\\A\nC:\\S\\B\nC:\\S\\C\nC:\\S\\D\nC:\\S\\E\nC:\\S\\F\nC:\\S\\G\n"
                         "       7 bytes in    7 matched files.")
            << program->name;
    }
}

}  // namespace
