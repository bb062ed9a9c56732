// The walk from start to totals: the order of reports, the paths and sizes
// handed over, the level limit, the first-n stop and the failures of a walk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "tests/e2e_support.h"

namespace {

// S holds, in find order, file A.1, directory B, file C.2 and directory D;
// B holds file E.TXT and directory F; F holds H.TXT; D holds K.TXT.
const std::vector<FixtureEntry> worked_tree = {
    {"S/A.1", 1},     {"S/B/"},   {"S/C.2", 2},       {"S/D/"},
    {"S/B/E.TXT", 4}, {"S/B/F/"}, {"S/B/F/H.TXT", 8}, {"S/D/K.TXT", 16},
};

struct WalkCase {
    const char* title;
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Files of a directory come first, then each subdirectory's files, its own
// entry with the total of its entries, and its subtree.
const WalkCase walk_cases[] = {
    {"default depth",
     {"C:\\S\\", "/C"},
     "      1  A       09-30-93  14:03:00  C:\\S\\A.1\n"
     "      2  A       09-30-93  14:03:00  C:\\S\\C.2\n"
     "      4  A       09-30-93  14:03:00  C:\\S\\B\\E.TXT\n"
     "      4   D      09-30-93  14:03:00  C:\\S\\B\n"
     "      8  A       09-30-93  14:03:00  C:\\S\\B\\F\\H.TXT\n"
     "      8   D      09-30-93  14:03:00  C:\\S\\B\\F\n"
     "     16  A       09-30-93  14:03:00  C:\\S\\D\\K.TXT\n"
     "     16   D      09-30-93  14:03:00  C:\\S\\D\n"
     "      31 bytes in    8 matched files.",
     8},
    // +0: the start directory's files and its subdirectories' own entries,
    // each still sized by the files read in it.
    {"level limit 0",
     {"C:\\S\\", "/C", "+0"},
     "      1  A       09-30-93  14:03:00  C:\\S\\A.1\n"
     "      2  A       09-30-93  14:03:00  C:\\S\\C.2\n"
     "      4   D      09-30-93  14:03:00  C:\\S\\B\n"
     "     16   D      09-30-93  14:03:00  C:\\S\\D\n"
     "       3 bytes in    4 matched files.",
     4},
    {"level limit 1",
     {"C:\\S\\", "/Q", "+1"},
     "C:\\S\\A.1\nC:\\S\\C.2\nC:\\S\\B\\E.TXT\nC:\\S\\B  <DIR>\nC:\\S\\B\\F  <DIR>\n"
     "C:\\S\\D\\K.TXT\nC:\\S\\D  <DIR>\n"
     "      23 bytes in    7 matched files.",
     7},
    // The first match is a file of the start directory: nothing else of the
    // drive is handed over.
    {"first match in the start directory",
     {"C:\\S\\", "/Q", "/1"},
     "C:\\S\\A.1\n       1 bytes in    1 matched files.",
     1},
    // The limit is reached inside S: S's own entry is still counted, not
    // listed, and the totals report the limit.
    {"first matches in a subdirectory of the root",
     {"C:\\", "/Q", "/2"},
     "C:\\S\\A.1\nC:\\S\\C.2\n       3 bytes in    2 matched files.",
     2},
    // Under /B the status counts what is still selected past the limit: the
    // own entry of the directory holding the last entry listed, when it is
    // selected itself and is not the start directory, and on a further drive
    // all that the walk selects, entering first subdirectories only (here
    // A.1, C.2, E.TXT, B, H.TXT and F).
    {"batch limit reached in the start directory",
     {"C:\\S\\", "/B/%S", "/2"},
     "C:\\S\\A.1\nC:\\S\\C.2",
     2},
    {"batch limit reached in a subdirectory",
     {"C:\\S\\", "/B/%S", "/3"},
     "C:\\S\\A.1\nC:\\S\\C.2\nC:\\S\\B\\E.TXT",
     4},
    {"batch limit reached in a subdirectory whose entry is not selected",
     {"C:\\S\\*.TXT", "/B/%S", "/1"},
     "C:\\S\\B\\E.TXT",
     1},
    {"batch limit and a further drive",
     {"CC:\\S\\", "/B/%S", "/3"},
     "C:\\S\\A.1\nC:\\S\\C.2\nC:\\S\\B\\E.TXT",
     10},
};

// A failing case shows its title, not its bytes.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.title;
}

class WalkOrder : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkOrder, ListsEntriesInWalkOrder) {
    const WalkCase& c = GetParam();
    TestMachine machine(worked_tree);
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, c.args);
        EXPECT_SAME_TEXT(r.out, c.out) << program->name;
        EXPECT_EQ(r.status, c.status) << program->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkOrder, ::testing::ValuesIn(walk_cases),
                         [](const auto& param_info) { return case_name(param_info.param.title); });

