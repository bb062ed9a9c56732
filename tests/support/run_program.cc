/*
 * Starts a child process, gathers what it writes to standard output and error into one string, and
 * turns its wait status into a single number. Pipe runs fork, point the child's streams at the
 * pipe and hand the read end to collect, which reads to end of input and then reaps the child.
 * Console runs use a pseudo-terminal instead, with a loop that answers prompts while it reads.
 * Both kinds share the time limit, and a run that exceeds it is recorded as a test failure and
 * killed.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/pty.h"

namespace {

// A run that takes longer than this has hung (at a key wait, say). The
// longest runs of the tests take a few seconds in an optimised build.
constexpr auto run_limit = std::chrono::seconds(30) * build_slowdown;

// Each word of env first erases any word of the same name, so the last one wins: with env
// {"TZ=EST"} the result starts LC_ALL=C, TZ=EST.
std::vector<std::string> child_environment(const std::vector<std::string>& env) {
    std::vector<std::string> words = {"TZ=UTC", "LC_ALL=C"};
    for (const std::string& w : env) {
        std::string name = w.substr(0, w.find('='));
        std::erase_if(words,
                      [&](const std::string& x) { return x.substr(0, x.find('=')) == name; });
        words.push_back(w);
    }
    // Keep the sanitizers' settings, so that a sanitizer build reports the
    // same way in every child.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(name)) words.push_back(std::string(name) + "=" + v);
    }
    return words;
}

// argv and envp hold bare pointers into program, args and words, so words must be complete before
// its pointers are taken. A failed execve reports into the captured output and ends with 127;
// _exit keeps the forked copy from running the test process's exit handlers.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
    std::vector<std::string> words = child_environment(env);
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& w : words) envp.push_back(w.data());
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    std::perror("execve");
    _exit(127);
}

// An exit with 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Reads fd until end of input or until the time limit; then waits for pid.
RunResult collect(pid_t pid, int fd) {
    RunResult result{"", -1};
    auto deadline = std::chrono::steady_clock::now() + run_limit;
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "program did not finish in time; output so far:\n" << result.out;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to give up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        result.out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    int raw = 0;
    rusage usage{};
    // wait4 reaps the child and also yields its own resource usage, from which the peak memory is
    // taken.
    wait4(pid, &raw, 0, &usage);
    result.status = decode_status(raw);
    result.peak_kb = usage.ru_maxrss;
    return result;
}

}  // namespace

namespace {

RunResult run_with(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, bool unprivileged,
                   const std::function<void()>& prepare) {
    int out[2];
    // The pipe's own descriptors close at exec, while the copies dup2 makes on 1 and 2 stay open,
    // so the program inherits no stray pipe end.
    if (pipe2(out, O_CLOEXEC) != 0) return {"pipe failed", -1};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal: a key wait must not block
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // The groups go before the user: after setuid the process would no longer have the right
        // to change them.
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            std::perror("dropping privileges");
            _exit(127);
        }
        if (prepare) prepare();
        exec_child(program, args, env);
    }
    // While the parent held this write end, collect would never see end of input.
    close(out[1]);
    return collect(pid, out[0]);
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, bool unprivileged) {
    return run_with(program, args, env, unprivileged, nullptr);
}

RunResult run_program_prepared(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               const std::function<void()>& prepare) {
    return run_with(program, args, env, false, prepare);
}

RunResult run_on_console(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, int rows, const std::string& prompt,
                         const std::function<void(int)>& at_prompt,
                         const std::function<void()>& prepare) {
    // Placed first so that a NOLF_STATUS word in env replaces it in child_environment.
    std::vector<std::string> words = {"NOLF_STATUS=0"};
    words.insert(words.end(), env.begin(), env.end());
    PtyChild child = start_on_pty(rows, [&]() -> int {
        if (prepare) prepare();
        exec_child(program, args, words);
    });
    if (child.pid < 0) return {"forkpty failed", -1};
    auto deadline = std::chrono::steady_clock::now() + run_limit;
    size_t keys_sent = 0;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "program did not finish in time; output so far:\n" << child.out;
            kill(child.pid, SIGKILL);
            break;
        }
        // Send a key once the program shows a prompt that has not been
        // answered yet and has switched the echo off, so the key is read by
        // the key wait and not echoed into the output.
        size_t prompts = 0;
        // Counts over the whole output each round, so a prompt split between two reads is still
        // found. With two prompts shown and one key sent, at_prompt(2) runs and the second key
        // follows.
        for (size_t at = child.out.find(prompt); at != std::string::npos;
             at = child.out.find(prompt, at + prompt.size())) {
            ++prompts;
        }
        if (prompts > keys_sent && echo_is_off(child)) {
            if (at_prompt) at_prompt(static_cast<int>(keys_sent) + 1);
            const char key = 'k';
            if (write(child.master, &key, 1) == 1) ++keys_sent;
        }
        if (!read_some(child, 20)) break;
    }
    RunResult result{"", decode_status(finish(child))};
    for (size_t i = 0; i < child.out.size(); ++i) {
        // Only a carriage return directly before a newline is dropped: "a\r\nb\rc" becomes
        // "a\nb\rc".
        if (child.out[i] == '\r' && i + 1 < child.out.size() && child.out[i + 1] == '\n') continue;
        result.out += child.out[i];
    }
    return result;
}

RunResult run_captured(const std::function<void()>& fn) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {"pipe failed", -1};
    // Empties the stdio buffers before the fork; otherwise the child's own flush would write the
    // parent's pending text into the capture.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        fn();
        // _exit does not flush stdio, so text fn left in the buffers would be lost without this.
        std::fflush(nullptr);
        _exit(0);
    }
    close(out[1]);
    return collect(pid, out[0]);
}
