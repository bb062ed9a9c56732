// The /B listing: every template code, the line breaks between entries, the
// template and line beyond 255 characters, and paging and the first-n limit
// under /B.
#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

struct TemplateCase {
    const char* title;
    const char* template_text;
    const char* out;
};

// One entry, REPORT.TXT of 1234 bytes written 14:03:22 on 30 September 1993
// in C:\DOCS of a drive labelled SYSTEM.
const TemplateCase template_cases[] = {
    {"A mode string", "%A", "A     "},
    {"C line break", "%C", "\n"},
    {"D drive", "%D", "C:"},
    {"E extension", "%E", "TXT"},
    {"F whole name", "%F", "REPORT.TXT"},
    {"I time", "%I", "14:03:22"},
    {"N name without extension", "%N", "REPORT"},
    {"P path with both backslashes", "%P", "\\DOCS\\"},
    {"Q double quote", "%Q", "\""},
    {"S full name", "%S", "C:\\DOCS\\REPORT.TXT"},
    {"T date", "%T", "09-30-93"},
    {"V label field", "%V", "SYSTEM     "},
    {"Z size", "%Z", "1234"},
    {"lower case codes", "%a|%c|%d|%e|%f|%i|%n|%p|%q|%s|%t|%v|%z",
     "A     |\n|C:|TXT|REPORT.TXT|14:03:22|REPORT|\\DOCS\\|\"|C:\\DOCS\\REPORT.TXT|09-30-93|"
     "SYSTEM     |1234"},
    {"N leaves the name for later codes", "%N %F %E", "REPORT REPORT.TXT TXT"},
    {"no code", "echo done", "echo done"},
    {"empty template", "", ""},
    {"unknown letter kept as written", "%x%X%1", "%x%X%1"},
    {"percent pair is no escape", "100%% %%F", "100%% %%F"},
    {"percent at the very end", "50%", "50%"},
    {"pair then final percent", "%%%", "%%%"},
    {"P backslash not doubled", "%D%P%N.BAK", "C:\\DOCS\\REPORT.BAK"},
    {"a whole command", "copy %Q%S%Q A:%P%F", "copy \"C:\\DOCS\\REPORT.TXT\" A:\\DOCS\\REPORT.TXT"},
};

class TemplateCode : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateCode, ExpandsForOneEntry) {
    const TemplateCase& c = GetParam();
    TestMachine machine({{"DOCS/REPORT.TXT", 1234, "1993-09-30 14:03:22"}}, default_settings,
                        "drive C: c fixed label=SYSTEM\n");
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"C:\\DOCS\\", std::string("/B/") + c.template_text});
        EXPECT_SAME_TEXT(r.out, c.out) << program->name;
        EXPECT_EQ(r.status, 1) << program->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, TemplateCode, ::testing::ValuesIn(template_cases),
                         [](const auto& param_info) { return case_name(param_info.param.title); });

// Every line but the first starts with a line break and none ends with one;
// no totals follow. A name without extension has an empty %E and a %N equal
// to %F; a directory's own entry is listed like a file.
TEST(Batch, LinesBetweenEntries) {
    TestMachine machine({{"S/A.TXT", 1}, {"S/README", 2}, {"S/SUB/"}});
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"C:\\S\\", "/B/%N|%E|%F|%A"});
        EXPECT_SAME_TEXT(r.out, "A|TXT|A.TXT|A     \nREADME||README|A     \nSUB||SUB| D    ")
            << program->name;
        EXPECT_EQ(r.status, 3);
        // /B alone: nothing for the first entry, a bare line break for each
        // later one.
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\", "/B"}).out, "\n\n") << program->name;
        // With /1 only the first entry's line, without any line break.
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\", "/B/%S", "/1"}).out, "C:\\S\\A.TXT")
            << program->name;
    }
}

// In a drive root %P is a single backslash and %S has one backslash after
// the drive; the label entry expands like any other.
TEST(Batch, DriveRoot) {
    TestMachine machine({{"ROOT.TXT", 5}}, default_settings, "drive C: c fixed label=SYSTEM\n");
    for (const Program* program : both_programs) {
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\", "/B/[%D][%P][%S][%Z][%A]"}).out,
                         "[C:][\\][C:\\SYSTEM][0][  V   ]\n[C:][\\][C:\\ROOT.TXT][5][A     ]")
            << program->name;
    }
}

// The template and the line grow as needed: nothing is cut at 255
// characters. Sizes of 2 GiB and more are not negative.
TEST(Batch, LongLinesAndLargeSizes) {
    const std::string long_name(200, 'n');
    TestMachine machine({{"S/" + long_name, 3ull << 30}});
    const std::string text(300, 't');
    EXPECT_SAME_TEXT(machine.run(nolf2c, {"C:\\S\\", "/B/" + text + "%S %S %Z"}).out,
                     text + "C:\\S\\" + long_name + " C:\\S\\" + long_name + " 3221225472");
    EXPECT_SAME_TEXT(machine.run(nolf, {"C:\\S\\", "/B/" + text + "%Z"}).out, text + "3221225472");
}

// Paging counts entries, not lines: %C spreads an entry over two lines, and
// on a 6-row console (5 a page, biased by 3 as in the default listing) the
// pause still comes after the second entry.
TEST(Batch, PagingCountsEntries) {
    TestMachine machine({{"S/A", 1}, {"S/B", 1}, {"S/C", 1}});
    for (const Program* program : both_programs) {
        RunResult r = run_on_console(program->bin, {"C:\\S\\", "/B/%F%C-", "/P"}, machine.env(), 6);
        EXPECT_SAME_TEXT(r.out, "A\n-\nB\n-Press any key to continue....\n\nC\n-") << program->name;
        EXPECT_EQ(r.status, 3);
    }
}

// Every cut of a template with each kind of code, and templates of random
// bytes, expand without a crash: the entry is listed and counted.
TEST(Batch, TruncatedAndGarbageTemplates) {
    TestMachine machine({{"S/A.TXT", 1}});
    const std::string full = "%a%Z%%x%P\\%Q%C%\xC3\xA9%9%";
    std::vector<std::string> templates;
    for (std::size_t n = 0; n <= full.size(); ++n) templates.push_back(full.substr(0, n));
    unsigned seed = 12345;
    for (int i = 0; i < 20; ++i) {
        std::string garbage;
        for (int k = 0; k < 40; ++k) {
            seed = seed * 1103515245u + 12345u;
            garbage += static_cast<char>(1 + (seed >> 16) % 255);
        }
        templates.push_back(garbage);
    }
    for (const std::string& text : templates) {
        RunResult r = machine.run(nolf2c, {"C:\\S\\", "/B/" + text});
        EXPECT_EQ(r.status, 1) << text;
    }
}

}  // namespace