// The first match is a file in subdirectory A: it is listed, A's own entry is
// still counted (not listed), and no other directory of the drive is entered.
TEST(Walk, FirstMatchInSubdirectoryStopsSiblings) {
    TestMachine machine({{"S/A/X.TXT", 5}, {"S/B/Y.TXT", 7}});
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"C:\\S\\", "/Q", "/1"});
        EXPECT_SAME_TEXT(r.out, "C:\\S\\A\\X.TXT\n       5 bytes in    1 matched files.")
            << program->name;
        EXPECT_EQ(r.status, 1) << program->name;
    }
}

// An empty subdirectory is still reported, with size 0, and names that begin
// with '.' are never handed over.
TEST(Walk, EmptySubdirectoryAndDotNames) {
    TestMachine machine({{"S/EMPTY/"}, {"S/.hidden", 3}, {"S/.git/CONFIG", 9}, {"S/F.TXT", 1}});
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"C:\\S\\", "/C"});
        EXPECT_SAME_TEXT(r.out,
                         "      1  A       09-30-93  14:03:00  C:\\S\\F.TXT\n"
                         "      0   D      09-30-93  14:03:00  C:\\S\\EMPTY\n"
                         "       1 bytes in    2 matched files.")
            << program->name;
    }
}

TEST(Walk, MissingStartDirectory) {
    TestMachine machine({{"S/F.TXT", 1}});
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"C:\\NOSUCH\\"});
        EXPECT_SAME_TEXT(r.out, "\n%Invalid drive or path: C:\\NOSUCH\\*.*\n%No files matched.\n")
            << program->name;
        EXPECT_EQ(r.status, 0) << program->name;
    }
}

// An unreadable subdirectory is skipped silently, neither reported nor
// entered, and its siblings are still walked. The program runs unprivileged,
// since root reads a directory whatever its bits.
TEST(Walk, UnreadableSubdirectoryIsSkipped) {
    TestMachine machine({{"S/A/X.TXT", 1}, {"S/B/", 0, "", "mode=0000"}, {"S/C/Y.TXT", 2}});
    for (const Program* program : both_programs) {
        RunResult r = run_program(program->bin, {"C:\\S\\", "/Q"}, machine.env(), true);
        EXPECT_SAME_TEXT(r.out,
                         "C:\\S\\A\\X.TXT\nC:\\S\\A  <DIR>\nC:\\S\\C\\Y.TXT\nC:\\S\\C  <DIR>\n"
                         "       3 bytes in    4 matched files.")
            << program->name;
    }
}

