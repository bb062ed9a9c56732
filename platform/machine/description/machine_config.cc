// Loading the machine (a description file or this host) and answering the
// model's questions about drives, country and clock.
#include "platform/machine/description/machine_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/names/ascii.h"

namespace {

// A description is a few lines; anything larger is not one.
constexpr std::size_t max_description_size = 1 << 20;

std::string quoted(const std::string& word) {
    return "\"" + word + "\"";
}

// Blank and tab are the only separators. The '\r' of a CRLF ending is gone before splitting, and
// parse_line has already refused other control characters.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

/// Splits a line into words at blanks. A double-quoted part of a word keeps
/// its blanks and loses its quotes (label="MY DISK"); '#' outside quotes
/// starts a comment.
bool split_words(const std::string& line, std::vector<std::string>* words, std::string* what) {
    words->clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && is_blank(line[i])) ++i;
        // A '#' ends the word before it as well as the line, so "C:#boot" gives the word "C:" and
        // then stops here.
        if (i == n || line[i] == '#') return true;
        std::string word;
        const std::size_t start = i;
        while (i < n && !is_blank(line[i]) && line[i] != '#') {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            // Quotes may open in the middle of a word, and the pieces join: label="MY DISK"
            // becomes the one word label=MY DISK. A backslash does not escape a quote, so a quote
            // can never be part of a word.
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                *what = "unterminated quote in " + quoted(line.substr(start));
                return false;
            }
            word.append(line, i + 1, close - i - 1);
            i = close + 1;
        }
        // A pair of quotes with nothing between them still counts as a word, so callers can meet
        // an empty one.
        words->push_back(word);
    }
}

/// The drive number of a word "C:" (either case), or -1.
int parse_letter(const std::string& word) {
    if (word.size() != 2 || word[1] != ':') return -1;
    const char c = machine_upper(word[0]);
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

std::string letter_word(int drive) {
    return std::string(1, static_cast<char>('A' + drive)) + ":";
}

/// The folder that relative paths of the file at path start from, absolute.
std::string folder_of(const std::string& path) {
    // "cfg/pc.txt" gives "cfg", "pc.txt" gives ".", and "/pc.txt" gives an empty string that the
    // next step turns into "/".
    const std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (folder.empty()) folder = "/";
    if (folder[0] == '/') return folder;
    std::vector<char> cwd(256);
    // getcwd reports ERANGE when the buffer is too small, so the buffer doubles until the path
    // fits. Another error will not go away by retrying.
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) return folder;  // the folder stays relative to a cwd we cannot name
        cwd.resize(cwd.size() * 2);
    }
    std::string base = cwd.data();
    // The two special cases keep the result tidy: "." adds nothing to the working directory, and a
    // working directory of "/" does not yield a doubled slash.
    if (folder == ".") return base;
    return base == "/" ? "/" + folder : base + "/" + folder;
}

