// A run from start to exit: the totals line, the no-match line, the exit
// status, and the stop after a failed allocation.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tests/e2e_support.h"

namespace {

std::vector<FixtureEntry> files(int count) {
    std::vector<FixtureEntry> tree;
    for (int i = 0; i < count; ++i) tree.push_back({"S/F" + std::to_string(1000 + i), 1});
    return tree;
}

TEST(Run, NothingSelected) {
    TestMachine machine({{"S/EMPTY/"}});
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"C:\\S\\EMPTY\\"});
        EXPECT_SAME_TEXT(r.out, "\n%No files matched.\n") << program->name;
        EXPECT_EQ(r.status, 0);
        // The batch listing writes neither the totals nor the no-match line.
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\EMPTY\\", "/B"}).out, "") << program->name;
    }
}

// The status is the match count. The host carries 8 bits of it: both
// programs end a count above 255 with 255 rather than a misleading smaller
// number (a wrapped 256 would say "none").
TEST(Run, ExitStatusIsTheMatchCount) {
    struct Case {
        int files;
        int status;
    };
    for (Case c : {Case{200, 200}, Case{255, 255}, Case{256, 255}, Case{300, 255}}) {
        TestMachine machine(files(c.files));
        for (const Program* program : both_programs) {
            RunResult r = machine.run(*program, {"C:\\S\\", "/Q"});
            EXPECT_EQ(r.status, c.status) << program->name << " " << c.files;
            std::string totals = std::string("     ") + std::to_string(c.files) + " bytes in  " +
                                 std::to_string(c.files) + " matched files.";
            EXPECT_TRUE(r.out.ends_with("\n" + totals)) << program->name << " " << c.files;
        }
    }
}

// Past the first-n limit entries are still counted: the totals report the
// limit, the batch listing's status the raw count.
TEST(Run, FirstNLimitAndTheStatus) {
    TestMachine machine({{"S/A/X.TXT", 5}, {"S/B/Y.TXT", 7}});
    for (const Program* program : both_programs) {
        RunResult listed = machine.run(*program, {"C:\\S\\", "/Q", "/1"});
        EXPECT_EQ(listed.status, 1) << program->name;
        RunResult batch = machine.run(*program, {"C:\\S\\", "/B", "/1"});
        EXPECT_SAME_TEXT(batch.out, "") << program->name;
        EXPECT_EQ(batch.status, 2) << program->name;
    }
}

// The limit stops the walk whatever the level limit says: after X.TXT, the
// rest of A (Y.TXT, the subdirectory C) is neither handed over nor entered,
// and only A's own entry is still counted, with a level limit of 2000 or
// more as with the default one.
TEST(Run, FirstNStopHoldsForAnyLevelLimit) {
    TestMachine machine({{"S/A/X.TXT", 5}, {"S/A/Y.TXT", 6}, {"S/A/C/Z.TXT", 7}, {"S/B/W.TXT", 8}});
    for (const Program* program : both_programs) {
        for (const char* levels : {"+99", "+1999", "+2000", "+5000"}) {
            RunResult listed = machine.run(*program, {"C:\\S\\", "/Q", "/1", levels});
            EXPECT_SAME_TEXT(listed.out, "C:\\S\\A\\X.TXT\n       5 bytes in    1 matched files.")
                << program->name << " " << levels;
            RunResult batch = machine.run(*program, {"C:\\S\\", "/B", "/1", levels});
            EXPECT_EQ(batch.status, 2) << program->name << " " << levels;
        }
    }
}

// A literal longer than a name buffer of nolf gets a token buffer of its own
// size; nolf2c's name buffer holds it.
TEST(Run, LongLiteralAllocatesItsLength) {
    TestMachine machine({{"S/A/"}});
    for (const Program* program : both_programs) {
        RunResult r = run_program(program->fault_bin, {"C:\\S\\ABCDEFGHIJKLMNOPQRST", "/Q"},
                                  machine.env({"NOLF_TEST_FAIL_ALLOC=Main1"}));
        std::string size = program == &nolf ? "21" : "260";
        EXPECT_SAME_TEXT(r.out, "%NOLF Internal Error:\n%Malloc returned NULL pointer for " + size +
                                    " bytes @ Main1\n")
            << program->name;
    }
}

struct AllocCase {
    const char* tag;
    int nolf_size;
    int nolf2c_size;
};

