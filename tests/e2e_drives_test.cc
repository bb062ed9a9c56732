// Drive selection from end to end: drive letters and wildcards, the drive
// classes of each system, volume labels and the label entry at a root.
#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

// The trees lie in the folders a, c, d and f of the test machine's folder c.
// A a labelled floppy disk that is reached as B too, C a labelled fixed
// disk, D a network drive, E a floppy drive without a disk, F an unlabelled
// fixed disk.
const char* const full_machine =
    "drive A: c/a removable label=DISK1\n"
    "drive B: alias A:\n"
    "drive C: c/c fixed label=ABCDEFGHIJK\n"
    "drive D: c/d remote\n"
    "drive E: removable empty\n"
    "drive F: c/f fixed\n";

const std::string full_machine_on_c = std::string(full_machine) + "current C:\n";

// No network drive, and a floppy drive A without a disk.
const char* const small_machine =
    "drive A: removable empty\n"
    "drive C: c/c fixed\n";

const std::vector<FixtureEntry> drive_trees = {
    {"a/A.TXT", 1}, {"c/C.TXT", 2}, {"c/DOS/X.EXE", 4}, {"d/D.TXT", 8}, {"f/F.TXT", 16},
};

struct DriveCase {
    const char* title;
    std::string machine;
    std::vector<std::string> args;
    std::string out;  // both systems, or nolf's where nolf2c's differs
    int status;
    std::string out_pvx = {};  // nolf2c's when it differs
    int status_pvx = -1;
};

const std::string c_block = "C:\\ABCDEFGH.IJK\nC:\\C.TXT\nC:\\DOS\\X.EXE\nC:\\DOS  <DIR>\n";
const std::string d_block = "D:\\D.TXT\n";
const std::string f_block = "F:\\F.TXT\n";
const std::string no_match = "\n%No files matched.\n";

