// Selecting by size, date, time of day and attributes on a tree with exact
// file times; the machine's clock stands at 30 September 1993, 14:03.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>

#include "tests/e2e_support.h"

namespace {

const std::vector<FixtureEntry> dated_tree = {
    {"S/A.TXT", 0, "1993-09-30 14:03:00"},                    // now
    {"S/B.TXT", 100, "1993-09-30 13:03:10"},                  // an hour ago
    {"S/C.TXT", 1000, "1993-09-30 13:02:59"},                 // 61 minutes ago
    {"S/D.DAT", 3ull << 30, "1993-09-23 23:59:59"},           // a week ago, 3 GiB
    {"S/E.TXT", 5, "1993-09-22 08:00:00", "ro"},              // eight days ago
    {"S/F.TXT", 7, "1992-02-29 12:00:00", "dosattrib=0x22"},  // a leap day, hidden
    {"S/G.TXT", 9, "1993-10-01 00:00:00"},                    // tomorrow
    {"S/H.TXT", 11, "1980-01-01 10:00:00"},
    {"S/I.TXT", 13, "2070-01-01 00:00:00"},
};

// The Q listing of the named files of S, in find order, with its totals.
std::string listed(const std::string& names) {
    if (names.empty()) return "\n%No files matched.\n";
    std::map<char, std::uint64_t> sizes;
    for (const FixtureEntry& e : dated_tree) sizes[e.path[2]] = e.size;
    std::string out;
    std::uint64_t total = 0;
    for (char name : names) {
        out += std::string("C:\\S\\") + name + (name == 'D' ? ".DAT\n" : ".TXT\n");
        total += std::min<std::uint64_t>(sizes[name], 4294967295u);
    }
    char totals[64];
    std::snprintf(totals, sizeof totals, "%8llu bytes in %4zu matched files.",
                  static_cast<unsigned long long>(total), names.size());
    return out + totals;
}

struct SelectCase {
    std::vector<std::string> predicates;
    const char* selected;  // the letters of the files listed
};

const SelectCase select_cases[] = {
    {{"-SB:100,1000"}, "BC"},
    {{"-SB:1000,100"}, "BC"},
    {{"-SG:0"}, "BCDEFGHI"},
    {{"-SG:2147483648"}, "D"},
    {{"-SL:100"}, "AEFGHI"},
    {{"-SX:10"}, "ABCDEFGHI"},
    {{"-DE:03-01-92"}, "F"},
    {{"-DE:01-01-1980"}, "H"},
    {{"-DE:1-1-80"}, "H"},
    {{"-DB:T-7,T"}, "ABCD"},
    {{"-DB:T,T-7"}, "ABCD"},
    {{"-DL:T"}, "DEFH"},
    {{"-DG:T"}, "GI"},
    {{"-DE:T+1"}, "G"},
    {{"-DI:T"}, "ABCDEFGHI"},
    {{"-DG:12-31-2069"}, "I"},
    {{"-TB:N-60,N"}, "AB"},
    {{"-TB:N,N-60"}, "AB"},
    {{"-TE:0:0"}, "GI"},
    {{"-TL:N-900"}, ""},
    {{"-ME:R"}, "E"},
    {{"-ME:HA"}, "F"},
    {{"-MN:AR"}, "ABCDFGHI"},
    {{"-MX:HR"}, "ABCDGHI"},
    {{"-SG:1000", "-SL:6"}, "AE"},
    {{"-DG:T-8", "-SL:1000", "-MX:R"}, "ABGI"},
};

class Select : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Select, ListsTheFilesThatPass) {
    const SelectCase& c = GetParam();
    TestMachine machine(dated_tree);
    std::vector<std::string> args = {"C:\\S\\", "/Q"};
    args.insert(args.end(), c.predicates.begin(), c.predicates.end());
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, args);
        EXPECT_SAME_TEXT(r.out, listed(c.selected)) << program->name;
        EXPECT_EQ(r.status, static_cast<int>(std::string(c.selected).size())) << program->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Predicates, Select, ::testing::ValuesIn(select_cases),
                         [](const auto& instance) {
                             std::string title;
                             for (const std::string& p : instance.param.predicates) title += p;
                             return case_name(title);
                         });

// Directories pass by their attribute; -ME:V walks no directory at all, so
// only the label of a drive searched from its root can be listed.
TEST(Predicates, DirectoriesAndVolumeLabels) {
    TestMachine machine({{"F.TXT", 1}, {"SUB/X.TXT", 2}}, default_settings,
                        "drive C: c fixed label=SYSTEM\ndrive D: c fixed\n");
    for (const Program* program : both_programs) {
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\", "/Q", "-MI:D"}).out,
                         "C:\\SUB  <DIR>\n       0 bytes in    1 matched files.")
            << program->name;
        EXPECT_SAME_TEXT(
            machine.run(*program, {"C:\\", "/Q", "-MX:V"}).out,
            "C:\\F.TXT\nC:\\SUB\\X.TXT\nC:\\SUB  <DIR>\n       3 bytes in    3 matched files.")
            << program->name;
        RunResult labels = machine.run(*program, {"CD:", "/Q", "-me:v"});
        EXPECT_SAME_TEXT(labels.out, "C:\\SYSTEM\n       0 bytes in    1 matched files.")
            << program->name;
        EXPECT_EQ(labels.status, 1);
        // A start directory that does not exist is never searched.
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\NONE\\", "/Q", "-ME:V"}).out,
                         "\n%No files matched.\n")
            << program->name;
    }
}

// An invalid predicate stops the run before anything is searched, whatever
// comes before or after it.
TEST(Predicates, InvalidPredicateStopsTheRun) {
    TestMachine machine(dated_tree);
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"C:\\S\\", "-SG:1", "-mi:ahx", "/Q"});
        EXPECT_SAME_TEXT(r.out, "%Invalid option syntax: -mi:AHX\n") << program->name;
        EXPECT_EQ(r.status, 0);
        r = machine.run(*program, {"-DQ:T", "C:\\S\\"});
        EXPECT_SAME_TEXT(r.out, "%Invalid relational operator: -DQ:T\n") << program->name;
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
