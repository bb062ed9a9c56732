// Hostile trees and hostile surroundings, on both programs: names holding
// '\' or control bytes, special files, bad machine descriptions, a working
// directory that cannot be reached, and standard output that cannot be
// written. The answer is a correct listing or one clear message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/e2e_support.h"

namespace {

struct TreeCase {
    const char* title;
    std::vector<FixtureEntry> tree;
    const char* start;
    const char* nolf_listing;
    const char* nolf2c_listing;
};

class HostileTree : public testing::TestWithParam<TreeCase> {};

// The whole /Q listing (every size is 0) and the status.
TEST_P(HostileTree, ListsEveryNameSafely) {
    const TreeCase& c = GetParam();
    TestMachine machine(c.tree);
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {c.start, "/Q"});
        const std::string lines = program == &nolf ? c.nolf_listing : c.nolf2c_listing;
        const int count = lines.starts_with("\n%")
                              ? 0
                              : static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
        char totals[64];
        std::snprintf(totals, sizeof totals, "       0 bytes in %4d matched files.", count);
        EXPECT_SAME_TEXT(r.out, lines + (count == 0 ? "%No files matched.\n" : totals))
            << program->name;
        EXPECT_EQ(r.status, count) << program->name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileTree,
    testing::Values(
        // Names that would read as ".." or as a deeper path: the walk ends,
        // every directory is listed once with its own contents.
        TreeCase{"backslash names",
                 {{"T/a\\../"}, {"T/b\\../"}, {"T/x/y/in"}, {"T/x\\y/own"}},
                 "C:\\T\\",
                 "C:\\T\\A_~1  <DIR>\nC:\\T\\B_~1  <DIR>\nC:\\T\\X  <DIR>\n"
                 "C:\\T\\X\\Y\\IN\nC:\\T\\X\\Y  <DIR>\nC:\\T\\X_Y~1\\OWN\nC:\\T\\X_Y~1  <DIR>\n",
                 "C:\\T\\a_..  <DIR>\nC:\\T\\b_..  <DIR>\nC:\\T\\x  <DIR>\n"
                 "C:\\T\\x\\y\\in\nC:\\T\\x\\y  <DIR>\nC:\\T\\x_y\\own\nC:\\T\\x_y  <DIR>\n"},
        // Paths passed back resolve through the shown names.
        TreeCase{"start below a shown name (nolf2c)",
                 {{"T/x\\y/own"}, {"T/x\\y/s\x01/deep"}},
                 "C:\\T\\x_y\\s_\\",
                 "\n%Invalid drive or path: C:\\T\\X_Y\\S_\\*.*\n",
                 "C:\\T\\X_Y\\S_\\deep\n"},
        TreeCase{"start below a shown name (nolf)",
                 {{"T/x\\y/own"}, {"T/x\\y/s\x01/deep"}},
                 "C:\\T\\X_Y~1\\S_~1\\",
                 "C:\\T\\X_Y~1\\S_~1\\DEEP\n",
                 "\n%Invalid drive or path: C:\\T\\X_Y~1\\S_~1\\*.*\n"},
        // A raw control byte names nothing, so it is never printed back.
        TreeCase{"raw control byte in the start path",
                 {{"T/Q\x01/deep"}},
                 "C:\\T\\Q\x01\\",
                 "\n%Invalid drive or path: C:\\T\\Q\x01\\*.*\n",
                 "\n%Invalid drive or path: C:\\T\\Q\x01\\*.*\n"},
        // Characters an 8.3 name cannot hold become '_' in nolf, as control
        // bytes do; '!' and '#' it can.
        TreeCase{
            "characters of no 8.3 name",
            {{"T/a+b.txt"}, {"T/a,b;c=d"}, {"T/l<m>n|o:p"}, {"T/ok!#"}, {"T/q\"*?"}, {"T/x[y]"}},
            "C:\\T\\",
            "C:\\T\\A_B~1.TXT\nC:\\T\\A_B_C_~1\nC:\\T\\L_M_N_~1\nC:\\T\\OK!#\nC:\\T\\Q___~1\n"
            "C:\\T\\X_Y_~1\n",
            "C:\\T\\a+b.txt\nC:\\T\\a,b;c=d\nC:\\T\\l<m>n|o:p\nC:\\T\\ok!#\nC:\\T\\q\"*?\n"
            "C:\\T\\x[y]\n"},
        // Nothing that can drive a terminal or split a line is printed.
        TreeCase{"control bytes",
                 {{"T/e\x1B[2J"}, {"T/cr\r\nlf"}, {"T/del\x7F"}, {"T/tab\tx"}},
                 "C:\\T\\",
                 "C:\\T\\CR__LF~1\nC:\\T\\DEL_~1\nC:\\T\\E__2J~1\nC:\\T\\TAB_X~1\n",
                 "C:\\T\\cr__lf\nC:\\T\\del_\nC:\\T\\e_[2J\nC:\\T\\tab_x\n"},
        // A C1 control (U+009B, CSI, as UTF-8) and a lone byte of no UTF-8
        // sequence (0x9B) are control characters too; other characters of
        // UTF-8 stay in nolf2c. The shown name leads back to the directory.
        TreeCase{"C1 controls and invalid UTF-8",
                 {{"T/c\xC2\x9B"
                   "1m"},
                  {"T/ok\xC3\xA9"},
                  {"T/l\x9B/deep"}},
                 "C:\\T\\",
                 "C:\\T\\C_1M~1\nC:\\T\\OK_~1\nC:\\T\\L_~1\\DEEP\nC:\\T\\L_~1  <DIR>\n",
                 "C:\\T\\c_1m\nC:\\T\\ok\xC3\xA9\nC:\\T\\l_\\deep\nC:\\T\\l_  <DIR>\n"},
        TreeCase{"start below a shown C1 name (nolf2c)",
                 {{"T/l\x9B/deep"}},
                 "C:\\T\\l_\\",
                 "\n%Invalid drive or path: C:\\T\\L_\\*.*\n",
                 "C:\\T\\L_\\deep\n"},
        // Taken spellings, compared without regard to case, get the lowest
        // free number, in the directory's sorted order.
        TreeCase{"duplicates after substitution",
                 {{"T/d_.txt"}, {"T/d\x01.txt"}, {"T/D\x02.txt"}, {"T/d\x03"}, {"T/d\x04"}},
                 "C:\\T\\",
                 "C:\\T\\D_~1.TXT\nC:\\T\\D_~2.TXT\nC:\\T\\D_~1\nC:\\T\\D_~2\nC:\\T\\D_.TXT\n",
                 "C:\\T\\D_~1.txt\nC:\\T\\d_~2.txt\nC:\\T\\d_\nC:\\T\\d_~1\nC:\\T\\d_.txt\n"}),
    [](const testing::TestParamInfo<TreeCase>& param_info) {
        return case_name(param_info.param.title);
    });

