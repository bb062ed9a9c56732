// The status line of a long quiet search: on the terminal of standard
// error, the folder being read and the entries read so far, once standard
// output has had nothing for a while, and gone again before anything else
// is written there. Standard output never carries it, and where standard
// error is no terminal there is none.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/machine/machine.h"
#include "platform/machine/names/long_names.h"

namespace {

enum class Mode { undecided, off, on };
Mode mode = Mode::undecided;

// How long standard output must have been quiet, in nanoseconds, and how
// often at most a shown line is drawn again.
std::int64_t quiet_needed = 1'000'000'000;
constexpr std::int64_t redraw_interval = 250'000'000;

std::int64_t quiet_since = 0;
std::int64_t drawn_at = 0;
// Something was written to standard output since the last report.
bool wrote = false;

// The widest line drawn; wider terminals get no wider one.
constexpr std::size_t max_columns = 512;
// What takes the shown line away: a carriage return, blanks over the line,
// a carriage return. Kept ready for the signal handler, which may write it
// at any moment: erase_length is 0 whenever the text is not complete.
char erase_text[max_columns + 2];
volatile sig_atomic_t erase_length = 0;

const int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};

std::int64_t now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void write_stderr(const char* text, std::size_t n) {
    while (n > 0) {
        const ssize_t done = write(STDERR_FILENO, text, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        text += done;
        n -= static_cast<std::size_t>(done);
    }
}

void erase() {
    const auto n = static_cast<std::size_t>(erase_length);
    if (n == 0) return;
    erase_length = 0;
    write_stderr(erase_text, n);
}

/// A signal that ends the run takes the line away first, then ends the
/// process by its own default action.
void erase_and_reraise(int signal_number) {
    const int saved = errno;
    const auto n = static_cast<std::size_t>(erase_length);
    if (n != 0 && write(STDERR_FILENO, erase_text, n) < 0) errno = saved;
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handlers() {
    for (int signal_number : ending_signals) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0) continue;
        // A signal that the process ignores or handles stays as it is.
        if (current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = erase_and_reraise;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

/// Whether the line is wanted: standard error a terminal that can go back
/// to the start of a line, and NOLF_STATUS not "0" or "off". A number of
/// milliseconds there is the quiet time it needs.
bool wanted() {
    const char* setting = std::getenv("NOLF_STATUS");
    if (setting != nullptr) {
        if (std::strcmp(setting, "0") == 0 || std::strcmp(setting, "off") == 0) return false;
        char* end = nullptr;
        const long ms = std::strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && ms > 0 && ms <= 3'600'000) {
            quiet_needed = std::int64_t{ms} * 1'000'000;
        }
    }
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return isatty(STDERR_FILENO) != 0;
}

std::size_t terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col < max_columns ? size.ws_col : max_columns;
}

/// One character of the folder as the line shows it: where it begins, its
/// bytes and the columns it may take (two for any but ASCII, for the wide
/// ones); a control character or a byte of no valid UTF-8 shows as '?'.
struct Shown {
    std::size_t at, length, columns;
    bool replaced;
};

Shown shown_char(std::string_view folder, std::size_t at) {
    const NameChar c = name_char_at(folder, at);
    const bool separator = folder[at] == '\\';
    if (c.foreign && !separator) return {at, c.length, 1, true};
    return {at, c.length, c.length == 1 ? 1u : 2u, false};
}

/// "Searching FOLDER (N entries)", within width columns: a folder too long
/// for it keeps its end, after "...".
std::string status_text(std::string_view folder, std::uint64_t entries, std::size_t width) {
    const std::string lead = "Searching ";
    const std::string tail = " (" + std::to_string(entries) + " entries)";
    if (lead.size() + tail.size() + 4 > width) return "";
    const std::size_t room = width - lead.size() - tail.size();

    std::size_t total = 0;
    for (std::size_t at = 0; at < folder.size();) {
        const Shown c = shown_char(folder, at);
        total += c.columns;
        at += c.length;
    }
    // Where the part shown begins: the first character from which the rest
    // fits the room, after "..." where anything is left out.
    std::size_t start = 0;
    std::string text = lead;
    if (total > room) {
        text += "...";
        std::size_t left = total;
        while (start < folder.size() && left > room - 3) {
            const Shown c = shown_char(folder, start);
            left -= c.columns;
            start += c.length;
        }
    }
    for (std::size_t at = start; at < folder.size();) {
        const Shown c = shown_char(folder, at);
        if (c.replaced) {
            text += '?';
        } else {
            text.append(folder.substr(at, c.length));
        }
        at += c.length;
    }
    return text + tail;
}

void draw(std::string_view folder, std::uint64_t entries) {
    // The last column stays free: a line that filled it would wrap on some
    // terminals, and the carriage return would then go back to its end only.
    const std::string text = status_text(folder, entries, terminal_columns() - 1);
    if (text.empty()) {
        erase();
        return;
    }
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Shown c = shown_char(text, at);
        columns += c.columns;
        at += c.length;
    }
    // Over the line shown before, in one write: the new text, then blanks
    // where the old one was longer.
    const auto before = static_cast<std::size_t>(erase_length);
    std::string line = "\r" + text;
    if (before > columns + 2) line.append(before - 2 - columns, ' ');
    erase_length = 0;
    std::memset(erase_text, ' ', columns + 2);
    erase_text[0] = '\r';
    erase_text[columns + 1] = '\r';
    write_stderr(line.data(), line.size());
    erase_length = static_cast<sig_atomic_t>(columns + 2);
}

}  // namespace

void machine_show_status(const char* folder, std::size_t length, std::uint64_t entries) {
    if (mode == Mode::undecided) {
        mode = wanted() ? Mode::on : Mode::off;
        quiet_since = now();
        wrote = false;
        if (mode == Mode::on) install_handlers();
    }
    if (mode != Mode::on) return;
    const std::int64_t t = now();
    if (wrote) {
        wrote = false;
        quiet_since = t;
        return;
    }
    if (t - quiet_since < quiet_needed) return;
    if (erase_length != 0 && t - drawn_at < redraw_interval) return;
    const int saved = errno;
    draw(std::string_view(folder, length), entries);
    errno = saved;
    drawn_at = t;
}

void machine_clear_status() {
    wrote = true;
    if (erase_length == 0) return;
    // The exit may yet report the error of a failed write to standard
    // output, which errno still holds.
    const int saved = errno;
    erase();
    errno = saved;
}
