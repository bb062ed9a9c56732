// The masks through both programs: each matches the names its system shows
// (8.3 names in nolf, long names in nolf2c), and a directory's own entry is
// judged like a file.
#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

TEST(Masks, SelectTheNamesEachSystemShows) {
    TestMachine machine(
        {{"S/Read Me.text", 10}, {"S/notes.txt", 2}, {"S/old.bak", 4}, {"S/TEXTS/X.TEXT", 1}});
    struct Case {
        const char* path;
        std::string nolf;
        std::string nolf2c;
    };
    const std::string none = "\n%No files matched.\n";
    const Case cases[] = {
        {"C:\\S\\*.TEX",
         "C:\\S\\README~1.TEX\nC:\\S\\TEXTS\\X~1.TEX\n      11 bytes in    2 matched files.", none},
        {"C:\\S\\*.text", none,
         "C:\\S\\Read Me.text\nC:\\S\\TEXTS\\X.TEXT\n      11 bytes in    2 matched files."},
        {"C:\\S\\!*.BAK&!*.TXT",
         "C:\\S\\README~1.TEX\nC:\\S\\TEXTS\\X~1.TEX\nC:\\S\\TEXTS  <DIR>\n"
         "      11 bytes in    3 matched files.",
         "C:\\S\\Read Me.text\nC:\\S\\TEXTS\\X.TEXT\nC:\\S\\TEXTS  <DIR>\n"
         "      11 bytes in    3 matched files."},
        {"C:\\S\\*E*,*.BAK",
         "C:\\S\\README~1.TEX\nC:\\S\\NOTES.TXT\nC:\\S\\OLD.BAK\nC:\\S\\TEXTS  <DIR>\n"
         "      16 bytes in    4 matched files.",
         "C:\\S\\Read Me.text\nC:\\S\\notes.txt\nC:\\S\\old.bak\nC:\\S\\TEXTS  <DIR>\n"
         "      16 bytes in    4 matched files."},
        {"C:\\S\\TEXT*", "C:\\S\\TEXTS  <DIR>\n       0 bytes in    1 matched files.",
         "C:\\S\\TEXTS  <DIR>\n       0 bytes in    1 matched files."},
        // Eleven characters without a dot get no ".*": the name part alone
        // is matched, whatever the extension.
        {"C:\\S\\NOTES******", "C:\\S\\NOTES.TXT\n       2 bytes in    1 matched files.",
         "C:\\S\\notes.txt\n       2 bytes in    1 matched files."},
    };
    for (const Case& c : cases) {
        EXPECT_SAME_TEXT(machine.run(nolf, {c.path, "/Q"}).out, c.nolf) << c.path;
        EXPECT_SAME_TEXT(machine.run(nolf2c, {c.path, "/Q"}).out, c.nolf2c) << c.path;
    }
}

}  // namespace
