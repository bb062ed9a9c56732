// The status line of a long quiet search, on a pseudo-terminal: it shows on
// standard error once standard output has had nothing for a while (here
// NOLF_STATUS=1, a millisecond), is gone before the next line of the listing
// and at the end, and never reaches standard output, a standard error that
// is no terminal, or a line the listing left open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e_support.h"
#include "tests/support/pty.h"

namespace {

/// The tree: a folder of 20,000 files (A) that a search for *.TXT passes
/// through quietly for far longer than a millisecond, whatever the machine,
/// then a folder B of seven text files.
const std::vector<FixtureEntry>& quiet_then_found() {
    static const std::vector<FixtureEntry> tree = [] {
        std::vector<FixtureEntry> entries;
        for (int i = 0; i < 20000; ++i) entries.push_back({"T/A/F" + std::to_string(i)});
        for (char c = 'A'; c <= 'G'; ++c) entries.push_back({std::string("T/B/") + c + ".TXT"});
        return entries;
    }();
    return tree;
}

const std::vector<std::string> shown = {"NOLF_STATUS=1"};
const std::string prompt = "Press any key to continue....";

/// Each status line drawn in out, as its text.
std::vector<std::string> status_lines(const std::string& out) {
    std::vector<std::string> found;
    for (std::size_t at = out.find("\rSearching "); at != std::string::npos;
         at = out.find("\rSearching ", at + 1)) {
        const std::size_t end = out.find_first_of("\r\n", at + 1);
        found.push_back(out.substr(at + 1, end == std::string::npos ? end : end - at - 1));
    }
    return found;
}

// On the listing's own terminal the line shows the folder being read and
// the entries read so far, within the terminal's 80 columns, and is gone
// before the first line found and at the end: the screen is the one of a
// run without it.
TEST(Status, ShowsWhereAQuietSearchIsAndLeavesTheScreenAsItWas) {
    TestMachine machine(quiet_then_found());
    for (const Program* program : both_programs) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"C:\\T\\*.TXT", "/Q"}, {"C:\\T\\*.NONE", "/Q"}}) {
            RunResult plain = run_on_console(program->bin, args, machine.env(), 25);
            RunResult with = run_on_console(program->bin, args, machine.env(shown), 25);
            EXPECT_EQ(plain.out.find("Searching"), std::string::npos);
            EXPECT_SAME_TEXT(terminal_screen(with.out), terminal_screen(plain.out))
                << program->name << args[0];
            EXPECT_EQ(with.status, plain.status);
            const std::vector<std::string> lines = status_lines(with.out);
            ASSERT_FALSE(lines.empty()) << program->name << " " << with.out;
            const std::regex form(R"(Searching C:\\T\\A \((\d+) entries\) *)");
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(lines.back(), parts, form)) << lines.back();
            EXPECT_LE(std::stoul(parts[1]), 20000u);
            for (const std::string& line : lines) EXPECT_LT(line.size(), 80u) << line;
        }
    }
}

// A message after a quiet stretch takes the line away first, as a listing
// line does: the walk's message for a path that a further drive lacks, and
// the messages that end the run, of memory and of descriptors that run out
// when the search needs T's subdirectory Z after T's 20,000 files.
TEST(Status, IsGoneBeforeAMessageAfterAQuietStretch) {
    std::vector<FixtureEntry> tree;
    for (int i = 0; i < 20000; ++i) tree.push_back({"T/F" + std::to_string(i)});
    tree.push_back({"T/Z/X.TXT"});
    TestMachine machine(tree, default_settings, "drive C: c fixed\ndrive D: d fixed\n");
    std::filesystem::create_directories(machine.tmp.path + "/d");
    struct Case {
        const char* title;
        std::vector<std::string> args;
        std::string env;  // of the program with the allocator that fails, where given
        rlim_t open_files;
        const char* message;
    };
    const Case cases[] = {
        {"the walk's message", {"CD:\\T\\*.NONE", "/Q"}, "", 0, "%Invalid drive or path: D:"},
        {"the memory message",
         {"C:\\T\\*.NONE", "/Q"},
         "NOLF_TEST_FAIL_ALLOC=Tree1",
         0,
         "%Malloc returned NULL pointer"},
        {"too few descriptors", {"C:\\T\\*.NONE", "/Q"}, "", 5, "%Too many open files"},
    };
    for (const Program* program : both_programs) {
        for (const Case& c : cases) {
            const std::string& bin = c.env.empty() ? program->bin : program->fault_bin;
            // The standard streams, the drive's root and T: no descriptor for
            // Z, whatever the test's runner left open.
            const auto limited = [&c] {
                if (c.open_files == 0) return;
                close_range(3, ~0U, 0);
                rlimit limit{c.open_files, c.open_files};
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
            };
            std::vector<std::string> env;
            if (!c.env.empty()) env.push_back(c.env);
            RunResult plain =
                run_on_console(bin, c.args, machine.env(env), 25, prompt, nullptr, limited);
            env.push_back("NOLF_STATUS=1");
            RunResult with =
                run_on_console(bin, c.args, machine.env(env), 25, prompt, nullptr, limited);
            const std::string label = std::string(program->name) + ": " + c.title;
            EXPECT_NE(plain.out.find(c.message), std::string::npos) << label << ": " << plain.out;
            EXPECT_FALSE(status_lines(with.out).empty()) << label << ": " << with.out;
            EXPECT_SAME_TEXT(terminal_screen(with.out), terminal_screen(plain.out)) << label;
        }
    }
}