// The size test keeps the root: "/" stays "/", while "/srv/disk//" becomes "/srv/disk".
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; parse_clock tests that before it calls here.
int days_in_month(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

/// 0 = Sunday, for any date of the Gregorian calendar.
int weekday_of(int year, int month, int day) {
    // January and February count as months of the year before, so that a leap day comes last in
    // its year. For 2024-02-29 the year becomes 2023 and the sum is 2023 + 505 - 20 + 5 + 3 + 29 =
    // 2545, which leaves 4 modulo 7, a Thursday.
    static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) year -= 1;
    return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

/// Reads the digits of text at [at, at + count) as a number; -1 when any is
/// not a digit.
int digits_at(const std::string& text, std::size_t at, std::size_t count) {
    // The caller must have checked that the text reaches at + count. A sign or a blank counts as a
    // non-digit, so -1 cannot be mistaken for a number that was read.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

/// A check that can only be made once the whole file is read, with the line
/// that asked for it.
struct PendingCheck {
    int line;
    int drive;   // the drive that the line names as target
    int source;  // the alias drive, or -1 for the current-drive setting
};

// The state of one pass over a description. The caller raises line and calls parse_line for each
// line in order, then calls finish once. The first failure ends the pass and leaves config partly
// filled. The path is held by reference and config and error by pointer, so all three must outlive
// the parser.
struct DescriptionParser {
    const std::string& path;
    MachineConfig* config;
    std::string folder;
    std::string* error;
    int line = 0;
    bool named[26] = {};
    int first_named = -1;
    // These three hold the line where the setting was given. Lines count from 1, so 0 means not
    // given yet, which is how a repeated setting is noticed.
    int current_line = 0;
    int country_line = 0;
    int clock_line = 0;
    std::vector<PendingCheck> pending;

    DescriptionParser(const std::string& file, MachineConfig* into, std::string* message)
        : path(file), config(into), folder(folder_of(file)), error(message) {}

    // Returns false in every case, so that a parsing step can set the message and stop in one
    // statement.
    bool fail(int at, const std::string& what) {
        *error =
            "%Machine description " + path + ", line " + std::to_string(at) + ": " + what + "\n";
        return false;
    }
    bool fail(const std::string& what) { return fail(line, what); }

    bool parse_drive(const std::vector<std::string>& words);
    bool parse_current(const std::vector<std::string>& words);
    bool parse_country(const std::vector<std::string>& words);
    bool parse_clock(const std::vector<std::string>& words);
    bool parse_line(const std::string& text);
    bool finish();
};

// Takes three forms: "drive C: DIR KIND [options]", "drive B: alias A:" and "drive A: removable
// empty". The third word decides, and quotes are already gone by then, so a directory called alias
// has to be written as ./alias.
bool DescriptionParser::parse_drive(const std::vector<std::string>& words) {
    if (words.size() < 2) return fail("missing drive letter");
    const int drive = parse_letter(words[1]);
    if (drive < 0) return fail("bad drive letter " + quoted(words[1]));
    if (named[drive]) return fail("drive " + quoted(words[1]) + " named twice");
    // Without the test for an empty word, a directory given as "" would resolve to the folder of
    // the description itself.
    if (words.size() < 3 || words[2].empty()) return fail("missing directory");
    MachineDrive& d = config->drives[drive];

    if (words[2] == "alias") {
        if (words.size() < 4) return fail("missing alias target");
        if (words.size() > 4) return fail("unexpected " + quoted(words[4]));
        const int target = parse_letter(words[3]);
        if (target < 0) return fail("bad drive letter " + quoted(words[3]));
        if (target == drive) return fail("drive " + quoted(words[1]) + " is an alias of itself");
        d.kind = DriveKind::alias;
        d.alias_of = target;
        // The target may be named further down the file, so whether it exists, and is not an alias
        // too, is left to finish.
        pending.push_back({line, target, drive});
    } else if (words[2] == "removable" && words.size() >= 4 && words[3] == "empty") {
        if (words.size() > 4) return fail("unexpected " + quoted(words[4]));
        // An empty drive has no medium, so it takes neither a directory nor options and host_dir
        // stays unset.
        d.kind = DriveKind::removable_empty;
    } else {
        if (words.size() < 4) return fail("missing drive kind");
        const std::string& kind = words[3];
        if (kind == "fixed") {
            d.kind = DriveKind::fixed;
        } else if (kind == "remote") {
            d.kind = DriveKind::remote;
        } else if (kind == "removable") {
            d.kind = DriveKind::removable;
        } else {
            return fail("unknown drive kind " + quoted(kind));
        }
        // Flags rather than the values tell whether an option was given: "label=" sets an empty
        // label, and cwd already holds the root by default.
        bool have_label = false, have_cwd = false, have_attributes = false;
        for (std::size_t i = 4; i < words.size(); ++i) {
            const std::string& option = words[i];
            // compare cuts the range to the length of the word, so an option shorter than the
            // prefix just fails to match.
            if (option.compare(0, 6, "label=") == 0) {
                if (have_label) return fail("label given twice");
                have_label = true;
                d.label = option.substr(6);
                // The length is counted in bytes, so a label with multibyte characters reaches the
                // limit sooner.
                if (d.label.size() > max_label_length) {
                    return fail("label longer than 11 characters");
                }
            } else if (option.compare(0, 4, "cwd=") == 0) {
                if (have_cwd) return fail("cwd given twice");
                have_cwd = true;
                d.cwd = option.substr(4);
                // Only the leading backslash is demanded here. Trailing ones are then dropped, so
                // "\GAMES\" is kept as "\GAMES" and the root stays "\".
                if (d.cwd.empty() || d.cwd[0] != '\\') {
                    return fail("cwd " + quoted(d.cwd) + " does not begin with \"\\\"");
                }
                while (d.cwd.size() > 1 && d.cwd.back() == '\\') d.cwd.pop_back();
            } else if (option.compare(0, 11, "attributes=") == 0) {
                if (have_attributes) return fail("attributes given twice");
                have_attributes = true;
                std::string what;
                if (!parse_attribute_source(option.substr(11), &d.attributes, &what)) {
                    return fail(what);
                }
            } else {
                return fail("unknown drive option " + quoted(option));
            }
        }
        const std::string& dir = words[2];
        // With the description in /srv/pc, "disk/" becomes "/srv/pc/disk"; an absolute directory
        // is taken as written.
        d.host_dir = without_trailing_slashes(dir[0] == '/' ? dir : folder + "/" + dir);
        struct stat st;
        // stat follows symbolic links, so a link to a directory is accepted. A path that does not
        // exist gets a plain message, while other errors, such as a denied permission, carry the
        // system's own text.
        if (stat(d.host_dir.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return fail("no such directory " + quoted(dir));
            return fail("cannot use directory " + quoted(dir) + " (" + std::strerror(errno) + ")");
        }
        if (!S_ISDIR(st.st_mode)) return fail("not a directory " + quoted(dir));
    }
    named[drive] = true;
    // First in the order of the file, not of the alphabet: with D: named before C:, D is what
    // finish falls back on as current drive.
    if (first_named < 0) first_named = drive;
    return true;
}

bool DescriptionParser::parse_current(const std::vector<std::string>& words) {
    if (current_line != 0) return fail("current drive given twice");
    if (words.size() < 2) return fail("missing drive letter");
    if (words.size() > 2) return fail("unexpected " + quoted(words[2]));
    const int drive = parse_letter(words[1]);
    if (drive < 0) return fail("bad drive letter " + quoted(words[1]));
    current_line = line;
    config->current_drive = drive;
    // The drive may be named on a later line, so the check waits for finish; -1 marks it as coming
    // from this setting and not from an alias.
    pending.push_back({line, drive, -1});
    return true;
}

// Takes "country fail" or "country ORDER SEPARATOR", for example "country dmy .". Without this
// line the source stays as the reset config has it.
bool DescriptionParser::parse_country(const std::vector<std::string>& words) {
    if (country_line != 0) return fail("country given twice");
    if (words.size() < 2) return fail("missing date order");
    country_line = line;
    if (words[1] == "fail") {
        if (words.size() > 2) return fail("unexpected " + quoted(words[2]));
        config->country_source = CountrySource::fail;
        return true;
    }
    static const char* const orders[3] = {"mdy", "dmy", "ymd"};
    // Each comparison has a std::string on one side, so it compares text and not pointers. The
    // position found is the stored order, 0 for mdy, 1 for dmy and 2 for ymd, the same numbers
    // that country_from_date_format gives.
    const auto* order = std::find(std::begin(orders), std::end(orders), words[1]);
    if (order == std::end(orders)) return fail("unknown date order " + quoted(words[1]));
    if (words.size() < 3) return fail("missing date separator");
    if (words.size() > 3) return fail("unexpected " + quoted(words[3]));
    const std::string& sep = words[2];
    // One byte exactly, or the word none. An empty "" is refused, and '#' has to be quoted or it
    // would start a comment.
    if (sep != "none" && sep.size() != 1) return fail("bad date separator " + quoted(sep));
    config->country_source = CountrySource::fixed;
    config->country_order = static_cast<int>(order - std::begin(orders));
    config->country_separator = sep == "none" ? '\0' : sep[0];
    return true;
}

// Takes "clock YYYY-MM-DD HH:MM:SS" with all digits present. The config changes only after both
// words have passed.
bool DescriptionParser::parse_clock(const std::vector<std::string>& words) {
    if (clock_line != 0) return fail("clock given twice");
    if (words.size() < 2) return fail("missing date");
    if (words.size() < 3) return fail("missing time");
    if (words.size() > 3) return fail("unexpected " + quoted(words[3]));
    const std::string& date = words[1];
    const std::string& time = words[2];
    // The dates that the system's own date setting accepts.
    int year = -1, month = -1, day = -1;
    // The length test comes first because the fixed positions read below rely on it. With any
    // other shape the fields stay -1 and fall to the range test.
    if (date.size() == 10 && date[4] == '-' && date[7] == '-') {
        year = digits_at(date, 0, 4);
        month = digits_at(date, 5, 2);
        day = digits_at(date, 8, 2);
    }
    // The order of the tests matters: days_in_month indexes a table by month, so the month must be
    // known to be 1 to 12 first. 2023-02-29 fails here, as that February has 28 days.
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month)) {
        return fail("bad date " + quoted(date));
    }
    int hour = -1, minute = -1, second = -1;
    if (time.size() == 8 && time[2] == ':' && time[5] == ':') {
        hour = digits_at(time, 0, 2);
        minute = digits_at(time, 3, 2);
        second = digits_at(time, 6, 2);
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return fail("bad time " + quoted(time));
    }
    clock_line = line;
    config->clock_fixed = true;
    config->clock_year = year;
    config->clock_month = month;
    config->clock_day = day;
    config->clock_hour = hour;
    config->clock_minute = minute;
    config->clock_second = second;
    return true;
}

bool DescriptionParser::parse_line(const std::string& text) {
    for (char c : text) {
        // The cast keeps bytes from 0x80 up, such as those of UTF-8 names, from turning negative
        // and being refused where char is signed. The test covers comments too, as it runs before
        // the line is split.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            return fail("control character in line");
        }
    }
    std::vector<std::string> words;
    std::string what;
    if (!split_words(text, &words, &what)) return fail(what);
    if (words.empty()) return true;
    const std::string& setting = words[0];
    // Setting names must match in lower case, unlike drive letters, which are taken in either
    // case.
    if (setting == "drive") return parse_drive(words);
    if (setting == "current") return parse_current(words);
    if (setting == "country") return parse_country(words);
    if (setting == "clock") return parse_clock(words);
    return fail("unknown setting " + quoted(setting));
}

