// A fixed platform for the fuzz targets of the core: a small machine whose
// directory searches find nothing, and an exit that returns to the target.
#pragma once

#include <cstdint>

/// Thrown by exit_program: a fuzz target must come back from every input,
/// so the end of a run unwinds to the target instead of ending the process.
struct RunEnded {
    std::uint32_t status;
};

/// Starts a fresh run: the run state as at start-up, the output discarded.
void fuzz_fresh_run();
/// Releases every block the run allocated through allocate() (it keeps them
/// until the process ends, which a fuzz run never does).
void fuzz_release_run();
