// The entries' metadata is fetched by a pool of workers: whatever their
// number and timing, every listing is the one the serial search gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/machine/metadata/entry_meta.h"
#include "tests/e2e_support.h"
#include "tests/support/service.h"

namespace {

const char* const worker_counts[] = {"2", "3", "8", "16"};

// Twelve top directories of ten subdirectories of 25 files each, with long
// names that nolf shortens, sizes and times of every kind, DOS attributes,
// read-only files, links and empty directories; a directory of 1,100 files;
// and a chain 40 levels deep.
std::vector<FixtureEntry> wide_tree() {
    std::vector<FixtureEntry> tree;
    const char* const attrs[] = {"", "dosattrib=0x22", "ro", "dosattrib=0x25",
                                 "", "dosattrib=junk"};
    for (int t = 0; t < 12; ++t) {
        const std::string top = "S/Top directory " + std::to_string(t) + "/";
        tree.push_back({top + "EMPTY/"});
        for (int m = 0; m < 10; ++m) {
            const std::string mid = top + "M" + std::to_string(m) + "/";
            tree.push_back({mid + "link", 0, "", "link=nowhere"});
            for (int f = 0; f < 25; ++f) {
                const int n = (t * 10 + m) * 25 + f;
                std::string name = f % 3 == 0 ? "Long file name " + std::to_string(f) + ".text"
                                              : "F" + std::to_string(f) + ".DAT";
                char time[24];
                std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", 1985 + n % 40,
                              1 + n % 12, 1 + n % 28, n % 24, n % 60, n % 60);
                tree.push_back(
                    {mid + name, static_cast<std::uint64_t>(n * 37 % 100000), time, attrs[n % 6]});
            }
        }
    }
    // A directory too wide to be read ahead, which the search reads itself,
    // with subdirectories that are.
    for (int f = 0; f < 1100; ++f) tree.push_back({"S/Wide/W" + std::to_string(f), 1});
    for (int d = 0; d < 3; ++d) tree.push_back({"S/Wide/D" + std::to_string(d) + "/F", 2});
    // A chain the workers read ahead level after level, a file at each.
    std::string deep = "S/Deep/";
    for (int level = 0; level < 40; ++level) {
        deep += "L" + std::to_string(level) + "/";
        tree.push_back(
            {deep + "Z" + std::to_string(level) + ".TXT", static_cast<std::uint64_t>(level)});
    }
    return tree;
}

TEST(Parallel, EveryWorkerCountListsAsTheSerialSearch) {
    TestMachine machine(wide_tree());
    for (const Program* program : both_programs) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"C:\\S\\", "/C"}, std::vector<std::string>{"C:\\S\\"},
              std::vector<std::string>{"C:\\S\\", "/V", "+1"},
              // Directories read ahead that the walk never enters: excluded,
              // or below the level limit.
              std::vector<std::string>{"C:\\S\\", "/EM4,EMPTY,L7"},
              std::vector<std::string>{"C:\\S\\", "+3", "/Q"}}) {
            RunResult serial = machine.run(*program, args, {"NOLF_WORKERS=1"});
            ASSERT_GT(serial.status, 0) << program->name;
            ASSERT_NE(serial.out.find("matched files."), std::string::npos) << serial.out;
            // The walk goes down the chain to where it is stopped, no further.
            if (args.size() == 2 && args[1][1] == 'E') {
                EXPECT_NE(serial.out.find("Z6  "), std::string::npos) << program->name;
                EXPECT_EQ(serial.out.find("Z7  "), std::string::npos) << program->name;
            }
            for (const char* workers : worker_counts) {
                RunResult r = machine.run(*program, args, {std::string("NOLF_WORKERS=") + workers});
                EXPECT_SAME_TEXT(r.out, serial.out)
                    << program->name << " with " << workers << " workers";
                EXPECT_EQ(r.status, serial.status) << program->name << " with " << workers;
            }
        }
    }
}