// Siblings whose names share their first bytes are each walked by their own
// path: after a subtree below one, after one that could not be read, where
// a name is the start of the next, and where they part within the first
// eight bytes, at the ninth and beyond.
TEST(Walk, SiblingsSharingTheirNamesStartKeepTheirOwnPaths) {
    TestMachine machine({{"S/AB/X.TXT", 1},
                         {"S/ABC/D/Y.TXT", 2},
                         {"S/ABCD/"},
                         {"S/ABCDEFGH.I/"},
                         {"S/ABCDEFGH.IJ/W.TXT", 8},
                         {"S/ABCDEFGH.IK/"},
                         {"S/ABCDEFGX/"},
                         {"S/ABCE/", 0, "", "mode=0000"},
                         {"S/ABCEF/Z.TXT", 4},
                         {"S/B/"}});
    for (const Program* program : both_programs) {
        RunResult r = run_program(program->bin, {"C:\\S\\", "/Q"}, machine.env(), true);
        EXPECT_SAME_TEXT(r.out,
                         "C:\\S\\AB\\X.TXT\nC:\\S\\AB  <DIR>\nC:\\S\\ABC  <DIR>\n"
                         "C:\\S\\ABC\\D\\Y.TXT\nC:\\S\\ABC\\D  <DIR>\nC:\\S\\ABCD  <DIR>\n"
                         "C:\\S\\ABCDEFGH.I  <DIR>\nC:\\S\\ABCDEFGH.IJ\\W.TXT\n"
                         "C:\\S\\ABCDEFGH.IJ  <DIR>\nC:\\S\\ABCDEFGH.IK  <DIR>\n"
                         "C:\\S\\ABCDEFGX  <DIR>\nC:\\S\\ABCEF\\Z.TXT\nC:\\S\\ABCEF  <DIR>\n"
                         "C:\\S\\B  <DIR>\n"
                         "      15 bytes in   14 matched files.")
            << program->name;
    }
}

/// Runs program in a mount namespace of its own in which a pseudo file
/// system (proc, else sysfs) is mounted on point: the mount ends with the
/// run, whatever happens to the test. Status 125 and the reason when none
/// can be mounted.
RunResult run_with_pseudo_mount(const Program& program, const std::vector<std::string>& args,
                                const TestMachine& machine, const std::string& point) {
    return run_program_prepared(program.bin, args, machine.env(), [&point] {
        const char* reason = "cannot make a mount namespace";
        if (unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            for (const char* type : {"proc", "sysfs"}) {
                const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
                if (mount(type, point.c_str(), type, flags, nullptr) == 0) return;
            }
            reason = "cannot mount proc or sysfs";
        }
        const std::string text = std::string(reason) + ": " + std::strerror(errno);
        if (write(STDOUT_FILENO, text.data(), text.size()) < 0) _exit(126);
        _exit(125);
    });
}

// A directory of a pseudo file system is listed and counted like any other,
// sized 0, but shown empty: the kernel's entries are not files of the drive.
// A search may start in it and finds nothing; no path leads below it.
TEST(Walk, PseudoFileSystemIsListedNotEntered) {
    TestMachine machine({{"S/A.TXT", 1}, {"S/KERNEL/"}, {"S/Z/B.TXT", 2}, {"S/Z/Y/C.TXT", 3}});
    const std::string point = machine.tmp.path + "/c/S/KERNEL";
    for (const Program* program : both_programs) {
        RunResult r = run_with_pseudo_mount(*program, {"C:\\S\\", "/B/%S %Z"}, machine, point);
        if (r.status == 125) GTEST_SKIP() << r.out;
        EXPECT_SAME_TEXT(r.out,
                         "C:\\S\\A.TXT 1\nC:\\S\\KERNEL 0\nC:\\S\\Z\\B.TXT 2\nC:\\S\\Z 2\n"
                         "C:\\S\\Z\\Y\\C.TXT 3\nC:\\S\\Z\\Y 3")
            << program->name;
        EXPECT_EQ(r.status, 6) << program->name;
        r = run_with_pseudo_mount(*program, {"C:\\S\\KERNEL\\", "/Q"}, machine, point);
        EXPECT_SAME_TEXT(r.out, "\n%No files matched.\n") << program->name;
        r = run_with_pseudo_mount(*program, {"C:\\S\\KERNEL\\1\\", "/Q"}, machine, point);
        EXPECT_SAME_TEXT(r.out,
                         "\n%Invalid drive or path: C:\\S\\KERNEL\\1\\*.*\n%No files matched.\n")
            << program->name;
    }
}