/// The checks that need the whole file, reported at the earliest line that
/// made one fail.
bool DescriptionParser::finish() {
    if (first_named < 0) return fail(std::max(line, 1), "no drive named");
    // A line adds at most one check, so no two compare equal and the order is fully determined.
    std::sort(pending.begin(), pending.end(),
              [](const PendingCheck& a, const PendingCheck& b) { return a.line < b.line; });
    for (const PendingCheck& check : pending) {
        const DriveKind kind = config->drives[check.drive].kind;
        if (check.source < 0) {
            // Only an absent drive is refused here; the current drive may be an alias or an empty
            // removable drive.
            if (kind == DriveKind::absent) {
                return fail(check.line,
                            "current drive " + quoted(letter_word(check.drive)) + " is not named");
            }
        } else if (kind == DriveKind::absent) {
            return fail(check.line, "alias of drive " + quoted(letter_word(check.drive)) +
                                        " that is not named");
        } else if (kind == DriveKind::alias) {
            // Refusing this keeps aliases one step deep, which machine_alias_target relies on, and
            // also rules out two drives that point at each other.
            return fail(check.line, "alias of drive " + quoted(letter_word(check.drive)) +
                                        " that is itself an alias");
        }
    }
    if (current_line == 0) config->current_drive = first_named;
    return true;
}