// A directory of 1,100 subdirectories, each read ahead in a few
// microseconds: a worker picks several of them at once, reads them in a
// row and hands them over together. Every tenth holds a directory of its
// own, which the source made from its slot offers in turn.
TEST(Parallel, ADirectoryOfManySubdirectoriesListsAsTheSerialSearch) {
    std::vector<FixtureEntry> tree;
    for (int d = 0; d < 1100; ++d) {
        const std::string dir = "S/Many/D" + std::to_string(d) + "/";
        tree.push_back({dir + "F" + std::to_string(d), static_cast<std::uint64_t>(d)});
        if (d % 10 == 0) tree.push_back({dir + "Below/G" + std::to_string(d), 1});
    }
    TestMachine machine(tree);
    for (const Program* program : both_programs) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"C:\\S\\"}, std::vector<std::string>{"C:\\S\\", "/Q"}}) {
            RunResult serial = machine.run(*program, args, {"NOLF_WORKERS=1"});
            ASSERT_NE(serial.out.find("G1090"), std::string::npos) << serial.out;
            for (const char* workers : {"3", "16"}) {
                RunResult r = machine.run(*program, args, {std::string("NOLF_WORKERS=") + workers});
                EXPECT_SAME_TEXT(r.out, serial.out)
                    << program->name << " with " << workers << " workers";
                EXPECT_EQ(r.status, serial.status) << program->name << " with " << workers;
            }
        }
    }
}

// A run that has read from the disk takes a larger pool and window, as it
// would on a cold cache (the fault programs count the blocks read as the
// test says). Its listing is the serial search's, with as many descriptors
// as the process may open and with a few.
TEST(Parallel, TheLargerPoolOfAColdCacheListsAsTheSerialSearch) {
    std::vector<FixtureEntry> tree = wide_tree();
    for (int d = 0; d < 600; ++d) {
        const std::string dir = "S/Many/D" + std::to_string(d) + "/";
        tree.push_back({dir + "F" + std::to_string(d), static_cast<std::uint64_t>(d)});
        if (d % 10 == 0) tree.push_back({dir + "Below/G" + std::to_string(d), 1});
    }
    TestMachine machine(tree);
    const auto few_descriptors = [] {
        rlimit limit{160, 160};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    };
    for (const Program* program : both_programs) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"C:\\S\\"}, std::vector<std::string>{"C:\\S\\", "/Q"},
              std::vector<std::string>{"C:\\S\\", "/C", "+2"}}) {
            RunResult serial = machine.run(*program, args, {"NOLF_WORKERS=1"});
            ASSERT_GT(serial.status, 0) << program->name;
            const std::vector<std::string> cold = machine.env({"NOLF_TEST_BLOCKS_READ=1"});
            RunResult r = run_program(program->fault_bin, args, cold);
            EXPECT_SAME_TEXT(r.out, serial.out) << program->name;
            EXPECT_EQ(r.status, serial.status) << program->name;
            RunResult few = run_program_prepared(program->fault_bin, args, cold, few_descriptors);
            EXPECT_SAME_TEXT(few.out, serial.out) << program->name << " with 160 descriptors";
            EXPECT_EQ(few.status, serial.status) << program->name << " with 160 descriptors";
        }
    }
}

// A directory wider than the window of metadata the workers fetch ahead:
// each place of the window is used again and again, and every entry must
// show its own size; the subdirectories, spread over the whole listing, are
// entered after the window has moved far past them.
TEST(Parallel, AListingWiderThanTheWindowShowsEachEntrysOwnMetadata) {
    const std::size_t count = meta_window + 700;
    std::vector<FixtureEntry> tree;
    std::map<std::string, std::uint64_t> expected;  // shown name: size
    std::uint64_t total = 0;
    char name[32];
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t size = i * 7 % 1000;
        if (i % 1500 == 0) {
            std::snprintf(name, sizeof name, "D%05zu", i);
            tree.push_back({std::string("S/W/") + name + "/IN" + std::to_string(i), size});
            expected[std::string("IN") + std::to_string(i)] = size;
        } else {
            std::snprintf(name, sizeof name, "F%05zu", i);
            tree.push_back({std::string("S/W/") + name + ".TXT", size});
            expected[name] = size;
        }
        total += size;
    }
    TestMachine machine(tree);
    for (const char* workers : {"1", "3", "16"}) {
        RunResult r = machine.run(nolf2c, {"C:\\S\\W\\"}, {std::string("NOLF_WORKERS=") + workers});
        std::map<std::string, std::uint64_t> shown;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string shown_name, extension, size;
            const auto numbered = [&shown_name](const char* prefix) {
                const std::size_t n = std::strlen(prefix);
                return shown_name.rfind(prefix, 0) == 0 && shown_name.size() > n &&
                       std::isdigit(static_cast<unsigned char>(shown_name[n]));
            };
            if (!(fields >> shown_name >> extension >> size) ||
                !(numbered("F") || numbered("IN"))) {
                continue;
            }
            shown[shown_name] = std::stoull(size);
        }
        EXPECT_EQ(shown, expected) << workers << " workers";
        EXPECT_NE(r.out.find(" " + std::to_string(total) + " bytes in"), std::string::npos)
            << workers << " workers";
    }
}

