// What the host cannot give the search, on both programs: entries whose
// stat fails are listed with what their directory tells and reported on
// standard error; a directory that cannot be opened or read is reported
// there; a directory whose listing never ends ends at the limit of names
// with a report, and the walk goes on. The faults come from a system
// call filter and, where this machine can mount one, a FUSE file system
// that lies (tests/support/odd_fs.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e_support.h"
#include "tests/support/service.h"

namespace {

const std::string fields = "/B/%A %Z %T %I %S";

/// Runs argv[0] with the rest as arguments in env, standard error apart:
/// into *errors.
RunResult run_apart(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& scratch, std::string* errors) {
    const std::string path = scratch + "/stderr.txt";
    RunResult r = run_program_prepared(argv[0], {argv.begin() + 1, argv.end()}, env, [&] {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 2) != 2) _exit(126);
    });
    *errors = file_text(path);
    return r;
}

// A filter that refuses every stat of a directory's entries (and nothing
// else): each entry is listed by its name and kind, without size, at the
// earliest time, and told on standard error once; a subdirectory whose
// entry could not be read is still entered.
TEST(HostFaults, EntriesWhoseStatIsRefusedAreListedAndTold) {
    TestMachine machine({{"S/a.txt", 5, "2001-02-03 04:05:06"}, {"S/sub/x", 7}});
    const std::string c = machine.tmp.path + "/c";
    for (const Program* program : both_programs) {
        std::string errors;
        RunResult r = run_apart(
            {REFUSE_CALLS_BIN, "EIO", "entry-stat", "--", program->bin, "C:\\S\\", fields},
            machine.env(), machine.tmp.path, &errors);
        if (r.status == 125) GTEST_SKIP() << "no seccomp filter here: " << r.out;
        EXPECT_SAME_TEXT(r.out, shown_by(*program,
                                         "A      0 01-01-80 00:00:00 C:\\S\\a.txt\n"
                                         "A      0 01-01-80 00:00:00 C:\\S\\sub\\x\n"
                                         " D     0 01-01-80 00:00:00 C:\\S\\sub"))
            << program->name;
        EXPECT_EQ(r.status, 3) << program->name;
        EXPECT_SAME_TEXT(errors, "%Cannot read the entry " + c +
                                     "/S/a.txt: Input/output error\n"
                                     "%Cannot read the entry " +
                                     c +
                                     "/S/sub: Input/output error\n"
                                     "%Cannot read the entry " +
                                     c + "/S/sub/x: Input/output error\n")
            << program->name;
    }
}

// Where the host's names hold control bytes, the report writes them as
// octal escapes: one report is one line.
TEST(HostFaults, ReportsKeepToOneLine) {
    TestMachine machine({{"S/line\nbreak", 1}});
    std::string errors;
    RunResult r =
        run_apart({REFUSE_CALLS_BIN, "EIO", "entry-stat", "--", nolf2c.bin, "C:\\S\\", "/B/%F"},
                  machine.env(), machine.tmp.path, &errors);
    if (r.status == 125) GTEST_SKIP() << "no seccomp filter here: " << r.out;
    EXPECT_SAME_TEXT(errors, "%Cannot read the entry " + machine.tmp.path +
                                 "/c/S/line\\012break: Input/output error\n");
}

// A directory whose reading fails (a filter refuses it, with EIO or with
// EPERM) is told on standard error with the reason, as well as by the
// message of a start directory that cannot be searched.
TEST(HostFaults, ADirectoryThatCannotBeReadIsTold) {
    TestMachine machine({{"S/a.txt", 5}});
    const std::pair<const char*, const char*> refusals[] = {{"EIO", "Input/output error"},
                                                            {"EPERM", "Operation not permitted"}};
    for (const Program* program : both_programs) {
        for (const auto& [error, reason] : refusals) {
            std::string errors;
            RunResult r = run_apart(
                {REFUSE_CALLS_BIN, error, "getdents64", "--", program->bin, "C:\\S\\", "/Q"},
                machine.env(), machine.tmp.path, &errors);
            if (r.status == 125) GTEST_SKIP() << "no seccomp filter here: " << r.out;
            EXPECT_SAME_TEXT(r.out, "\n%Invalid drive or path: C:\\S\\*.*\n%No files matched.\n")
                << program->name << " " << error;
            EXPECT_SAME_TEXT(
                errors, "%Cannot read the directory " + machine.tmp.path + "/c/S: " + reason + "\n")
                << program->name << " " << error;
        }
    }
}

