// Options and the environment variable NOLF, run through both programs: the
// messages, the order of the environment and the command line, the split of
// the environment value and the join of an environment path.
#include <gtest/gtest.h>

#include <optional>

#include "tests/e2e_support.h"

namespace {

using namespace std::string_literals;

// S holds, in find order, A.TXT, B.DOC and the directories BIN and DOS.
const std::vector<FixtureEntry> tree = {
    {"S/A.TXT", 1}, {"S/B.DOC", 2}, {"S/BIN/D.TXT", 8}, {"S/DOS/C.TXT", 4}};

const std::string whole_s =
    "C:\\S\\A.TXT\nC:\\S\\B.DOC\nC:\\S\\BIN\\D.TXT\nC:\\S\\BIN  <DIR>\nC:\\S\\DOS\\C.TXT\n"
    "C:\\S\\DOS  <DIR>\n      15 bytes in    6 matched files.";
const std::string just_a = "C:\\S\\A.TXT\n       1 bytes in    1 matched files.";

struct OptionCase {
    const char* title;
    std::optional<std::string> nolf;  // the value of NOLF; none: not set
    std::vector<std::string> args;
    std::string out;
    int status;
};

const OptionCase option_cases[] = {
    // Messages: the letter upper-cased, a lone "/" with the character code 0,
    // the date format with its number, or as typed when no number follows.
    {"invalid option", {}, {"C:\\S\\", "/x"}, "%Invalid option: /X\n", 0},
    {"lone slash", {}, {"/"}, "%Invalid option: /\0\n"s, 0},
    {"date format 0", {}, {"/F0"}, "%Invalid date format specified: /F0\n", 0},
    {"date format 4", {}, {"/F4"}, "%Invalid date format specified: /F4\n", 0},
    {"date format 12", {}, {"/F12"}, "%Invalid date format specified: /F12\n", 0},
    {"date format not a number", {}, {"/Fx"}, "%Invalid date format specified: /Fx\n", 0},
    {"date format negative", {}, {"/F-2"}, "%Invalid date format specified: /F-2\n", 0},
    {"date format 2 with trailing text",
     {},
     {"C:\\S\\A.TXT", "/C", "/F2x"},
     "      1  A       30-09-93  14:03:00  C:\\S\\A.TXT\n       1 bytes in    1 matched files.",
     1},
    {"lone /F keeps the format",
     {},
     {"C:\\S\\A.TXT", "/C", "/F3", "/F"},
     "      1  A       93-09-30  14:03:00  C:\\S\\A.TXT\n       1 bytes in    1 matched files.",
     1},
    // The environment first, then the command line; an error ends the run
    // where it is read.
    {"environment error before the command line", "/x", {"/y", "/?"}, "%Invalid option: /X\n", 0},
    {"environment alone runs the search",
     "C:\\S\\*.DOC /Q",
     {},
     "C:\\S\\B.DOC\n       2 bytes in    1 matched files.",
     1},
    {"command line overrides the environment",
     "/Q /F3",
     {"C:\\S\\A.TXT", "/C", "/F1"},
     "      1  A       09-30-93  14:03:00  C:\\S\\A.TXT\n       1 bytes in    1 matched files.",
     1},
    {"/N switches the environment off", "/x", {"C:\\S\\A.TXT", "/N", "/Q"}, just_a, 1},
    {"/nxyz switches the environment off", "/x", {"/nxyz", "C:\\S\\A.TXT", "/Q"}, just_a, 1},
    {"/N in the environment does nothing", "/N /Q", {"C:\\S\\A.TXT"}, just_a, 1},
    {"tab belongs to a word", "C:\\S\\A.TXT /Q\t/C", {}, just_a, 1},
    {"seventy words and more",
     [] {
         std::string value;
         for (int i = 0; i < 70; ++i) value += "/C ";
         return value + "C:\\S\\A.TXT /Q";
     }(),
     {},
     just_a,
     1},
    // An empty word is a path argument: the environment path before it is
    // lost and the root of the drive is searched.
    {"trailing blank empties the path",
     "C:\\S\\DOS\\ /Q +0 ",
     {},
     "C:\\S  <DIR>\n       0 bytes in    1 matched files.",
     1},
    {"two blanks empty the path",
     "C:\\S\\DOS\\  /Q +0",
     {},
     "C:\\S  <DIR>\n       0 bytes in    1 matched files.",
     1},
    {"leading blank",
     " /Q C:\\S\\DOS\\",
     {},
     "C:\\S\\DOS\\C.TXT\n       4 bytes in    1 matched files.",
     1},
    // The path join.
    {"environment directory with a mask",
     "C:\\S\\ /Q",
     {"*.TXT"},
     "C:\\S\\A.TXT\nC:\\S\\BIN\\D.TXT\nC:\\S\\DOS\\C.TXT\n      13 bytes in    3 matched files.",
     3},
    {"environment directory with a directory",
     "C:\\S\\ /Q",
     {"\\DOS\\*.TXT"},
     "C:\\S\\DOS\\C.TXT\n       4 bytes in    1 matched files.",
     1},
    {"a drive replaces the environment path",
     "C:\\S\\DOS\\ /Q",
     {"C:\\S\\BIN\\"},
     "C:\\S\\BIN\\D.TXT\n       8 bytes in    1 matched files.",
     1},
    {"environment drive with a relative path",
     "C: /Q",
     {"s\\*.doc"},
     "C:S\\B.DOC\n       2 bytes in    1 matched files.",
     1},
    {"environment path without a separator is replaced", "C:\\S\\*.DOC /Q", {"A.TXT"}, just_a, 1},
    {"the same path is not joined",
     "\\S\\DOS\\ /Q",
     {"\\S\\DOS\\"},
     "C:\\S\\DOS\\C.TXT\n       4 bytes in    1 matched files.",
     1},
    {"options alone keep the environment path",
     "C:\\S\\ /Q",
     {"/1"},
     "C:\\S\\A.TXT\n       1 bytes in    1 matched files.",
     1},
    // /E lists accumulate, empty names included; the level limit stays
    // when no number follows "+".
    {"excluded names add up",
     "/Ea,b,c,d,e,f,g,h,i,j",
     {"C:\\S\\", "/Q", "/Ebin"},
     "C:\\S\\A.TXT\nC:\\S\\B.DOC\nC:\\S\\DOS\\C.TXT\nC:\\S\\DOS  <DIR>\n"
     "       7 bytes in    4 matched files.",
     4},
    {"excluded names with an empty one",
     {},
     {"C:\\S\\", "/Q", "/Edos,,bin"},
     "C:\\S\\A.TXT\nC:\\S\\B.DOC\n       3 bytes in    2 matched files.",
     2},
    {"level limit without a number",
     "+0",
     {"C:\\S\\", "/Q", "+x"},
     "C:\\S\\A.TXT\nC:\\S\\B.DOC\nC:\\S\\BIN  <DIR>\nC:\\S\\DOS  <DIR>\n"
     "       3 bytes in    4 matched files.",
     4},
    {"whole tree", {}, {"c:\\s\\", "/Q"}, whole_s, 6},
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, OutputAndStatus) {
    const OptionCase& c = GetParam();
    TestMachine machine(tree);
    std::vector<std::string> env;
    if (c.nolf) env.push_back("NOLF=" + *c.nolf);
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, c.args, env);
        EXPECT_SAME_TEXT(r.out, c.out) << program->name;
        EXPECT_EQ(r.status, c.status) << program->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, Options, ::testing::ValuesIn(option_cases),
                         [](const auto& test) { return case_name(test.param.title); });