// While the listing waits for a key, entries vanish: the rest of the
// directory being read, files of a later directory and a whole later
// directory. What comes after the key is looked up after it, with one worker
// and with many.
TEST(Parallel, EntriesRemovedDuringAPauseAreNotListed) {
    std::vector<FixtureEntry> tree;
    for (int f = 0; f < 20; ++f) tree.push_back({"S/A/F" + std::to_string(100 + f), 1});
    for (int f = 0; f < 10; ++f) tree.push_back({"S/B/F" + std::to_string(100 + f), 1});
    for (int f = 0; f < 5; ++f) tree.push_back({"S/C/F" + std::to_string(100 + f), 1});
    tree.push_back({"S/C/D/G", 1});
    // Five entries a page: the first pause comes within A.
    std::vector<std::string> lines;
    for (int f = 0; f < 10; ++f) lines.push_back("C:\\S\\A\\F" + std::to_string(100 + f));
    lines.push_back("C:\\S\\A  <DIR>");
    for (int f = 5; f < 10; ++f) lines.push_back("C:\\S\\B\\F" + std::to_string(100 + f));
    lines.push_back("C:\\S\\B  <DIR>");
    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        expected += lines[i] + "\n";
        if ((i + 1) % 5 == 0) expected += "Press any key to continue....\n";
    }
    expected += "      15 bytes in   17 matched files.";

    for (const Program* program : both_programs) {
        for (const char* workers : {"1", "8"}) {
            TestMachine machine(tree);
            const std::string s = machine.tmp.path + "/c/S/";
            auto remove = [&](int prompt) {
                if (prompt != 1) return;
                for (int f = 10; f < 20; ++f)
                    std::filesystem::remove(s + "A/F" + std::to_string(100 + f));
                for (int f = 0; f < 5; ++f)
                    std::filesystem::remove(s + "B/F" + std::to_string(100 + f));
                std::filesystem::remove_all(s + "C");
            };
            RunResult r = run_on_console(program->bin, {"C:\\S\\", "/Q", "/P"},
                                         machine.env({std::string("NOLF_WORKERS=") + workers}), 6,
                                         "Press any key to continue....", remove);
            EXPECT_SAME_TEXT(r.out, expected) << program->name << " with " << workers << " workers";
            EXPECT_EQ(r.status, 17) << program->name << " with " << workers;
        }
    }
}

// A directory far above the deepest level gains a name while the listing
// waits for a key, one that sorts between two subdirectories of one 8.3 basis:
// the walk still enters the second subdirectory it found, not the newcomer
// that now holds the second number, and loses nothing.
TEST(Parallel, ANameAddedFarAboveKeepsTheSubdirectoriesFound) {
    constexpr int levels = 60;  // beyond the levels whose listings are kept whole
    std::string deep = "P/Deep Folder A";
    for (int i = 0; i < levels; ++i) deep += "/Long Directory Name";
    TestMachine machine({{deep + "/bottom.txt", 1}, {"P/Deep Folder C/s.txt", 2}});
    auto add = [&](int prompt) {
        if (prompt != 1) return;
        std::filesystem::create_directory(machine.tmp.path + "/c/P/Deep Folder B");
        write_file(machine.tmp.path + "/c/P/Deep Folder B/x.txt", "xxx");
    };
    for (const Program* program : both_programs) {
        const bool dos = program == &nolf;
        std::string first = dos ? "C:\\P\\DEEPFO~1" : "C:\\P\\Deep Folder A";
        for (int i = 0; i < levels; ++i) first += dos ? "\\LONGDI~1" : "\\Long Directory Name";
        first += dos ? "\\BOTTOM.TXT\n" : "\\bottom.txt\n";
        const std::string expected =
            first + "Press any key to continue....\n" +
            (dos ? "C:\\P\\DEEPFO~2\\S.TXT\n" : "C:\\P\\Deep Folder C\\s.txt\n") +
            "Press any key to continue....\n" + "       3 bytes in    2 matched files.";
        for (const char* workers : {"1", "8"}) {
            std::filesystem::remove_all(machine.tmp.path + "/c/P/Deep Folder B");
            RunResult r = run_on_console(program->bin, {"C:\\P\\*.txt", "/Q", "/P"},
                                         machine.env({std::string("NOLF_WORKERS=") + workers}), 2,
                                         "Press any key to continue....", add);
            EXPECT_SAME_TEXT(r.out, expected) << program->name << " with " << workers << " workers";
            EXPECT_EQ(r.status, 2) << program->name << " with " << workers;
        }
    }
}