// A folder too long for the terminal keeps its end after "...", and the
// line fills the terminal's columns but the last.
TEST(Status, CutsALongFolderAtItsStart) {
    std::string deep = "T";
    for (int level = 10; level < 22; ++level) deep += "/LEVEL" + std::to_string(level);
    std::vector<FixtureEntry> tree;
    for (int i = 0; i < 20000; ++i) tree.push_back({deep + "/END/F" + std::to_string(i)});
    TestMachine machine(tree);
    for (const Program* program : both_programs) {
        RunResult with =
            run_on_console(program->bin, {"C:\\T\\*.NONE", "/Q"}, machine.env(shown), 25);
        const std::vector<std::string> lines = status_lines(with.out);
        ASSERT_FALSE(lines.empty()) << program->name << " " << with.out;
        const std::regex form(R"(Searching \.\.\.[A-Z0-9\\]*\\LEVEL21\\END \(\d+ entries\))");
        EXPECT_TRUE(std::regex_match(lines.back(), form)) << lines.back();
        EXPECT_EQ(lines.back().size(), 79u) << lines.back();
    }
}

// Standard output to a file holds the listing alone, byte for byte; the
// terminal's line is gone at the end.
TEST(Status, NeverReachesStandardOutput) {
    TestMachine machine(quiet_then_found());
    for (const Program* program : both_programs) {
        const std::string file = machine.tmp.path + "/out.txt";
        RunResult with = run_on_console(
            program->bin, {"C:\\T\\*.TXT", "/Q"}, machine.env(shown), 25, prompt, nullptr, [&] {
                const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, STDOUT_FILENO);
                close(fd);
            });
        std::ifstream in(file, std::ios::binary);
        std::stringstream listed;
        listed << in.rdbuf();
        EXPECT_SAME_TEXT(listed.str(), machine.run(*program, {"C:\\T\\*.TXT", "/Q"}).out);
        EXPECT_FALSE(status_lines(with.out).empty()) << program->name;
        EXPECT_SAME_TEXT(terminal_screen(with.out), "\n") << program->name;
    }
}

// No line where standard error is no terminal, where NOLF_STATUS turns it
// off or the terminal cannot go back to the start of a line, and none over
// a line the listing left open: the walk's message for a path that is not
// there, a batch line.
TEST(Status, ShowsOnlyWhereItCanBeTakenAwayAgain) {
    TestMachine machine(quiet_then_found(), default_settings,
                        "drive C: c fixed\ndrive D: d fixed\n");
    std::filesystem::create_directories(machine.tmp.path + "/d/Q");
    build_tree(machine.tmp.path + "/d/Q", quiet_then_found());
    struct Case {
        const char* title;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool to_file;
    };
    const Case cases[] = {
        {"standard error to a file", {"C:\\T\\*.NONE", "/Q"}, {"NOLF_STATUS=1"}, true},
        {"NOLF_STATUS=0", {"C:\\T\\*.NONE", "/Q"}, {"NOLF_STATUS=0"}, false},
        {"NOLF_STATUS=off", {"C:\\T\\*.NONE", "/Q"}, {"NOLF_STATUS=off"}, false},
        {"a dumb terminal", {"C:\\T\\*.NONE", "/Q"}, {"NOLF_STATUS=1", "TERM=dumb"}, false},
        // C: has no Q: the message, then D:'s quiet search on the same line.
        {"after the message", {"CD:\\Q\\T\\*.NONE", "/Q"}, {"NOLF_STATUS=1"}, false},
        // F0 is the first name of A: its batch line, then the rest of A.
        {"after a batch line", {"C:\\T\\F0,*.TXT", "/B/%F"}, {"NOLF_STATUS=1"}, false},
    };
    for (const Program* program : both_programs) {
        for (const Case& c : cases) {
            const std::string file = machine.tmp.path + "/err.txt";
            RunResult with =
                run_on_console(program->bin, c.args, machine.env(c.env), 25, prompt, nullptr, [&] {
                    if (!c.to_file) return;
                    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    dup2(fd, STDERR_FILENO);
                    close(fd);
                });
            RunResult plain = run_on_console(program->bin, c.args, machine.env(), 25);
            EXPECT_SAME_TEXT(with.out, plain.out) << program->name << ": " << c.title;
            if (c.to_file) {
                std::ifstream in(file, std::ios::binary);
                EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << c.title;
            }
        }
    }
}

// A page of a paged listing is as long with the line as without: it takes
// the row the next line goes to and is gone before it, and before the page
// prompt, which waits with no line beside it.
TEST(Status, LeavesPagesAndThePromptAsTheyWere) {
    TestMachine machine(quiet_then_found());
    for (const Program* program : both_programs) {
        const std::vector<std::string> args = {"C:\\T\\*.TXT", "/Q", "/P"};
        RunResult plain = run_on_console(program->bin, args, machine.env(), 6);
        RunResult with = run_on_console(program->bin, args, machine.env(shown), 6);
        EXPECT_NE(plain.out.find("Press any key"), std::string::npos);
        EXPECT_SAME_TEXT(terminal_screen(with.out), terminal_screen(plain.out)) << program->name;
        EXPECT_FALSE(status_lines(with.out).empty()) << program->name;
    }
}

}  // namespace