bool shows_help(const RunResult& r) {
    return r.out.starts_with("  NOLF - File Search Program - ") && r.status == 0;
}

// The help comes when there is nothing to do, and from /? unless an error
// comes first; options from the environment alone run the search instead.
TEST(Options, WhenTheHelpIsShown) {
    TestMachine machine(tree);
    for (const Program* program : both_programs) {
        EXPECT_TRUE(shows_help(machine.run(*program, {}))) << program->name;
        EXPECT_TRUE(shows_help(machine.run(*program, {}, {"NOLF="}))) << program->name;
        EXPECT_TRUE(shows_help(machine.run(*program, {"/?", "/x"}))) << program->name;
        EXPECT_SAME_TEXT(machine.run(*program, {"/x", "/?"}).out, "%Invalid option: /X\n");
        // /N alone: the default search of the whole drive, without the help.
        RunResult plain = machine.run(*program, {"/N"}, {"NOLF=/x"});
        EXPECT_TRUE(plain.out.starts_with(header_lines(*program))) << program->name;
        EXPECT_EQ(plain.status, 7) << program->name;
    }
}

// /D after /V restores the D listing, but not the page bias of its header:
// on a page of 5 lines the three entries then fit without a pause.
TEST(Options, PageBiasStaysCleared) {
    TestMachine machine(tree);
    for (const Program* program : both_programs) {
        std::vector<std::string> env = machine.env();
        RunResult biased = run_on_console(program->bin, {"C:\\S\\", "/D", "/P", "/3"}, env, 6);
        EXPECT_NE(biased.out.find("Press any key"), std::string::npos) << program->name;
        RunResult cleared =
            run_on_console(program->bin, {"C:\\S\\", "/V", "/D", "/P", "/3"}, env, 6);
        EXPECT_TRUE(cleared.out.starts_with(header_lines(*program))) << program->name;
        EXPECT_EQ(cleared.out.find("Press any key"), std::string::npos) << program->name;
        EXPECT_EQ(cleared.status, 3);
    }
}

// Odd arguments and environment values end in a listing or a message, never
// in a crash or a sanitizer report.
TEST(Options, OddArgumentsNeverCrash) {
    TestMachine machine(tree);
    const std::vector<std::string> odd = {"/",
                                          "//",
                                          "/E",
                                          "/E,,,,",
                                          "/F",
                                          "/F\xff",
                                          "/F99999999999",
                                          "/B/",
                                          "/B//",
                                          "+",
                                          "+-99999999999",
                                          "-",
                                          "/\x01",
                                          "/\xe4",
                                          "",
                                          "/99999999999999999999",
                                          "/E" + std::string(5000, ','),
                                          std::string(3000, '!') + "&,"};
    for (const std::string& arg : odd) {
        for (const Program* program : both_programs) {
            for (const std::vector<std::string>& env :
                 {std::vector<std::string>{}, {"NOLF=" + arg}, {"NOLF=" + arg + "  " + arg}}) {
                RunResult r = machine.run(*program, {"C:\\S\\", arg, "/Q"}, env);
                EXPECT_TRUE(ended_cleanly(r)) << program->name << " " << arg.substr(0, 20) << "\n"
                                              << r.out;
            }
        }
    }
}

}  // namespace