// Each allocation site stops the run with its tag and the record size of the
// program; the stop is silent under /B and ends with status 0. The mask "*.*"
// needs token buffers and a closing token; the tree has three subdirectories
// of eight-letter names, more than the first block of a list holds, so the
// walk needs a list's first block and a further one.
TEST(Run, AllocationFailureStops) {
    TestMachine machine({{"S/FOLDER_A/"}, {"S/FOLDER_B/"}, {"S/FOLDER_C/"}});
    for (AllocCase c :
         {AllocCase{"Main1", 13, 260}, AllocCase{"Main2", 13, 260}, AllocCase{"Main3", 44, 284},
          AllocCase{"Main4", 30, 278}, AllocCase{"Tree1", 30, 278}, AllocCase{"Tree2", 30, 278}}) {
        for (const Program* program : both_programs) {
            int size = program == &nolf ? c.nolf_size : c.nolf2c_size;
            std::vector<std::string> env =
                machine.env({std::string("NOLF_TEST_FAIL_ALLOC=") + c.tag});
            RunResult r = run_program(program->fault_bin, {"C:\\S\\", "/Q"}, env);
            EXPECT_SAME_TEXT(r.out, "%NOLF Internal Error:\n%Malloc returned NULL pointer for " +
                                        std::to_string(size) + " bytes @ " + c.tag + "\n")
                << program->name << " " << c.tag;
            EXPECT_EQ(r.status, 0);
            RunResult quiet = run_program(program->fault_bin, {"C:\\S\\", "/B"}, env);
            EXPECT_SAME_TEXT(quiet.out, "") << program->name << " " << c.tag;
            EXPECT_EQ(quiet.status, 0);
        }
    }
}

// The blocks of a list whose walk has ended serve the next lists, whatever
// the lengths of their names: once A's list of long names is walked, B's
// list of short ones needs no new block. Of each tag of the lists, the
// allocations that the tree needs while B is empty are all that may succeed
// once B holds its subdirectories.
TEST(Run, FreedBlocksServeTheNextList) {
    constexpr int count = 5;
    std::vector<FixtureEntry> without_b{{"S/B/"}};
    for (int i = 0; i < count; ++i) {
        without_b.push_back(
            {"S/A/A directory name long enough for several blocks " + std::to_string(i) + "/"});
    }
    std::vector<FixtureEntry> with_b = without_b;
    for (int i = 0; i < count; ++i) with_b.push_back({"S/B/D" + std::to_string(i) + "/"});
    TestMachine first(without_b), second(with_b);
    for (const Program* program : both_programs) {
        RunResult expected = run_program(program->bin, {"C:\\S\\", "/Q"}, second.env());
        ASSERT_EQ(expected.status, 2 + 2 * count) << expected.out;
        for (const char* tag : {"Tree1", "Tree2"}) {
            const auto failing = [tag](const TestMachine& machine, int after) {
                return machine.env({std::string("NOLF_TEST_FAIL_ALLOC=") + tag,
                                    "NOLF_TEST_FAIL_AFTER=" + std::to_string(after)});
            };
            int needed = 0;
            while (
                needed < 64 &&
                run_program(program->fault_bin, {"C:\\S\\", "/Q"}, failing(first, needed)).status !=
                    2 + count) {
                ++needed;
            }
            ASSERT_LT(needed, 64) << program->name << " " << tag;
            RunResult r =
                run_program(program->fault_bin, {"C:\\S\\", "/Q"}, failing(second, needed));
            EXPECT_SAME_TEXT(r.out, expected.out) << program->name << " " << tag;
            EXPECT_EQ(r.status, expected.status) << program->name << " " << tag;
        }
    }
}

/// A preparation that limits the program's address space to kilobytes.
std::function<void()> address_space(rlim_t kilobytes) {
    return [=] {
        rlimit limit{kilobytes << 10, kilobytes << 10};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    };
}

/// Whether the loader gave up before the program ran: too little address
/// space even to map the C library or the first thread's storage.
bool never_ran(const RunResult& r) {
    return r.status == 127 &&
           (r.out.find("error while loading shared libraries") != std::string::npos ||
            r.out.find("cannot allocate TLS") != std::string::npos);
}

