// The main sequence of a run, from start-up to exit status.
#pragma once

/// Runs the whole search for the command line and ends the process.
[[noreturn]] void run_main(int argc, char** argv);

/// Ends the run at once when a write to standard output has failed, so that
/// nothing more is written after the gap; the exit reports the failure (its
/// error still in errno) and ends with status 0. Called right after output.
void stop_if_output_failed();