/// Whether the program pid holds a directory open below the folder inside.
bool holds_below(pid_t pid, const std::string& inside) {
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.starts_with(inside + "/")) return true;
    }
    return false;
}

/// Runs argv[0] with the rest as arguments in env, standard output (and
/// error) into a pipe that nobody reads until it is full: the walk then waits
/// on it while the workers read ahead what they may, until (where inside is
/// given) they hold a directory below inside. Then change runs, and the whole
/// output is read, within a time limit.
std::string listing_across(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::function<void()>& change,
                           const std::string& inside = "") {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return "pipe failed";
    std::vector<std::string> words = {"TZ=UTC", "LC_ALL=C"};
    words.insert(words.end(), env.begin(), env.end());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& w : words) envp.push_back(w.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(ends[1]);
    const int out = ends[0];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60 * build_slowdown);
    const int capacity = fcntl(out, F_GETPIPE_SZ);
    // A program that ended before it filled the pipe is reaped here, and
    // its number, which another process may take, is not signalled below.
    bool reaped = false;
    for (int held = 0; held < capacity && std::chrono::steady_clock::now() < deadline;) {
        if (ioctl(out, FIONREAD, &held) != 0) break;
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            reaped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A directory read ahead may be handed over, or withdrawn, and closed at
    // once: what counts is that one was held, not that it still is.
    bool held_inside = inside.empty();
    while (!held_inside && std::chrono::steady_clock::now() < deadline) {
        held_inside = holds_below(pid, inside);
        if (!held_inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(held_inside) << "nothing was read ahead in " << inside;
    change();
    std::string listing;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0) break;
        listing.append(buffer, static_cast<std::size_t>(n));
    }
    close(out);
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return listing;
}

/// Renames dir and puts a link to target in its place.
void swap_for_link(const std::string& dir, const std::string& target) {
    ASSERT_EQ(std::rename(dir.c_str(), (dir + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), dir.c_str()), 0);
}

// A component of the tree swapped for a link to another tree while the walk
// waits on a full pipe: whatever the workers read ahead before or after the
// swap, no name from the other tree is listed.
TEST(Parallel, ASwappedComponentNeverShowsAnotherTree) {
    std::vector<FixtureEntry> tree;
    // Enough lines before d to fill the pipe while the walk is in a.
    for (int i = 0; i < 5000; ++i)
        tree.push_back({"T/a/file with a long name " + std::to_string(i)});
    for (int i = 0; i < 200; ++i) tree.push_back({"T/d/s" + std::to_string(i) + "/inside"});
    for (const Program* program : both_programs) {
        for (const char* workers : {"1", "8"}) {
            TestMachine machine(tree);
            build_tree(machine.tmp.path + "/o", {});
            for (int i = 0; i < 200; ++i) {
                build_tree(machine.tmp.path + "/o/s" + std::to_string(i), {{"OUTSIDE"}});
            }
            // With workers, the swap comes once they read ahead in d.
            const std::string d = machine.tmp.path + "/c/T/d";
            const std::string listing = listing_across(
                {program->bin, "C:\\T\\", "/Q"},
                machine.env({std::string("NOLF_WORKERS=") + workers}),
                [&] { swap_for_link(d, "../../o"); }, std::string(workers) == "1" ? "" : d);
            EXPECT_NE(listing.find("matched files."), std::string::npos)
                << program->name << " with " << workers << " workers";
            EXPECT_EQ(listing.find("OUTSIDE"), std::string::npos)
                << program->name << " with " << workers << " workers";
        }
    }
}