// A directory of more names than the limit (lowered for the test) lists as
// many as the limit, the first the host gave, and is told on standard error;
// the walk goes on with the next directory. The workers, which read wide
// directories ahead, hold no more of it than the search would.
TEST(HostFaults, ADirectoryOfMoreNamesThanTheLimitEndsThere) {
    constexpr int limit = 1500;
    std::vector<FixtureEntry> tree;
    for (int i = 0; i < 2000; ++i) tree.push_back({"S/A/F" + std::to_string(i), 1});
    for (int i = 0; i < 1200; ++i) tree.push_back({"S/B/G" + std::to_string(i), 1});
    TestMachine machine(tree);
    for (const Program* program : both_programs) {
        for (const char* workers : {"NOLF_WORKERS=1", "NOLF_WORKERS=8"}) {
            std::string errors;
            RunResult r =
                run_apart({program->fault_bin, "C:\\S\\", "/Q"},
                          machine.env({workers, "NOLF_TEST_NAME_LIMIT=" + std::to_string(limit)}),
                          machine.tmp.path, &errors);
            EXPECT_TRUE(r.out.ends_with("\n    2700 bytes in 2702 matched files."))
                << program->name << " " << workers << ": " << r.out.substr(r.out.size() - 100);
            EXPECT_SAME_TEXT(errors, "%Too many names: " + machine.tmp.path +
                                         "/c/S/A holds more than 1500; the first 1500 are "
                                         "listed\n")
                << program->name << " " << workers;
        }
    }
}

