// The console: the terminal's row count and the key wait.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"

namespace {

// The terminal that keys are read from, opened at the first key wait.
int key_fd = -1;
// Set once there is nothing to read: no terminal, end of input or an error.
// Every later wait then returns at once instead of blocking or spinning.
bool keys_unavailable = false;

// The terminal's settings while a key wait has changed them; the signal
// handler puts them back.
termios saved_settings;
volatile sig_atomic_t settings_changed = 0;

const int restoring_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction previous_actions[4];
bool handler_installed[4];

/// Puts the terminal back and ends the process by the signal's own default
/// action, so that Ctrl-C never leaves the terminal without echo.
void restore_and_reraise(int signal_number) {
    if (settings_changed) tcsetattr(key_fd, TCSANOW, &saved_settings);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handlers() {
    for (int i = 0; i < 4; ++i) {
        handler_installed[i] = false;
        struct sigaction current {};
        if (sigaction(restoring_signals[i], nullptr, &current) != 0) continue;
        // A signal that the process ignores stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = restore_and_reraise;
        sigemptyset(&action.sa_mask);
        if (sigaction(restoring_signals[i], &action, &previous_actions[i]) == 0) {
            handler_installed[i] = true;
        }
    }
}

void remove_handlers() {
    for (int i = 0; i < 4; ++i) {
        if (handler_installed[i]) sigaction(restoring_signals[i], &previous_actions[i], nullptr);
        handler_installed[i] = false;
    }
}

// Whether the character set of the host's locale is UTF-8, by the variables
// in the order the host gives them precedence ("en_US.UTF-8", "C.utf8").
// The locale itself is never loaded, so no other behaviour of the program
// changes with it.
bool locale_is_utf8() {
    const char* name = nullptr;
    static const char* const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* variable : variables) {
        name = std::getenv(variable);
        if (name != nullptr && name[0] != '\0') break;
    }
    if (name == nullptr) return false;
    const char* codeset = std::strchr(name, '.');
    codeset = codeset != nullptr ? codeset + 1 : name;
    char folded[8];
    std::size_t n = 0;
    for (const char* p = codeset; *p != '\0' && *p != '@'; ++p) {
        if (*p == '-' || *p == '_') continue;
        if (n == sizeof folded - 1) return false;
        folded[n++] = static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    }
    folded[n] = '\0';
    return std::strcmp(folded, "utf8") == 0;
}

bool open_terminal() {
    if (key_fd >= 0) return true;
    key_fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (key_fd >= 0 && isatty(key_fd)) return true;
    if (key_fd >= 0) close(key_fd);
    key_fd = -1;
    return false;
}

}  // namespace

int machine_console_rows() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
}

int machine_console_code_page() {
    return isatty(STDOUT_FILENO) && locale_is_utf8() ? 65001 : 437;
}

int machine_read_key() {
    if (keys_unavailable) return -1;
    if (!open_terminal() || tcgetattr(key_fd, &saved_settings) != 0) {
        keys_unavailable = true;
        return -1;
    }
    termios raw = saved_settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still ends the run
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    // The flag is raised before the change so that a signal arriving in
    // between restores settings that are at worst unchanged.
    settings_changed = 1;
    install_handlers();
    if (tcsetattr(key_fd, TCSANOW, &raw) != 0) {
        settings_changed = 0;
        remove_handlers();
        keys_unavailable = true;
        return -1;
    }
    // One byte only: the rest of a multi-byte key stays pending for the next
    // wait, which the systems document for extended keys.
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = read(key_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    tcsetattr(key_fd, TCSANOW, &saved_settings);
    settings_changed = 0;
    remove_handlers();
    // The user may have changed the tree meanwhile: what is listed after the
    // key is looked up after it.
    machine_forget_fetched();
    if (n != 1) {
        keys_unavailable = true;
        return -1;
    }
    return byte;
}
