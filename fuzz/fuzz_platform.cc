#include "fuzz/fuzz_platform.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/allocate.h"
#include "core/base/ascii.h"
#include "core/base/build.h"
#include "core/base/run_state.h"
#include "core/run/main_sequence.h"
#include "core/search/walk.h"
#include "fuzz/fuzz_machine.h"
#include "platform/platform.h"

// A record with a layout of its own whose name buffer is the one of the
// core's build: 13 bytes for nolf's 8.3 names, 260 for nolf2c's long ones.
struct FindData {
    std::uint8_t attr;
    std::uint16_t time, date;
    std::uint32_t size;
    char name[name_size];
};

const std::size_t find_record_size = sizeof(FindData);

std::uint8_t find_attr(const FindData* record) {
    return record->attr;
}
std::uint16_t find_time(const FindData* record) {
    return record->time;
}
std::uint16_t find_date(const FindData* record) {
    return record->date;
}
std::uint32_t find_size(const FindData* record) {
    return record->size;
}
const char* find_name(const FindData* record) {
    return record->name;
}

void set_find_attr(FindData* record, std::uint8_t attr) {
    record->attr = attr;
}

bool set_find_name(FindData* record, const char* name) {
    const std::size_t length = std::strlen(name);
    if (length >= sizeof record->name) return false;
    std::memcpy(record->name, name, length + 1);
    return true;
}

bool set_find_entry(FindData* record, const char* name, std::uint8_t attr, std::uint16_t time,
                    std::uint16_t date, std::uint32_t size) {
    if (!set_find_name(record, name)) return false;
    record->attr = attr;
    record->time = time;
    record->date = date;
    record->size = size;
    return true;
}

void clear_find_data(FindData* record) {
    std::memset(record, 0, sizeof *record);
}

namespace {

FindData* find_buffer = nullptr;

// The one directory search: the listing being read, the next of its
// entries, and how many of "." and ".." are still to come.
const std::vector<FuzzEntry>* searched = nullptr;
std::size_t next_found = 0;
int dots_left = 0;
const FuzzEntry* searched_dir = nullptr;  // the directory's own entry; null for the root

// The entries a run may find in all: a long list of drives over a wide
// tree must not make one input take minutes.
constexpr unsigned long entries_per_run = 4096;
unsigned long entries_found = 0;

// Told that the run does not use the attributes, the systems leave hidden
// and system unread.
bool attributes_used = true;

constexpr int path_not_found = 3;
constexpr int no_more_files = 18;

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
    }
    return true;
}

bool drive_exists(char letter) {
    const FuzzMachine& m = fuzz_machine;
    return letter == m.current_drive || (letter >= 'A' && letter <= 'Z' &&
                                         (m.fixed.find(letter) != std::string::npos ||
                                          m.local.find(letter) != std::string::npos ||
                                          m.removable.find(letter) != std::string::npos ||
                                          m.remote.find(letter) != std::string::npos));
}

int place_next() {
    if (searched == nullptr || entries_found >= entries_per_run) return no_more_files;
    if (dots_left > 0) {
        set_find_entry(find_buffer, dots_left == 2 ? "." : "..", attr_directory, searched_dir->time,
                       searched_dir->date, 0);
        --dots_left;
        return 0;
    }
    if (next_found >= searched->size()) return no_more_files;
    const FuzzEntry& e = (*searched)[next_found++];
    ++entries_found;
    const std::uint8_t unread = attributes_used ? 0 : attr_hidden | attr_system;
    set_find_entry(find_buffer, e.name.c_str(), static_cast<std::uint8_t>(e.attr & ~unread), e.time,
                   e.date, e.size);
    return 0;
}

}  // namespace

void set_find_buffer(FindData* record) {
    find_buffer = record;
}

