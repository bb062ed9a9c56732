// Real software run beside a test (a file server, a FUSE driver): started
// in the background with its output kept in a file, bounded in time, and
// stopped by its PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct Service {
    /// Starts argv[0] (a path) with the rest as arguments, standard output
    /// and error going to log, in a process group of its own; it is killed
    /// after limit_seconds whatever happens. pid is -1 when it cannot start.
    Service(const std::vector<std::string>& argv, const std::string& log, int limit_seconds);
    /// Stops it: SIGTERM to its group, SIGKILL after a second, then reaps it.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    /// Whether it is still running.
    bool running();
    pid_t pid = -1;
};

/// The path of the program name on PATH, or in /usr/sbin and /sbin; empty
/// when it is nowhere.
std::string find_program(const std::string& name);

/// Runs argv[0] (a path) to its end with output to log: its exit status, or
/// -1 when it cannot run or takes more than limit_seconds.
int run_tool(const std::vector<std::string>& argv, const std::string& log, int limit_seconds);