// nolf sees 8.3 names and walks through them; nolf2c sees the host names.
TEST(Walk, ShortNamesInNolfLongNamesInNolf2c) {
    TestMachine machine({{"S/Program Files/Read Me.text", 10}, {"S/notes.txt", 2}});
    RunResult dos = machine.run(nolf, {"C:\\S\\", "/Q"});
    EXPECT_SAME_TEXT(dos.out,
                     "C:\\S\\NOTES.TXT\nC:\\S\\PROGRA~1\\README~1.TEX\nC:\\S\\PROGRA~1  <DIR>\n"
                     "      12 bytes in    3 matched files.");
    RunResult pvx = machine.run(nolf2c, {"C:\\S\\", "/Q"});
    EXPECT_SAME_TEXT(
        pvx.out,
        "C:\\S\\notes.txt\nC:\\S\\Program Files\\Read Me.text\nC:\\S\\Program Files  <DIR>\n"
        "      12 bytes in    3 matched files.");
}

// Paths resolve without regard to letter case, relative paths from the
// drive's current directory, and ".." stops at the drive's root.
TEST(Walk, RelativeAndCaseInsensitivePaths) {
    TestMachine machine({{"work/SUB/F.TXT", 1}, {"G.TXT", 2}}, default_settings,
                        "drive C: c fixed cwd=\\WORK\n");
    for (const Program* program : both_programs) {
        EXPECT_SAME_TEXT(machine.run(*program, {"sub\\", "/Q"}).out,
                         "C:SUB\\F.TXT\n       1 bytes in    1 matched files.")
            << program->name;
        EXPECT_SAME_TEXT(machine.run(*program, {"c:\\work\\sub\\", "/Q"}).out,
                         "C:\\WORK\\SUB\\F.TXT\n       1 bytes in    1 matched files.")
            << program->name;
        EXPECT_SAME_TEXT(machine.run(*program, {".", "/Q"}).out,
                         "C:.\\SUB\\F.TXT\nC:.\\SUB  <DIR>\n       1 bytes in    2 matched files.")
            << program->name;
    }
    // nolf shows the host's "work" in its 8.3 form, nolf2c as it is.
    EXPECT_SAME_TEXT(
        machine.run(nolf, {"C:..\\..\\..\\", "/Q", "+0"}).out,
        "C:..\\..\\..\\G.TXT\nC:..\\..\\..\\WORK  <DIR>\n       2 bytes in    2 matched files.");
    EXPECT_SAME_TEXT(
        machine.run(nolf2c, {"C:..\\..\\..\\", "/Q", "+0"}).out,
        "C:..\\..\\..\\G.TXT\nC:..\\..\\..\\work  <DIR>\n       2 bytes in    2 matched files.");
}

// Every folder below holds its one file and an empty folder Inner. Meeting
// Notes and meeting notes differ only in letter case.
const std::vector<FixtureEntry> spelling_tree = {
    {"MixedCase/mixed.txt"},     {"MixedCase/Inner/"},         {"My Dir/blank.txt"},
    {"My Dir/Inner/"},           {"lowercaselong/low.txt"},    {"lowercaselong/Inner/"},
    {"UPPERLONGNAME/upper.txt"}, {"UPPERLONGNAME/Inner/"},     {"Meeting Notes/first.txt"},
    {"Meeting Notes/Inner/"},    {"meeting notes/second.txt"}, {"meeting notes/Inner/"},
};

struct SpellingCase {
    const char* title;
    const char* typed;
    // The file of the folder found when the spelling is upper-cased, as a
    // path argument is, and when it is taken as written, as a drive's
    // current directory and a completed path are; nullptr for none.
    const char* upper_cased;
    const char* as_written;
    bool short_name = false;  // a name nolf alone has
};

