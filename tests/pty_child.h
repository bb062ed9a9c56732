// A forked child on a pseudo-terminal that is its controlling terminal, for
// the tests of the key wait and the console size.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

struct PtyChild {
    pid_t pid = -1;
    int master = -1;
    std::string out;  // what the child wrote so far
};

/// Starts fn in a child whose standard input, output and controlling
/// terminal are a new pseudo-terminal of the given rows; the child ends with
/// fn's result as status. A child that hangs is ended by an alarm.
inline PtyChild start_on_pty(int rows, const std::function<int()>& fn) {
    PtyChild child;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    std::fflush(nullptr);
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid == 0) {
        alarm(10);
        const int status = fn();
        std::fflush(nullptr);
        _exit(status);
    }
    return child;
}

/// Reads what the child writes until the output holds text or the child's
/// side closes; false after five seconds without it.
inline bool read_until(PtyChild& child, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (child.out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{child.master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(child.master, buffer, sizeof buffer);
        if (n <= 0) return child.out.find(text) != std::string::npos;
        child.out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

/// Waits until the terminal's echo is off, that is until the child waits
/// for a key; false after five seconds.
inline bool wait_for_key_wait(const PtyChild& child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        termios mode{};
        if (tcgetattr(child.master, &mode) == 0 && !(mode.c_lflag & ECHO)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(2000);
    }
}

/// Collects the rest of the output and the child's raw wait status.
inline int finish(PtyChild& child) {
    read_until(child, std::string(1, '\0'));  // to the end of the output
    int raw = 0;
    waitpid(child.pid, &raw, 0);
    if (child.master >= 0) close(child.master);
    child.master = -1;
    return raw;
}