void make_socket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// A FIFO is listed, never opened (which would wait for a writer); a file
// past 4 GiB shows the largest size the field holds.
TEST(HostileFiles, FifoSocketAndHugeFileAreListed) {
    TestMachine machine({{"S/big", 5ull << 30}});
    const std::string dir = machine.tmp.path + "/c/S/";
    ASSERT_EQ(mkfifo((dir + "pipe").c_str(), 0644), 0);
    make_socket(dir + "sock");
    const timespec times[2] = {{utc_seconds("1993-09-30 14:03:00"), 0},
                               {utc_seconds("1993-09-30 14:03:00"), 0}};
    for (const char* name : {"pipe", "sock"}) {
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + name).c_str(), times, 0), 0);
    }
    for (const Program* program : both_programs) {
        const bool dos = program == &nolf;
        RunResult r = machine.run(*program, {"C:\\S\\", "/V"});
        EXPECT_SAME_TEXT(
            r.out, std::string("            09-30-93 14:03:00 4294967295 C:\\S\\") +
                       (dos ? "BIG" : "big") + "\n" +
                       "            09-30-93 14:03:00       0 C:\\S\\" + (dos ? "PIPE" : "pipe") +
                       "\n" + "            09-30-93 14:03:00       0 C:\\S\\" +
                       (dos ? "SOCK" : "sock") + "\n" + "4294967295 bytes in    3 matched files.")
            << program->name;
        EXPECT_EQ(r.status, 3);
    }
}

// A description must be a regular file of at most 1 MiB: a FIFO would wait
// for a writer for ever, a device or a huge file would be read without end.
TEST(HostileDescription, OnlyASmallRegularFileIsRead) {
    TempDir tmp;
    build_tree(tmp.path, {{"c/F"}});
    const std::string fifo = tmp.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string head = "drive C: c fixed\n";
    const std::string limit = tmp.path + "/limit.txt";
    write_file(limit, head + std::string((1 << 20) - head.size() - 1, '#') + "\n");
    const std::string over = tmp.path + "/over.txt";
    write_file(over, head + std::string((1 << 20) - head.size(), '#') + "\n");
    struct Case {
        std::string description;
        std::string out;
    };
    const Case cases[] = {
        {fifo, "%Machine description " + fifo + ": not a regular file\n"},
        {"/dev/zero", "%Machine description /dev/zero: not a regular file\n"},
        {over, "%Machine description " + over + ": larger than 1 MiB\n"},
        {limit, "C:\\F\n       0 bytes in    1 matched files."},
    };
    for (const Case& c : cases) {
        for (const Program* program : both_programs) {
            RunResult r =
                run_program(program->bin, {"C:\\", "/Q"}, {"NOLF_MACHINE=" + c.description});
            EXPECT_SAME_TEXT(r.out, c.out) << program->name;
            EXPECT_EQ(r.status, c.out.starts_with("%") ? 0 : 1) << program->name;
        }
    }
}