const SpellingCase spelling_cases[] = {
    {"mixed case", "MixedCase", "mixed.txt", "mixed.txt"},
    {"lower case", "lowercaselong", "low.txt", "low.txt"},
    {"another case, with a blank", "my DIR", "blank.txt", "blank.txt"},
    {"all upper case", "UPPERLONGNAME", "upper.txt", "upper.txt"},
    {"the short name", "MIXEDC~1", "mixed.txt", "mixed.txt", true},
    {"the short name in lower case", "mydir~1", "blank.txt", "blank.txt", true},
    // Of two names that differ only in case the exact spelling wins, else
    // the first in byte order: upper-cased, meeting notes finds Meeting Notes.
    {"the later of two that differ only in case", "meeting notes", "first.txt", "second.txt"},
    {"the earlier of them", "Meeting Notes", "first.txt", "first.txt"},
    {"the later one's short name", "MEETIN~2", "second.txt", "second.txt", true},
    {"no such folder", "MixedCas", nullptr, nullptr},
};

void PrintTo(const SpellingCase& c, std::ostream* os) {
    *os << c.title;
}

class Spelling : public ::testing::TestWithParam<SpellingCase> {};

// A folder is found by its short name or by its own spelling in any letter
// case, through a path argument, a drive's current directory, a completed
// path and "..", and the path shown is the one typed (upper-cased).
TEST_P(Spelling, FindsTheFolderByAnyOfItsNames) {
    const SpellingCase& c = GetParam();
    TestMachine machine(spelling_tree);
    const std::string typed = c.typed;
    std::string upper = typed;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto with_cwd = [&machine](const std::string& cwd) {
        const std::string file = machine.tmp.path + "/cwd.txt";
        write_file(file, "drive C: c fixed \"cwd=" + cwd + "\"\n" + default_settings);
        return std::vector<std::string>{"NOLF_MACHINE=" + file};
    };
    for (const Program* program : both_programs) {
        const bool known = program == &nolf || !c.short_name;
        const char* by_argument = known ? c.upper_cased : nullptr;
        const char* by_name = known ? c.as_written : nullptr;
        const auto shown = [program](const char* name) { return shown_by(*program, name); };
        // Lists the file at the path shown, or says the path is invalid.
        const auto listed = [&shown](const std::string& path, const char* file) {
            return file == nullptr ? "\n%Invalid drive or path: " + path + "*.*"
                                   : path + shown(file);
        };
        const std::string argument = "C:\\" + upper + "\\";
        RunResult r = machine.run(*program, {"C:\\" + typed + "\\*.txt", "/B/%S"});
        EXPECT_SAME_TEXT(r.out, listed(argument, by_argument)) << program->name << " argument";
        EXPECT_EQ(r.status, by_argument == nullptr ? 0 : 1) << program->name;

        r = run_program(program->bin, {".\\*.txt", "/B/%S"}, with_cwd("\\" + typed));
        EXPECT_SAME_TEXT(r.out, listed("C:.\\", by_name)) << program->name << " cwd";

        r = run_program(program->bin, {"..\\*.txt", "/B/%S"}, with_cwd("\\" + typed + "\\Inner"));
        EXPECT_SAME_TEXT(r.out, listed("C:..\\", by_name)) << program->name << " ..";

        r = machine.run(*program, {"--complete-path", "C:\\" + typed + "\\"});
        EXPECT_SAME_TEXT(r.out, by_name == nullptr
                                    ? ""
                                    : "C:\\" + typed + "\\" + shown("Inner") + "\\\n" + "C:\\" +
                                          typed + "\\" + shown(by_name) + "\n")
            << program->name << " completion";
    }
}

INSTANTIATE_TEST_SUITE_P(Walk, Spelling, ::testing::ValuesIn(spelling_cases),
                         [](const auto& param_info) { return case_name(param_info.param.title); });

