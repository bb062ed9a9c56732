/*
 * Runs a function in a forked child on a pseudo-terminal and lets a test follow what it prints.
 * The readers append to child.out and search all of it, so text that arrived earlier still counts.
 * finish comes last: it drains the output, reaps the child and closes the master. terminal_screen
 * works on text alone.
 */
#include "tests/support/pty.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr auto read_limit = std::chrono::seconds(5);

}  // namespace

PtyChild start_on_pty(int rows, const std::function<int()>& fn) {
    PtyChild child;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    // Output still buffered at the fork would be copied into the child and written twice.
    std::fflush(nullptr);
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid == 0) {
        alarm(30);
        const int status = fn();
        std::fflush(nullptr);
        // Skips the exit handlers and static destructors inherited from the test program, hence
        // the flush by hand before it.
        _exit(status);
    }
    return child;
}

bool read_some(PtyChild& child, int wait_ms) {
    pollfd p{child.master, POLLIN, 0};
    // A timeout also gives true: it does not mean the end of the output.
    if (poll(&p, 1, wait_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(child.master, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the child's side has closed
    child.out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool read_until(PtyChild& child, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + read_limit;
    while (child.out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!read_some(child, 20)) return child.out.find(text) != std::string::npos;
    }
    return true;
}

bool echo_is_off(const PtyChild& child) {
    termios mode{};
    return tcgetattr(child.master, &mode) == 0 && !(mode.c_lflag & ECHO);
}

bool wait_for_key_wait(const PtyChild& child) {
    const auto deadline = std::chrono::steady_clock::now() + read_limit;
    for (;;) {
        if (echo_is_off(child)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(2000);
    }
}

int finish(PtyChild& child) {
    // Draining comes before waitpid, since a child blocked on a full terminal buffer would never
    // exit. A NUL in the output or read_limit ends it too.
    read_until(child, std::string(1, '\0'));  // to the end of the output
    int raw = 0;
    waitpid(child.pid, &raw, 0);
    if (child.master >= 0) close(child.master);
    child.master = -1;
    return raw;
}

std::string terminal_screen(const std::string& out) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (char c : out) {
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else {
            std::string& line = lines.back();
            // column never exceeds the line's length, so a character either overwrites or extends:
            // "abc\rX" shows "Xbc".
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    std::string shown;
    for (std::string& line : lines) {
        // For a line of blanks only, npos + 1 wraps to 0 and the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        shown += line + "\n";
    }
    return shown;
}