/// odd_fs mounted on the folder c of a temporary directory, with a machine
/// description whose drive C: it is; skipped stays set, with the reason,
/// where it cannot be mounted.
struct OddFs {
    TempDir tmp;
    std::string mount = tmp.path + "/c";
    std::string skipped;
    std::unique_ptr<Service> driver;
    OddFs() {
        if (std::string(ODD_FS_BIN).empty()) {
            skipped = "libfuse3 was not there when the tests were built";
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            skipped = "no usable /dev/fuse here";
            return;
        }
        mkdir(mount.c_str(), 0755);
        write_file(tmp.path + "/machine.txt", "drive C: c fixed\n" + std::string(default_settings));
        driver = std::make_unique<Service>(std::vector<std::string>{ODD_FS_BIN, mount},
                                           tmp.path + "/odd_fs.log", 300 * build_slowdown);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            struct statfs fs;
            if (statfs(mount.c_str(), &fs) == 0 && fs.f_type == 0x65735546) return;
            if (!driver->running() || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        skipped = "odd_fs could not mount: " + file_text(tmp.path + "/odd_fs.log");
    }
    ~OddFs() {
        if (!skipped.empty()) return;
        const std::string fusermount = find_program("fusermount3");
        if (fusermount.empty() ||
            run_tool({fusermount, "-u", mount}, tmp.path + "/umount.log", 30) != 0) {
            umount2(mount.c_str(), MNT_DETACH);
        }
        driver.reset();
    }
    std::vector<std::string> env(const std::string& extra = "") const {
        std::vector<std::string> words = {"NOLF_MACHINE=" + tmp.path + "/machine.txt"};
        if (!extra.empty()) words.push_back(extra);
        return words;
    }
};

// A file system that fails the stat of some entries: those are listed and
// told; an entry gone when it is looked up is neither. Directories that it
// fails to open or to read are neither listed nor entered, as those that
// cannot be searched, and each is told; the walk goes on past them.
TEST(RealSoftware, FuseFileSystemFailingSomeCalls) {
    OddFs fs;
    if (!fs.skipped.empty()) GTEST_SKIP() << fs.skipped;
    const std::string m = fs.mount;
    const struct {
        const char* start;
        const char* listed;
        int status;
        std::string told;
    } cases[] = {
        {"C:\\S\\",
         "A      0 01-01-80 00:00:00 C:\\S\\broken\n"
         "A      1 09-30-93 14:03:00 C:\\S\\good\n"
         "A      2 09-30-93 14:03:00 C:\\S\\sub\\inner\n"
         " D     2 09-30-93 14:03:00 C:\\S\\sub",
         4,
         // The stat of brokendir fails, and so does its open.
         "%Cannot read the entry " + m + "/S/broken: Input/output error\n" +
             "%Cannot read the entry " + m + "/S/brokendir: Input/output error\n" +
             "%Cannot read the directory " + m + "/S/brokendir: Input/output error\n"},
        {"C:\\R\\",
         "A      4 09-30-93 14:03:00 C:\\R\\fine\\f\n"
         " D     4 09-30-93 14:03:00 C:\\R\\fine",
         2,
         "%Cannot read the directory " + m + "/R/unlistable: Input/output error\n" +
             "%Cannot read the directory " + m + "/R/unopenable: Input/output error\n"},
    };
    for (const Program* program : both_programs) {
        for (const auto& c : cases) {
            std::string errors;
            RunResult r =
                run_apart({program->bin, c.start, fields}, fs.env(), fs.tmp.path, &errors);
            EXPECT_SAME_TEXT(r.out, shown_by(*program, c.listed))
                << program->name << " " << c.start;
            EXPECT_EQ(r.status, c.status) << program->name << " " << c.start;
            EXPECT_SAME_TEXT(errors, c.told) << program->name << " " << c.start;
        }
    }
}

// A directory whose listing never ends ends at the limit of names (lowered
// for the test) with a report, in memory that the limit bounds, and the
// walk goes on to the next directory.
TEST(RealSoftware, FuseDirectoryWithoutEndEndsAtTheLimit) {
    OddFs fs;
    if (!fs.skipped.empty()) GTEST_SKIP() << fs.skipped;
    constexpr int limit = 5000;
    for (const Program* program : both_programs) {
        std::string errors;
        RunResult r = run_apart({program->fault_bin, "C:\\E\\", "/Q"},
                                fs.env("NOLF_TEST_NAME_LIMIT=" + std::to_string(limit)),
                                fs.tmp.path, &errors);
        int listed = 0;
        const std::string inside = shown_by(*program, "C:\\E\\endless\\");
        for (std::size_t at = r.out.find(inside); at != std::string::npos;
             at = r.out.find(inside, at + 1)) {
            ++listed;
        }
        EXPECT_EQ(listed, limit) << program->name;
        EXPECT_TRUE(r.out.ends_with(shown_by(*program, "C:\\E\\endless") + "  <DIR>\n" +
                                    shown_by(*program, "C:\\E\\later\\after\nC:\\E\\later") +
                                    "  <DIR>\n       3 bytes in 5003 matched files."))
            << program->name << ": " << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        EXPECT_EQ(r.status, 255) << program->name;
        EXPECT_SAME_TEXT(errors, "%Too many names: " + fs.mount +
                                     "/E/endless holds more than 5000; the first 5000 are "
                                     "listed\n")
            << program->name;
        // A few megabytes; the sanitizers' own bookkeeping takes far more.
        if (build_slowdown == 1) {
            EXPECT_LT(r.peak_kb, 64 * 1024) << program->name;
        }
    }
}

}  // namespace
