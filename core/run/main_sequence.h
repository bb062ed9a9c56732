// The main sequence of a run, from start-up to exit status.
#pragma once

/// Runs the whole search for the command line and ends the process.
[[noreturn]] void run_main(int argc, char** argv);