// The directory of the pattern, resolved from the root: every name
// compared without regard to ASCII case, as both systems compare; "."
// stays, ".." goes up but never above the root. Every entry of it is found:
// the core asks for none but "*.*".
int find_first(const char* pattern) {
    searched = nullptr;
    std::string_view text(pattern);
    char drive = fuzz_machine.current_drive;
    if (text.size() >= 2 && text[1] == ':') {
        drive = upper_ascii(text[0]);
        text.remove_prefix(2);
    }
    if (!drive_exists(drive)) return path_not_found;
    const std::size_t last = text.rfind('\\');
    text = last == std::string_view::npos ? std::string_view() : text.substr(0, last);
    std::vector<const FuzzEntry*> path;
    while (!text.empty()) {
        const std::size_t cut = text.find('\\');
        const std::string_view part = text.substr(0, cut);
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!path.empty()) path.pop_back();
            continue;
        }
        const std::vector<FuzzEntry>& listing =
            fuzz_machine.listings[path.empty() ? 0 : path.back()->listing];
        const FuzzEntry* found = nullptr;
        for (const FuzzEntry& e : listing) {
            if ((e.attr & attr_directory) && same_name(e.name, part)) {
                found = &e;
                break;
            }
        }
        if (found == nullptr) return path_not_found;
        path.push_back(found);
    }
    searched_dir = path.empty() ? nullptr : path.back();
    searched = &fuzz_machine.listings[path.empty() ? 0 : path.back()->listing];
    next_found = 0;
    dots_left = path.empty() ? 0 : 2;
    return place_next();
}

int find_next() {
    return place_next();
}

void find_uses_attributes(bool used) {
    attributes_used = used;
}

void current_drive_letter(char* letter) {
    *letter = fuzz_machine.current_drive;
}

void load_country_info(int* date_format, char* date_separator) {
    *date_format = fuzz_machine.date_format;
    *date_separator = fuzz_machine.date_separator;
}

void get_today(std::uint16_t* year, std::uint16_t* month, std::uint16_t* day) {
    *year = fuzz_machine.year;
    *month = fuzz_machine.month;
    *day = fuzz_machine.day;
}

void get_now(std::uint16_t* hour, std::uint16_t* minute) {
    *hour = fuzz_machine.hour;
    *minute = fuzz_machine.minute;
}

int screen_rows() {
    return fuzz_machine.rows;
}
bool console_shows_utf8() {
    return false;
}
void wait_key() {}

// No terminal: no status line.
void show_search_status(const char*, std::size_t, std::uint64_t) {}
void clear_search_status() {}

void exit_program(std::uint32_t status) {
    std::fflush(stdout);
    throw RunEnded{status};
}

void classify_drives(char* fixed, char* local, char* removable, char* remote) {
    std::strcpy(fixed, fuzz_machine.fixed.c_str());
    std::strcpy(local, fuzz_machine.local.c_str());
    std::strcpy(removable, fuzz_machine.removable.c_str());
    std::strcpy(remote, fuzz_machine.remote.c_str());
}

void read_volume_label(const char* pattern, char* label) {
    const char drive = upper_ascii(pattern[0]);
    const std::string none = name_size == 13 ? " " : "";
    const std::string& own = drive >= 'A' && drive <= 'Z' ? fuzz_machine.labels[drive - 'A'] : none;
    std::strcpy(label, own.empty() ? none.c_str() : own.c_str());
}

// Whether standard output is a console is the machine's to say: the core
// asks isatty, and only a console pages.
extern "C" int isatty(int fd) {
    if (fd == STDOUT_FILENO) return fuzz_machine.console ? 1 : 0;
    termios settings;
    return tcgetattr(fd, &settings) == 0 ? 1 : 0;
}

namespace {

// What the run allocated: it keeps every block until the process ends, and
// a fuzz run ends only after millions of runs.
std::vector<void*> run_blocks;
unsigned long allocations = 0;

}  // namespace

void* allocate(std::size_t size, const char*) {
    if (++allocations == fuzz_machine.failing_allocation) return nullptr;
    void* storage = std::calloc(1, size);
    if (storage != nullptr) run_blocks.push_back(storage);
    return storage;
}

void fuzz_fresh_run() {
    static bool quiet = false;
    if (!quiet) {
        // The listings are not what is fuzzed: send them nowhere, cheaply.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        quiet = true;
    }
    run = RunState{};
    fuzz_machine = FuzzMachine{};
    searched = nullptr;
    entries_found = 0;
    attributes_used = true;
    allocations = 0;
}

void fuzz_run_main(std::string_view lines) {
    std::string text(lines);
    std::vector<std::string> words = {"nolf"};
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (words.size() > 1 && words[1].starts_with("NOLF=")) {
        setenv("NOLF", words[1].c_str() + 5, 1);
        words.erase(words.begin() + 1);
    } else {
        unsetenv("NOLF");
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    try {
        run_main(static_cast<int>(argv.size() - 1), argv.data());
    } catch (const RunEnded&) {
    }
}

void fuzz_release_run() {
    for (void* block : run_blocks) std::free(block);
    run_blocks.clear();
    forget_walk_lists();
    run.find_data = nullptr;
    run.root_node = {};
    find_buffer = nullptr;
}
