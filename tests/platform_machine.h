// The fixture of the platform tests: a small described machine, loaded as one
// program sees it, with the one find record of the run registered.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "platform/machine/description/machine_state.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/support/fixture.h"

inline const char* const fixture_machine =
    "drive A: a removable label=DISK1\n"
    "drive B: alias A:\n"
    "drive C: c fixed label=SYSTEM cwd=\\WORK\n"
    "drive D: d remote\n"
    "drive E: removable empty\n"
    "country dmy .\n"
    "clock 1993-09-30 14:03:00\n";

inline const std::vector<FixtureEntry> fixture_tree = {
    {"a/SUB/"},
    {"a/B.TXT", 5, "1993-09-30 14:03:00"},
    {"a/A.TXT", 1234567, "1993-09-30 14:03:00"},
    {"a/long file name.text", 7},
    {"c/WORK/"},
    {"d/"},
};

/// The four class lists as classify_drives fills them.
struct DriveClasses {
    std::string fixed, local, removable, remote;
    bool operator==(const DriveClasses&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DriveClasses& c) {
    return out << "fixed \"" << c.fixed << "\" local \"" << c.local << "\" removable \""
               << c.removable << "\" remote \"" << c.remote << "\"";
}

/// Runs classify_drives on buffers full of garbage, so that a list left
/// unterminated shows.
inline DriveClasses classified() {
    char fixed[27], local[27], removable[27], remote[27];
    for (char* list : {fixed, local, removable, remote}) std::memset(list, '#', 27);
    classify_drives(fixed, local, removable, remote);
    for (char* list : {fixed, local, removable, remote}) {
        if (std::memchr(list, '\0', 27) == nullptr) return {"unterminated", "", "", ""};
    }
    return {fixed, local, removable, remote};
}

template <NameForm Form, std::size_t RecordSize>
struct PlatformMachine : ::testing::Test {
    TempDir dir;
    unsigned char record[RecordSize] = {};

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        build_tree(dir.path, fixture_tree);
        load(fixture_machine);
    }

    // Each test leaves no directory of the model open behind it.
    void TearDown() override { machine_reset_directories(); }

    void load(const std::string& description) {
        const std::string file = dir.path + "/machine.txt";
        write_file(file, description);
        setenv("NOLF_MACHINE", file.c_str(), 1);
        machine_start(Form);
        unsetenv("NOLF_MACHINE");
        set_find_buffer(data());
    }

    FindData* data() { return reinterpret_cast<FindData*>(record); }

    std::uint16_t word_at(int at) const {
        return static_cast<std::uint16_t>(record[at] | record[at + 1] << 8);
    }
};
