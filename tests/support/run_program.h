// Running a program under test and capturing everything it writes.
#pragma once

#include <functional>
#include <string>
#include <vector>

/// How many times slower than an optimised build this build runs the
/// programs (the sanitizers' checks make every run slower).
inline constexpr int build_slowdown = NOLF_TEST_SLOWDOWN;

struct RunResult {
    std::string out;   // the whole standard output
    int status;        // the exit status, or 128 + the signal that ended it
    long peak_kb = 0;  // the most memory it held at once (resident), in KiB
};

/// Runs program with args, in an environment that holds only TZ=UTC, LC_ALL=C
/// and the "NAME=value" words of env (a later word replaces an earlier one),
/// standard input from /dev/null and no controlling terminal. Standard error
/// is captured together with standard output, so a stray write fails a test.
/// With unprivileged set, a run as root drops to the user and group 65534
/// first, so that permission bits hold for the program (root reads any
/// directory whatever its bits).
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, bool unprivileged = false);

/// Runs program as run_program does, calling prepare in the child just
/// before the program starts, once its standard streams are set: to change
/// its working directory, its signal dispositions or its standard output.
RunResult run_program_prepared(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               const std::function<void()>& prepare);

/// Runs program as run_program does, but on a pseudo-terminal of the given
/// rows (80 columns) that is its controlling terminal and standard input,
/// output and error. Each time the output so far ends with prompt, one key
/// is sent. Returns the output with "\r\n" turned back into "\n".
/// Before the key for the n-th prompt (from 1) is sent, at_prompt(n) runs;
/// prepare runs in the child just before the program starts. The status
/// line of a quiet search is off (NOLF_STATUS=0) unless env turns it on.
RunResult run_on_console(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, int rows,
                         const std::string& prompt = "Press any key to continue....",
                         const std::function<void(int)>& at_prompt = nullptr,
                         const std::function<void()>& prepare = nullptr);

/// Runs fn in a child process whose standard output is captured; the child
/// ends with status 0 when fn returns. For testing procedures that end the
/// process (exit_program, a bad machine description).
RunResult run_captured(const std::function<void()>& fn);