const DriveCase drive_cases[] = {
    // The device of A and B serves the same disk under both letters.
    {"two letters",
     full_machine,
     {"AB:", "/Q"},
     "A:\\DISK1\nA:\\A.TXT\nB:\\DISK1\nB:\\A.TXT\n       2 bytes in    4 matched files.",
     4},
    {"lower-case letters",
     full_machine,
     {"ab:", "/Q"},
     "A:\\DISK1\nA:\\A.TXT\nB:\\DISK1\nB:\\A.TXT\n       2 bytes in    4 matched files.",
     4},
    {"a letter twice",
     full_machine,
     {"CC:", "/Q"},
     c_block + c_block + "      12 bytes in    8 matched files.",
     8},
    // Every fixed drive, then every local fixed drive again.
    {"fixed then local",
     full_machine,
     {"*@:", "/Q"},
     c_block + d_block + f_block + c_block + f_block + "      52 bytes in   11 matched files.",
     11},
    {"remote drives",
     full_machine,
     {"!:", "/Q"},
     d_block + "       8 bytes in    1 matched files.",
     1},
    {"no remote drives", small_machine, {"!:", "/Q"}, no_match, 0},
    // nolf lists only the letter by which the floppy is reached; nolf2c both
    // letters. Both count the empty drive E as removable and pass it over.
    {"removable drives",
     full_machine,
     {"?:", "/Q"},
     "A:\\DISK1\nA:\\A.TXT\n       1 bytes in    2 matched files.",
     2,
     "A:\\DISK1\nA:\\A.TXT\nB:\\DISK1\nB:\\A.TXT\n       2 bytes in    4 matched files.",
     4},
    {"removable after an empty drive",
     full_machine,
     {"E?:", "/Q"},
     "A:\\DISK1\nA:\\A.TXT\n       1 bytes in    2 matched files.",
     2,
     "A:\\DISK1\nA:\\A.TXT\nB:\\DISK1\nB:\\A.TXT\n       2 bytes in    4 matched files.",
     4},
    // Once a wildcard is used, a drive that cannot be read passes in silence,
    // even one named by its letter.
    {"unreadable drive with a wildcard", small_machine, {"A?:", "/Q"}, no_match, 0},
    {"unreadable drive without a wildcard",
     small_machine,
     {"A:", "/Q"},
     "\n%Invalid drive or path: A:\\*.*" + no_match,
     0},
    {"missing start directory with a wildcard",
     full_machine,
     {"@:\\DOS\\", "/Q"},
     "C:\\DOS\\X.EXE\n       4 bytes in    1 matched files.",
     1},
    // The label is an entry of the root only.
    {"label entry at C:",
     full_machine,
     {"C:", "/Q"},
     c_block + "       6 bytes in    4 matched files.",
     4},
    {"label entry at the root with its backslash",
     full_machine,
     {"C:\\", "/Q"},
     c_block + "       6 bytes in    4 matched files.",
     4},
    {"no label entry below the root",
     full_machine,
     {"C:\\DOS\\", "/Q"},
     "C:\\DOS\\X.EXE\n       4 bytes in    1 matched files.",
     1},
    // A bare mask searches the current drive from its root.
    {"label entry on the current drive",
     full_machine_on_c,
     {"*.*", "/Q"},
     c_block + "       6 bytes in    4 matched files.",
     4},
    // The label field: eleven characters without the dot, a short label
    // padded, no label eleven blanks.
    {"label fields",
     full_machine,
     {"ACF:", "/V"},
     "DISK1       00-00-80 00:00:00       0 A:\\DISK1\n"
     "DISK1       09-30-93 14:03:00       1 A:\\A.TXT\n"
     "ABCDEFGHIJK 00-00-80 00:00:00       0 C:\\ABCDEFGH.IJK\n"
     "ABCDEFGHIJK 09-30-93 14:03:00       2 C:\\C.TXT\n"
     "ABCDEFGHIJK 09-30-93 14:03:00       4 C:\\DOS\\X.EXE\n"
     "ABCDEFGHIJK 09-30-93 14:03:00       4 C:\\DOS\n"
     "            09-30-93 14:03:00      16 F:\\F.TXT\n"
     "      23 bytes in    7 matched files.",
     7},
    // -ME:V asks for the labels alone: no drive is walked, and only a
    // labelled root gives an entry.
    {"labels alone",
     full_machine,
     {"*?:", "-ME:V", "/Q"},
     "C:\\ABCDEFGH.IJK\nA:\\DISK1\n       0 bytes in    2 matched files.",
     2,
     "C:\\ABCDEFGH.IJK\nA:\\DISK1\nB:\\DISK1\n       0 bytes in    3 matched files.",
     3},
    {"labels alone below the root", full_machine, {"C:\\DOS\\", "-ME:V", "/Q"}, no_match, 0},
    // The label entry is matched by the masks like any other.
    {"label entry and the masks",
     full_machine,
     {"C:*.IJK,*.TXT", "/Q"},
     "C:\\ABCDEFGH.IJK\nC:\\C.TXT\n       2 bytes in    2 matched files.",
     2},
};

void PrintTo(const DriveCase& c, std::ostream* out) {
    *out << c.title;
}

class DriveSelection : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DriveSelection, ListsTheSelectedDrives) {
    const DriveCase& c = GetParam();
    TestMachine machine(drive_trees, default_settings, c.machine);
    for (const Program* program : both_programs) {
        const std::string& expected = program == &nolf2c && !c.out_pvx.empty() ? c.out_pvx : c.out;
        RunResult r = machine.run(*program, c.args);
        EXPECT_SAME_TEXT(r.out, expected) << program->name;
        EXPECT_EQ(r.status, program == &nolf2c && c.status_pvx >= 0 ? c.status_pvx : c.status)
            << program->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveSelection, ::testing::ValuesIn(drive_cases),
                         [](const auto& param_info) { return case_name(param_info.param.title); });

// Repeated wildcards reach past 60 drives: the list grows and every drive is
// searched.
TEST(Drives, LongDriveListGrows) {
    TestMachine machine(drive_trees, default_settings, full_machine);
    const std::string stars(31, '@');  // C and F, 62 drives
    std::string expected;
    for (int i = 0; i < 31; ++i) expected += c_block + f_block;
    expected += "     682 bytes in  155 matched files.";
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {stars + ":", "/Q"});
        EXPECT_SAME_TEXT(r.out, expected) << program->name;
        EXPECT_EQ(r.status, 155) << program->name;
    }
}

}  // namespace