bool valid_drive(int drive) {
    return drive >= 0 && drive < 26;
}

}  // namespace

bool parse_machine_description(const std::string& path, const std::string& text,
                               MachineConfig* config, std::string* error) {
    // These two values are set by machine_start before the description is read, so they are
    // carried across the reset.
    std::vector<dev_t> pseudo_devices = std::move(config->pseudo_devices);
    const NameForm form = config->name_form;
    *config = MachineConfig{};
    config->pseudo_devices = std::move(pseudo_devices);
    config->name_form = form;
    // The root is the starting directory of a drive whose line gives no cwd option.
    for (MachineDrive& d : config->drives) d.cwd = "\\";

    DescriptionParser parser(path, config, error);
    std::size_t at = 0;
    // A final line feed does not add an empty line, and a last line without one is still parsed,
    // as its end is then the end of the text.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // One '\r' is dropped so that files with CRLF endings work; parse_line would refuse it as
        // a control character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Raised before parsing, so that messages count lines from 1.
        ++parser.line;
        if (!parser.parse_line(line)) return false;
        at = end + 1;
    }
    return parser.finish();
}

bool load_machine_description(const std::string& path, MachineConfig* config, std::string* error) {
    // Not blocking: opening a FIFO would wait for a writer for ever.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const std::string heading = "%Machine description " + path + ": ";
    std::string text;
    int read_error = 0;
    struct stat st;
    if (fd < 0) {
        read_error = errno;
    } else if (fstat(fd, &st) != 0) {
        // Saved at once, because close may change errno.
        read_error = errno;
        close(fd);
    } else if (S_ISDIR(st.st_mode)) {
        // A directory can be opened for reading, so it is caught here and reported with the
        // system's text for EISDIR.
        read_error = EISDIR;
        close(fd);
    } else if (!S_ISREG(st.st_mode)) {
        close(fd);
        *error = heading + "not a regular file\n";
        return false;
    } else {
        // Bounded even when the file grows while it is read.
        char buffer[8192];
        // The limit itself is still inside the loop, so a file of exactly 1048576 bytes reads on
        // to its end and passes, while a larger one goes over and is refused below. The text never
        // grows beyond the limit by more than one buffer.
        while (text.size() <= max_description_size) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                read_error = errno;
                break;
            }
        }
        close(fd);
    }
    if (read_error != 0) {
        *error = heading + "cannot be read (" + std::strerror(read_error) + ")\n";
        return false;
    }
    if (text.size() > max_description_size) {
        *error = heading + "larger than 1 MiB\n";
        return false;
    }
    return parse_machine_description(path, text, config, error);
}

