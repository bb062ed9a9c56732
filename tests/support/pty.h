// A forked child on a pseudo-terminal that is its controlling terminal, for
// the tests of the key wait, the console size and the paged listings.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

struct PtyChild {
    pid_t pid = -1;   // -1 when the pseudo-terminal could not be made
    int master = -1;  // the terminal's side that the test reads and writes
    std::string out;  // what the child wrote so far
};

/// Starts fn in a child whose standard input, output and controlling
/// terminal are a new pseudo-terminal of the given rows and 80 columns; the
/// child ends with fn's result as status. A child that hangs is ended by an
/// alarm after 30 seconds, which an exec in fn keeps.
PtyChild start_on_pty(int rows, const std::function<int()>& fn);

/// Reads what the child writes for up to wait_ms milliseconds. Returns false
/// once the child's side has closed, true otherwise.
bool read_some(PtyChild& child, int wait_ms);

/// Reads what the child writes until the output holds text or the child's
/// side closes; false after five seconds without it.
bool read_until(PtyChild& child, const std::string& text);

/// Whether the terminal's echo is off, as it is while the child waits for a
/// key.
bool echo_is_off(const PtyChild& child);

/// Waits until the terminal's echo is off, that is until the child waits
/// for a key; false after five seconds.
bool wait_for_key_wait(const PtyChild& child);

/// Collects the rest of the output, closes the terminal and returns the
/// child's raw wait status.
int finish(PtyChild& child);

/// What a terminal shows after out: a carriage return goes back to the
/// start of the line, a character overwrites the one there; the lines
/// without their trailing blanks, each ended by '\n'.
std::string terminal_screen(const std::string& out);
