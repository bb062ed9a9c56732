// The platform of the fuzz targets of the core: the fuzz machine
// (fuzz_machine.h) behind every operation, and an exit that returns to the
// target.
#pragma once

#include <cstdint>
#include <string_view>

/// Thrown by exit_program: a fuzz target must come back from every input,
/// so the end of a run unwinds to the target instead of ending the process.
struct RunEnded {
    std::uint32_t status;
};

/// Starts a fresh run: the run state and the machine as at start-up, the
/// output discarded.
void fuzz_fresh_run();
/// Runs the main sequence on the arguments, one a line; a first line
/// "NOLF=..." is the environment variable. Returns when the run has ended.
void fuzz_run_main(std::string_view lines);
/// Releases every block the run allocated through allocate() (it keeps them
/// until the process ends, which a fuzz run never does).
void fuzz_release_run();
