// The completion query from end to end, on both programs: drive letters, the
// entries of the one directory a partial path names, in each system's own
// names, and nothing at all where the partial names nothing.
#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

// C is the current drive, in its folder work; D a network drive, which "*:"
// takes with C; A a floppy drive without a disk.
const char* const complete_machine =
    "drive A: removable empty\n"
    "drive C: c/c fixed cwd=\\work\n"
    "drive D: c/d remote\n"
    "current C:\n";

const std::vector<FixtureEntry> complete_tree = {
    {"c/work/Quarterly figures.xlsx", 1},
    {"c/work/report.txt", 2},
    {"c/work/Reports/a.txt", 3},
    {"c/work/e\x1B[2J", 4},
    {"c/work/.hidden", 5},
    {"c/tmp/"},
    {"d/tmp/"},
    {"d/tmx/"},
};

struct CompleteCase {
    const char* title;
    std::vector<std::string> args;  // after the query word
    std::string out;                // both systems, or nolf's where nolf2c's differs
    const char* out_pvx = nullptr;  // nolf2c's when it differs
};

const CompleteCase complete_cases[] = {
    {"nothing typed: the drives, then the current directory",
     {""},
     "A:\nC:\nD:\nQUARTE~1.XLS\nREPORTS\\\nE__2J~1\nREPORT.TXT\n",
     "A:\nC:\nD:\nQuarterly figures.xlsx\nReports\\\ne_[2J\nreport.txt\n"},
    {"no partial at all",
     {},
     "A:\nC:\nD:\nQUARTE~1.XLS\nREPORTS\\\nE__2J~1\nREPORT.TXT\n",
     "A:\nC:\nD:\nQuarterly figures.xlsx\nReports\\\ne_[2J\nreport.txt\n"},
    {"a drive letter", {"d"}, "D:\n"},
    {"a partial directory name", {"C:\\wo"}, "C:\\WORK\\\n", "C:\\work\\\n"},
    {"names of one beginning",
     {"C:\\work\\re"},
     "C:\\work\\REPORTS\\\nC:\\work\\REPORT.TXT\n",
     "C:\\work\\Reports\\\nC:\\work\\report.txt\n"},
    {"the short name and the long one with a blank",
     {"C:\\WORK\\q"},
     "C:\\WORK\\QUARTE~1.XLS\n",
     "C:\\WORK\\Quarterly figures.xlsx\n"},
    {"a short name typed in part", {"C:\\work\\QUARTE~"}, "C:\\work\\QUARTE~1.XLS\n", ""},
    {"a hostile name as the system shows it",
     {"C:\\work\\e"},
     "C:\\work\\E__2J~1\n",
     "C:\\work\\e_[2J\n"},
    {"a relative directory", {"..\\t"}, "..\\TMP\\\n", "..\\tmp\\\n"},
    {"the directory of a drive's current one",
     {"C:R"},
     "C:REPORTS\\\nC:REPORT.TXT\n",
     "C:Reports\\\nC:report.txt\n"},
    {"dot and dot-dot", {".."}, "..\\\n"},
    {"a wildcard drive: each text once",
     {"*:\\tm"},
     "*:\\TMP\\\n*:\\TMX\\\n",
     "*:\\tmp\\\n*:\\tmx\\\n"},
    {"a missing directory", {"C:\\nowhere\\"}, ""},
    {"a drive without a disk", {"A:\\"}, ""},
    {"a mask", {"C:\\work\\*.t"}, ""},
    {"a mask list", {"C:\\work\\x,r"}, ""},
    {"no name begins so", {"C:\\work\\zz"}, ""},
    {"a partial longer than any path", {"C:\\" + std::string(5000, 'x')}, ""},
    {"a partial holding control bytes", {"C:\\work\\\x01\x1B[2J"}, ""},
};

void PrintTo(const CompleteCase& c, std::ostream* out) {
    *out << c.title;
}

class Completion : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(Completion, ListsWhatThePartialCanBecome) {
    const CompleteCase& c = GetParam();
    TestMachine machine(complete_tree, default_settings, complete_machine);
    std::vector<std::string> args = {"--complete-path"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const Program* program : both_programs) {
        // Options in the environment change nothing.
        RunResult r = machine.run(*program, args, {"NOLF=/V /P /N"});
        const std::string expected = program == &nolf2c && c.out_pvx != nullptr ? c.out_pvx : c.out;
        EXPECT_SAME_TEXT(r.out, expected) << program->name;
        EXPECT_EQ(r.status, 0) << program->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Query, Completion, ::testing::ValuesIn(complete_cases),
                         [](const auto& param_info) { return case_name(param_info.param.title); });

// A word after the partial makes it an ordinary command line.
TEST(Completion, IsAskedOnlyAsTheWholeCommand) {
    TestMachine machine(complete_tree, default_settings, complete_machine);
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"/Q", "--complete-path", "C:\\"});
        EXPECT_EQ(r.out.find("C:\\tmp\\\n"), std::string::npos) << program->name;
        r = machine.run(*program, {"--complete-path", "C:\\", "/Q"});
        EXPECT_EQ(r.out.find("C:\\tmp\\\n"), std::string::npos) << program->name;
    }
}

}  // namespace
