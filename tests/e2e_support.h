// Shared pieces of the end-to-end tests: a fixture machine with drive C: on a
// temporary tree, the two programs, and the listing header they print.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/same_text.h"

struct Program {
    const char* name;
    std::string bin;
    std::string fault_bin;  // the same program with an allocator that fails on request
    const char* word;       // the platform word of the banner
};

inline const Program nolf{"nolf", NOLF_BIN, NOLF_FAULT_BIN, "DOS"};
inline const Program nolf2c{"nolf2c", NOLF2C_BIN, NOLF2C_FAULT_BIN, "PVX"};
inline const Program* const both_programs[] = {&nolf, &nolf2c};

/// Names of 8.3 form, or a path of them, as program lists them: upper-cased
/// by nolf, as they are in nolf2c.
inline std::string shown_by(const Program& program, std::string text) {
    if (&program == &nolf) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

/// The fixed moment and country of the test machines unless a test says
/// otherwise.
inline const char* const default_settings = "country mdy -\nclock 1993-09-30 14:03:00\n";

/// A machine whose drive C: (fixed, current) is the folder c of a temporary
/// directory, holding the tree.
struct TestMachine {
    explicit TestMachine(const std::vector<FixtureEntry>& tree,
                         const std::string& settings = default_settings,
                         const std::string& drive_c = "drive C: c fixed\n") {
        build_tree(tmp.path + "/c", tree);
        description = tmp.path + "/machine.txt";
        write_file(description, drive_c + settings);
    }
    /// The environment of a run on this machine: its description, then extra.
    std::vector<std::string> env(std::vector<std::string> extra = {}) const {
        extra.insert(extra.begin(), "NOLF_MACHINE=" + description);
        return extra;
    }
    RunResult run(const Program& program, const std::vector<std::string>& args,
                  std::vector<std::string> extra_env = {}) const {
        return run_program(program.bin, args, env(std::move(extra_env)));
    }
    TempDir tmp;
    std::string description;
};

/// Whether a run ended by itself: by no signal and without a sanitizer's
/// report.
inline bool ended_cleanly(const RunResult& r) {
    return r.status < 128 && r.out.find("Sanitizer") == std::string::npos &&
           r.out.find("runtime error") == std::string::npos;
}

/// The three header lines of the D listing, written out: the rule is drawn
/// here with '-' for the box-drawing byte 0xC4.
inline std::string header_lines(const Program& program) {
    std::string rule =
        "------------  -------  ------  --------  --------  ----------------------------\n";
    for (char& ch : rule) {
        if (ch == '-') ch = '\xC4';
    }
    return std::string("NOLF - ") + program.word + " Version " + NOLF_VERSION + " (" +
           NOLF_BUILD_DATE + ")  (c) 2026 The nolf developers\n" +
           "  Filename     Size     Mode     Date      Time        Path\n" + rule;
}