void machine_start(NameForm form) {
    // The working directory is the run's own, whatever the look-ups of an
    // earlier machine did with it.
    restore_working_directory();
    // A standard stream that was closed gets a descriptor that cannot be
    // written, so that no directory or file opened later takes its number
    // and the first write to it fails as a write to a closed stream does.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // open returns the lowest free number. Going upwards from 0, that is normally fd itself,
        // which then simply stays open; the copy is for when it is another number.
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    machine = MachineConfig{};
    // Has to be set before loading, because load_default_machine uses the form to write the
    // working directory.
    machine.name_form = form;
    for (MachineDrive& d : machine.drives) d.cwd = "\\";
    const std::string mountinfo = read_mount_table();
    const char* description = std::getenv("NOLF_MACHINE");
    // An empty variable counts the same as one that is not set.
    if (description != nullptr && description[0] != '\0') {
        // Pseudo file systems are refused on a described machine too: one of
        // its drives may hold the host's /proc.
        add_host_mounts(mountinfo, false, &machine);
        std::string error;
        if (!load_machine_description(description, &machine, &error)) {
            std::fputs(error.c_str(), stdout);
            machine_exit(0);
        }
    } else {
        // Drive C has to exist before the mounts are added: add_host_mounts gives it the label of
        // the root device only when its host_dir is "/".
        load_default_machine(&machine);
        add_host_mounts(mountinfo, true, &machine);
    }
    machine_reset_directories();
}

int machine_current_drive() {
    return machine.current_drive;
}

// Bit 0 is drive A, so a machine with C and D gives 4 + 8 = 12. Aliases and empty removable drives
// have their bits set too.
std::uint32_t machine_drive_map() {
    std::uint32_t map = 0;
    for (int i = 0; i < 26; ++i) {
        if (machine.drives[i].kind != DriveKind::absent) map |= std::uint32_t{1} << i;
    }
    return map;
}

// A number outside 0 to 25 reads as absent, so callers need not check the range first.
DriveKind machine_drive_kind(int drive) {
    return valid_drive(drive) ? machine.drives[drive].kind : DriveKind::absent;
}

// A drive that is not an alias, or not valid, comes back unchanged. One step is enough, as finish
// refuses an alias of an alias.
int machine_alias_target(int drive) {
    if (valid_drive(drive) && machine.drives[drive].kind == DriveKind::alias) {
        return machine.drives[drive].alias_of;
    }
    return drive;
}

DriveKind machine_device_kind(int drive) {
    return machine_drive_kind(machine_alias_target(drive));
}

// The pointer leads into the global machine, so it holds only until that label changes or
// machine_start resets the configuration.
const char* machine_drive_label(int drive) {
    // The second letter of a device shows the label of the medium in it.
    return valid_drive(drive) ? machine.drives[machine_alias_target(drive)].label.c_str() : "";
}

MachineCountry machine_country() {
    switch (machine.country_source) {
        case CountrySource::fail:
            return {false, 0, '\0'};
        case CountrySource::fixed:
            return {true, machine.country_order, machine.country_separator};
        case CountrySource::host:
            break;
    }
    return host_country();
}

MachineClock machine_clock() {
    // Clearing the struct matters for a fixed clock, which sets no hundredths and so reports 0. A
    // fixed clock also stands still: each call gives the same time.
    MachineClock clock{};
    if (machine.clock_fixed) {
        clock.year = machine.clock_year;
        clock.month = machine.clock_month;
        clock.day = machine.clock_day;
        clock.weekday = weekday_of(clock.year, clock.month, clock.day);
        clock.hour = machine.clock_hour;
        clock.minute = machine.clock_minute;
        clock.second = machine.clock_second;
        return clock;
    }
    timespec now{};
    // Seconds and hundredths come from a single reading, so they cannot fall on different sides of
    // a second.
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0.
    clock.year = local.tm_year + 1900;
    clock.month = local.tm_mon + 1;
    clock.day = local.tm_mday;
    clock.weekday = local.tm_wday;
    clock.hour = local.tm_hour;
    clock.minute = local.tm_min;
    clock.second = std::min(local.tm_sec, 59);  // a leap second reads as :59
    // A hundredth is 10,000,000 ns, so 987,654,321 ns gives 98; the result stays within 0 to 99.
    clock.hundredths = static_cast<int>(now.tv_nsec / 10000000);
    return clock;
}