// However little address space there is when the program starts, what runs
// of it ends with the memory message or does its work: the run's record
// exists before the first allocation, which may fail. The limit rises from
// what the loader needs in small steps until the banner is written.
TEST(Run, TooLittleMemoryAtStartEndsWithTheMessage) {
    if (build_slowdown > 1) GTEST_SKIP() << "the sanitizers need more address space than this";
    for (const Program* program : both_programs) {
        int messages = 0;
        bool banner = false;
        for (rlim_t kilobytes = 2048; kilobytes <= 16384 && !banner; kilobytes += 8) {
            RunResult r =
                run_program_prepared(program->bin, {"--version"}, {}, address_space(kilobytes));
            if (never_ran(r)) continue;
            banner = r.out.starts_with("  NOLF - File Search Program");
            if (!banner) {
                EXPECT_TRUE(
                    std::regex_match(r.out, std::regex("%NOLF Internal Error:\n%Malloc returned "
                                                       "NULL pointer for [0-9]+ bytes @ \\w+\n")))
                    << program->name << " " << kilobytes << ": " << r.out;
                ++messages;
            }
            EXPECT_EQ(r.status, 0) << program->name << " " << kilobytes << ": " << r.out;
        }
        EXPECT_TRUE(banner) << program->name;
        EXPECT_GT(messages, 0) << program->name;
    }
}

// Memory that runs out anywhere (the walk's tables, a worker's read-ahead)
// ends the run as the program's own allocation failure does, or not at all:
// never an abort. The limit on the address space is raised step by step, so
// the failure falls at many points of the walk.
TEST(Run, OutOfMemoryEndsWithTheProgramsMessage) {
    if (build_slowdown > 1) GTEST_SKIP() << "the sanitizers need more address space than this";
    // Directories the workers read ahead, and one so wide that the search
    // needs a megabyte or so to list it.
    std::vector<FixtureEntry> tree;
    for (int d = 0; d < 40; ++d) {
        for (int f = 0; f < 100; ++f) {
            tree.push_back({"S/Directory " + std::to_string(d) + "/A file with a long name " +
                            std::to_string(f)});
        }
    }
    for (int f = 0; f < 6000; ++f) {
        tree.push_back(
            {"S/Wide/A file with a much longer name than the others " + std::to_string(f)});
    }
    TestMachine machine(tree);
    for (const Program* program : both_programs) {
        int ended_early = 0;
        for (rlim_t kilobytes = 2048; kilobytes <= 12288; kilobytes += 256) {
            RunResult r =
                run_program_prepared(program->bin, {"C:\\S\\", "/Q"},
                                     machine.env({"NOLF_WORKERS=16"}), address_space(kilobytes));
            if (never_ran(r)) continue;
            const std::size_t message =
                r.out.find("%NOLF Internal Error:\n%Malloc returned NULL pointer for ");
            const std::string tail = r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
            if (message != std::string::npos) {
                ++ended_early;
                EXPECT_TRUE(std::regex_search(
                    r.out.substr(message), std::regex("^%NOLF Internal Error:\n%Malloc returned "
                                                      "NULL pointer for [0-9]+ bytes @ \\w+\n$")))
                    << program->name << " " << kilobytes << ": " << tail;
                EXPECT_EQ(r.status, 0) << program->name << " " << kilobytes;
            } else {
                EXPECT_TRUE(r.out.ends_with("       0 bytes in 10041 matched files."))
                    << program->name << " " << kilobytes << ": " << tail;
                EXPECT_EQ(r.status, 255) << program->name << " " << kilobytes;
            }
        }
        // The smallest limits are too small for a whole walk.
        EXPECT_GT(ended_early, 0) << program->name;
    }
}

// The same node serves every drive: a second drive whose tree is smaller
// than the first one's never walks the nodes left over from the first.
TEST(Run, SecondDriveReusesTheNodes) {
    TestMachine machine({{"one/A/X.TXT", 1}, {"one/B/Y.TXT", 2}, {"one/C/"}, {"two/D/Z.TXT", 4}},
                        default_settings, "drive C: c/one fixed\ndrive D: c/two fixed\n");
    for (const Program* program : both_programs) {
        RunResult r = machine.run(*program, {"CD:\\", "/Q"});
        EXPECT_SAME_TEXT(r.out,
                         "C:\\A\\X.TXT\nC:\\A  <DIR>\nC:\\B\\Y.TXT\nC:\\B  <DIR>\nC:\\C  <DIR>\n"
                         "D:\\D\\Z.TXT\nD:\\D  <DIR>\n"
                         "       7 bytes in    7 matched files.")
            << program->name;
    }
}

}  // namespace