// On the default machine the working directory is reached by the host's own
// spellings, long ones with blanks and both letter cases among them.
TEST(Walk, TheHostsWorkingDirectoryByItsOwnSpelling) {
    TempDir tmp;
    build_tree(tmp.path, {{"Meeting Notes/first.txt"}, {"Meeting Notes/Inner/"}});
    const std::string cwd = tmp.path + "/Meeting Notes/Inner";
    for (const Program* program : both_programs) {
        RunResult r = run_program_prepared(program->bin, {"..\\*.txt", "/B/%S"}, {},
                                           [&] { EXPECT_EQ(chdir(cwd.c_str()), 0); });
        EXPECT_SAME_TEXT(r.out, program == &nolf ? "C:..\\FIRST.TXT" : "C:..\\first.txt")
            << program->name;
    }
}

// Odd and oversized path arguments end in a listing or a message, never in
// a crash: the path texts grow as needed.
TEST(Walk, OddPathArgumentsNeverCrash) {
    TestMachine machine({{"S/F.TXT", 1}});
    std::string deep;
    for (int i = 0; i < 400; ++i) deep += "SUBDIRECTORY\\";
    const std::vector<std::string> odd = {"",
                                          "::",
                                          ":",
                                          "\\",
                                          "C:\\\\\\",
                                          "\\..\\..\\",
                                          "C:*",
                                          "Z:",
                                          "?:",
                                          "1:",
                                          "C:" + deep,
                                          deep + "*.TXT",
                                          std::string(5000, 'X'),
                                          "C:\\S\\" + std::string(300, 'N') + "\\",
                                          "C:\\S\\F.TXT\\",
                                          "C:S\\..\\S\\.\\"};
    for (const std::string& arg : odd) {
        for (const Program* program : both_programs) {
            RunResult r = machine.run(*program, {arg, "/Q"});
            EXPECT_TRUE(ended_cleanly(r)) << program->name << " " << arg.substr(0, 40) << "\n"
                                          << r.out;
        }
    }
}

// The descent does not nest calls: a tree of over 20,000 levels, far beyond
// what a 1 MiB stack could hold one frame per level of, is walked to its
// bottom.
TEST(Walk, DeepTreeNeedsNoStack) {
    // A walk that recursed would need far more than the 1 MB stack below
    // at either depth; the sanitizers' slower builds walk the shorter chain.
    constexpr int levels = build_slowdown > 1 ? 4000 : 20222;
    TestMachine machine({{"S/"}});
    int fd = build_chain(machine.tmp.path + "/c/S", "D", levels);
    ASSERT_GE(fd, 0);
    int end = openat(fd, "END.TXT", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(end, 0);
    close(end);
    for (const Program* program : both_programs) {
        RunResult r =
            run_program_prepared(program->bin, {"C:\\S\\", "/B", "+30000"}, machine.env(), [] {
                rlimit limit{1 << 20, 1 << 20};
                if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(127);
            });
        // The empty template leaves only the line ends between the entries:
        // every level and the file at the bottom.
        EXPECT_SAME_TEXT(r.out, std::string(levels, '\n')) << program->name;
        EXPECT_EQ(r.status, 255) << program->name;
    }
    // The tree is deeper than any path the removal of the fixture can name:
    // take it down from the bottom, one level at a time.
    unlinkat(fd, "END.TXT", 0);
    for (int i = 0; i < levels; ++i) {
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(parent, 0);
        ASSERT_EQ(unlinkat(parent, "D", AT_REMOVEDIR), 0);
        fd = parent;
    }
    close(fd);
}

// Far below a level, the search gives back the level's listing when it holds
// a few names, and reads it again when the walk comes back for a sibling:
// every sibling on the way back up is found, by its 8.3 name in nolf (where
// names made up from long ones keep the listing), with one worker and with
// many (each level has two subdirectories, so that they are read ahead).
TEST(Walk, SiblingsFarAboveTheBottomAreFoundOnTheWayBack) {
    constexpr int levels = 60;  // beyond the levels whose listings are kept
    std::vector<FixtureEntry> tree;
    std::string dir = "T";
    for (int i = 0; i < levels; ++i) {
        tree.push_back({dir + "/Sibling Folder/f.txt"});
        dir += "/Long Directory Name";
    }
    tree.push_back({dir + "/"});
    TestMachine machine(tree);
    for (const Program* program : both_programs) {
        const bool dos = program == &nolf;
        // The walk goes down the chain first: the deepest sibling comes first.
        std::vector<std::string> lines;
        std::string path = "C:\\T";
        for (int i = 0; i < levels; ++i) {
            lines.push_back(path + (dos ? "\\SIBLIN~1\\F.TXT\n" : "\\Sibling Folder\\f.txt\n"));
            path += dos ? "\\LONGDI~1" : "\\Long Directory Name";
        }
        std::string expected;
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) expected += *line;
        expected += "       0 bytes in   60 matched files.";
        for (const char* workers : {"NOLF_WORKERS=1", "NOLF_WORKERS=8"}) {
            RunResult r = machine.run(*program, {"C:\\T\\f.txt", "/Q"}, {workers});
            EXPECT_SAME_TEXT(r.out, expected) << program->name << " " << workers;
            EXPECT_EQ(r.status, levels) << program->name << " " << workers;
        }
    }
}

