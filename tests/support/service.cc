/*
 * Starts outside programs in process groups of their own, with their output appended to a log, and
 * ends them by signalling the group. A Service runs in the background until its destructor, while
 * run_tool waits for its program to end. Both rely on spawn and wait_until. Callers need full
 * paths, such as find_program returns, because execv does not search PATH.
 */
#include "tests/support/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    // Parent and child both set the group, so it exists before either goes on, whichever runs
    // first; a later kill(-pid) depends on it.
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

// Waits for pid up to the deadline; its raw status, or -1 when it is still
// running then.
int wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // waitpid gives 0 while the child runs. It is asked before the clock is checked, so a
        // child that has already ended is collected even if the deadline has passed.
        int raw = 0;
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) return raw;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

Service::Service(const std::vector<std::string>& argv, const std::string& log, int limit_seconds) {
    // timeout(1) ends it after the limit even if the test itself is killed.
    std::vector<std::string> bounded = {find_program("timeout"), "-s", "KILL",
                                        std::to_string(limit_seconds)};
    if (bounded[0].empty()) return;
    bounded.insert(bounded.end(), argv.begin(), argv.end());
    // pid is that of timeout, which runs the program as its child; signals therefore go to the
    // group, to reach both.
    pid = spawn(bounded, log);
}

Service::~Service() {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    if (wait_until(pid, std::chrono::steady_clock::now() + std::chrono::seconds(1)) == -1) {
        kill(-pid, SIGKILL);
        // This wait can block because SIGKILL cannot be caught or ignored.
        waitpid(pid, nullptr, 0);
    }
}

bool Service::running() {
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The two extra directories come last, so a match on PATH wins.
    std::stringstream dirs(std::string(path != nullptr ? path : "/usr/bin:/bin") +
                           ":/usr/sbin:/sbin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        struct stat st;
        // The regular-file test is needed because directories can pass the X_OK check too.
        if (!dir.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

int run_tool(const std::vector<std::string>& argv, const std::string& log, int limit_seconds) {
    const pid_t pid = spawn(argv, log);
    if (pid < 0) return -1;
    const int raw =
        wait_until(pid, std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds));
    if (raw == -1) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    // A tool ended by a signal has no exit status and also gives -1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