// The default machine: drive C: is the host's root, its current directory
// the working directory, written in the names the program shows.
TEST(HostileWorkingDirectory, ReachedThroughShownNames) {
    TempDir tmp;
    build_tree(tmp.path, {{"p_q/clean"}, {"p\\q/mine"}});
    const std::string cwd = tmp.path + "/p\\q";
    for (const Program* program : both_programs) {
        RunResult r = run_program_prepared(program->bin, {".", "/Q"}, {},
                                           [&] { EXPECT_EQ(chdir(cwd.c_str()), 0); });
        EXPECT_SAME_TEXT(r.out, std::string("C:.\\") + (program == &nolf ? "MINE" : "mine") +
                                    "\n       0 bytes in    1 matched files.")
            << program->name;
        EXPECT_EQ(r.status, 1);
    }
}

// A deleted working directory makes a relative path fail; it never means
// the root, which would walk the whole host.
TEST(HostileWorkingDirectory, DeletedOneFailsRelativePaths) {
    TempDir tmp;
    const std::string gone = tmp.path + "/gone";
    for (const char* path : {".", "SUB\\*.*"}) {
        for (const Program* program : both_programs) {
            RunResult r = run_program_prepared(program->bin, {path, "/Q"}, {}, [&] {
                if (mkdir(gone.c_str(), 0755) != 0 || chdir(gone.c_str()) != 0 ||
                    rmdir(gone.c_str()) != 0) {
                    _exit(126);
                }
            });
            const std::string root = std::string(path) == "." ? "C:.\\" : "C:SUB\\";
            EXPECT_SAME_TEXT(r.out,
                             "\n%Invalid drive or path: " + root + "*.*\n%No files matched.\n")
                << program->name << " " << path;
            EXPECT_EQ(r.status, 0);
        }
    }
}

struct WriteCase {
    const char* title;
    bool long_listing;    // past the output buffer: the failure comes during the walk
    void (*prepare)();    // sets up standard output in the child
    const char* message;  // on standard error; "" for none
    int status;
};

void to_dev_full() {
    int fd = open("/dev/full", O_WRONLY);
    dup2(fd, 1);
    close(fd);
}

void to_closed_pipe(bool ignore_sigpipe) {
    int ends[2];
    if (pipe(ends) != 0) _exit(126);
    close(ends[0]);
    dup2(ends[1], 1);
    close(ends[1]);
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
}

// Standard error is what the test captures; standard output goes where the
// case sends it. A cut listing ends with status 0 and one message.
TEST(HostileOutput, FailedWriteStopsWithOneMessage) {
    const WriteCase cases[] = {
        {"full device, written at the end", false, to_dev_full,
         "%Cannot write standard output: No space left on device\n", 0},
        {"full device, written during the walk", true, to_dev_full,
         "%Cannot write standard output: No space left on device\n", 0},
        {"reader gone, SIGPIPE ignored", true, [] { to_closed_pipe(true); },
         "%Cannot write standard output: Broken pipe\n", 0},
        {"closed", true, [] { close(1); }, "%Cannot write standard output: Bad file descriptor\n",
         0},
        // As under "| head": the signal ends the program, silently.
        {"reader gone, SIGPIPE as usual", true, [] { to_closed_pipe(false); }, "", 128 + SIGPIPE},
    };
    std::vector<FixtureEntry> tree;
    for (int i = 0; i < 6000; ++i) tree.push_back({"S/F" + std::to_string(10000 + i)});
    const TestMachine long_listing(tree);
    const TestMachine short_listing({{"S/F1"}, {"S/F2"}});
    for (const WriteCase& c : cases) {
        const TestMachine& machine = c.long_listing ? long_listing : short_listing;
        for (const Program* program : both_programs) {
            RunResult r =
                run_program_prepared(program->bin, {"C:\\S\\", "/Q"}, machine.env(), c.prepare);
            EXPECT_SAME_TEXT(r.out, c.message) << program->name << ": " << c.title;
            EXPECT_EQ(r.status, c.status) << program->name << ": " << c.title;
        }
    }
}

}  // namespace