// Under a low limit of open files (ulimit -n 16) the walk keeps fewer
// directories open and reopens them as it climbs back: a deep chain and a
// wide tree list exactly what they list without the limit, with one worker
// and with many. Where not even one more directory can be opened, the run
// says so instead of ending with a listing that looks whole.
TEST(Walk, LowDescriptorLimitLosesNothing) {
    // Far deeper than the levels 16 descriptors can hold open, at either depth.
    constexpr int levels = build_slowdown > 1 ? 600 : 3000;
    TestMachine machine({{"W/a/1"}, {"W/a/2"}, {"W/b/c/d/3"}, {"W/e/"}});
    for (int i = 0; i < 300; ++i) {
        write_file(machine.tmp.path + "/c/W/b/f" + std::to_string(i), "");
        const std::string sub = machine.tmp.path + "/c/W/s" + std::to_string(i % 40);
        mkdir(sub.c_str(), 0755);
        write_file(sub + "/g" + std::to_string(i), "");
    }
    int fd = build_chain(machine.tmp.path + "/c", "D", levels);
    ASSERT_GE(fd, 0);
    const auto limited = [](rlim_t files) {
        return [files] {
            rlimit limit{files, files};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
        };
    };
    for (const Program* program : both_programs) {
        for (const char* workers : {"NOLF_WORKERS=1", "NOLF_WORKERS=8"}) {
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"C:\\D\\", "/B/%S", "+5000"},
                  std::vector<std::string>{"C:\\W\\", "/Q"}}) {
                RunResult free_run = machine.run(*program, args, {workers});
                RunResult r =
                    run_program_prepared(program->bin, args, machine.env({workers}), limited(16));
                EXPECT_SAME_TEXT(r.out, free_run.out) << program->name << " " << workers;
                EXPECT_EQ(r.status, free_run.status) << program->name << " " << workers;
            }
        }
        // The standard streams, the drive's root and one level below it.
        RunResult r =
            run_program_prepared(program->bin, {"C:\\D\\", "/Q"}, machine.env(), limited(5));
        EXPECT_TRUE(
            r.out.ends_with("\n%Too many open files: the search cannot open a directory "
                            "(the limit of open files is too low)\n"))
            << program->name << ": " << r.out;
        EXPECT_EQ(r.status, 0) << program->name;
    }
    // The chain is deeper than any path the removal of the fixture can name:
    // take it down from the bottom, one level at a time.
    for (int i = 0; i < levels; ++i) {
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(parent, 0);
        ASSERT_EQ(unlinkat(parent, "D", AT_REMOVEDIR), 0);
        fd = parent;
    }
    close(fd);
}

}  // namespace
