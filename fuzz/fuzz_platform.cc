#include "fuzz/fuzz_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/allocate.h"
#include "core/base/build.h"
#include "core/base/run_state.h"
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
void set_find_buffer(FindData*) {}

// Nothing is ever found: the run goes as far as the start of each walk.
int find_first(const char*) {
    return 3;
}
int find_next() {
    return 18;
}

void find_uses_attributes(bool) {}

void current_drive_letter(char* letter) {
    *letter = 'C';
}

void load_country_info(int* date_format, char* date_separator) {
    *date_format = 1;
    *date_separator = '.';
}

void get_today(std::uint16_t* year, std::uint16_t* month, std::uint16_t* day) {
    *year = 1993;
    *month = 9;
    *day = 30;
}

void get_now(std::uint16_t* hour, std::uint16_t* minute) {
    *hour = 14;
    *minute = 3;
}

int screen_rows() {
    return 24;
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
    std::strcpy(fixed, "CDE");
    std::strcpy(local, "CD");
    std::strcpy(removable, "A");
    std::strcpy(remote, "E");
}

void read_volume_label(const char* pattern, char* label) {
    std::strcpy(label, pattern[0] == 'C' || pattern[0] == 'c' ? "SYSTEM" : "");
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
}

namespace {

// What the run allocated: it keeps every block until the process ends, and
// a fuzz run ends only after millions of runs.
std::vector<void*> run_blocks;

}  // namespace

void* allocate(std::size_t size, const char*) {
    void* storage = std::calloc(1, size);
    if (storage != nullptr) run_blocks.push_back(storage);
    return storage;
}

void fuzz_release_run() {
    for (void* block : run_blocks) std::free(block);
    run_blocks.clear();
    run.find_data = nullptr;
    run.root_node = nullptr;
}