// The directory the walk is in swapped for a link to a tree whose namesakes
// are hidden: the attributes of its subdirectories' files are still their
// own (archive and system), whichever way the kernel lets them be looked up
// (relative to the directory, from the thread's own working directory,
// through /proc where the thread cannot have one or cannot move it).
TEST(Parallel, ASwappedDirectoryNeverLendsAnotherTreesAttributes) {
    constexpr int subdirectories = 100;
    std::vector<FixtureEntry> tree;
    // Enough lines to fill the pipe while the walk lists d's own files.
    for (int i = 0; i < 5000; ++i) tree.push_back({"T/d/file " + std::to_string(i)});
    for (int i = 0; i < subdirectories; ++i)
        tree.push_back({"T/d/s" + std::to_string(i) + "/inside", 0, "", "samba=24"});
    std::vector<FixtureEntry> outside;
    for (int i = 0; i < subdirectories; ++i)
        outside.push_back({"s" + std::to_string(i) + "/inside", 0, "", "samba=22"});
    const std::string launcher = REFUSE_CALLS_BIN;
    const struct {
        const char* way;
        std::vector<std::string> launch;
    } ways[] = {
        {"relative", {}},
        {"from the working directory", {launcher, "EPERM", "getxattrat", "--"}},
        {"through /proc", {launcher, "ENOSYS", "getxattrat", "unshare", "--"}},
        {"through /proc, fchdir refused", {launcher, "EPERM", "getxattrat", "fchdir", "--"}},
    };
    TestMachine machine(tree);
    build_tree(machine.tmp.path + "/o", outside);
    const std::string d = machine.tmp.path + "/c/T/d";
    for (const Program* program : both_programs) {
        const std::string inside = program == &nolf ? "\\INSIDE" : "\\inside";
        for (const auto& w : ways) {
            for (const char* workers : {"1", "8"}) {
                std::vector<std::string> argv = w.launch;
                argv.insert(argv.end(), {program->bin, "C:\\T\\", "/B/%A %S"});
                const std::string listing =
                    listing_across(argv, machine.env({std::string("NOLF_WORKERS=") + workers}),
                                   [&] { swap_for_link(d, "../../o"); });
                // The tree as it was, for the next run.
                ASSERT_EQ(unlink(d.c_str()), 0);
                ASSERT_EQ(std::rename((d + ".moved").c_str(), d.c_str()), 0);
                if (listing.starts_with("refuse_calls: seccomp")) GTEST_SKIP() << listing;
                int listed = 0, not_own = 0;
                std::istringstream lines(listing);
                for (std::string line; std::getline(lines, line);) {
                    if (!line.ends_with(inside)) continue;
                    ++listed;
                    if (!line.starts_with("A  S   ")) ++not_own;
                }
                const std::string label =
                    std::string(program->name) + ", " + w.way + ", " + workers + " workers";
                EXPECT_EQ(listed, subdirectories) << label;
                EXPECT_EQ(not_own, 0) << label;
            }
        }
    }
}

// A file system that tells nothing in its listings (neither the entries'
// types nor their inode numbers, as a bare FUSE file system does): the
// directories the workers read ahead are taken all the same, so that the
// stats of their files are the workers', each made once, and none made again
// by the search.
TEST(Parallel, AFileSystemWithoutTypesOrInodeNumbersSharesItsStats) {
    if (std::string(BARE_FUSE_BIN).empty()) GTEST_SKIP() << "built without libfuse3";
    const std::string fusermount = find_program("fusermount3");
    if (fusermount.empty()) GTEST_SKIP() << "fusermount3 is not installed";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse here";
    TestMachine machine({}, default_settings, "drive C: mnt fixed\n");
    const std::string& tmp = machine.tmp.path;
    std::vector<FixtureEntry> tree;
    for (int d = 0; d < 6; ++d) {
        for (int f = 0; f < 5; ++f) {
            tree.push_back({"S/d" + std::to_string(d) + "/f" + std::to_string(f), 1});
        }
    }
    build_tree(tmp + "/src", tree);
    build_tree(tmp + "/mnt", {});
    const std::string stats = tmp + "/stats.log";
    // Late answers, so that the workers read ahead while the search stats
    // the directories it comes from itself.
    const std::string delay = std::to_string(20 * build_slowdown);
    Service driver({BARE_FUSE_BIN, tmp + "/src", tmp + "/mnt", stats, delay}, tmp + "/fuse.log",
                   120 * build_slowdown);
    bool mounted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!mounted && driver.running() && std::chrono::steady_clock::now() < deadline) {
        struct statfs fs;
        mounted = statfs((tmp + "/mnt").c_str(), &fs) == 0 && fs.f_type == 0x65735546;
        if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!mounted) GTEST_SKIP() << "the test file system could not be mounted";
    RunResult r = machine.run(nolf2c, {"C:\\S\\", "/Q"}, {"NOLF_WORKERS=4"});
    run_tool({fusermount, "-u", tmp + "/mnt"}, tmp + "/umount.log", 30);
    EXPECT_EQ(r.status, 36) << r.out;
    // Each file's stats, by the threads that asked.
    std::map<std::string, std::set<std::string> > askers;
    std::set<std::string> threads;
    std::ifstream log(stats);
    for (std::string tid, path; log >> tid >> path;) {
        if (path.find("/f") == std::string::npos) continue;
        askers[path].insert(tid);
        threads.insert(tid);
    }
    EXPECT_EQ(askers.size(), 30u);
    for (const auto& [path, tids] : askers) EXPECT_EQ(tids.size(), 1u) << path << " stat'ed again";
    EXPECT_GT(threads.size(), 1u) << "the search stat'ed every file alone";
}

}  // namespace
