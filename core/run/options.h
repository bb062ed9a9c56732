// Options and path argument from the environment variable NOLF and the
// command line.
#pragma once

/// Applies the arguments in slots 1 to count - 1 of args, in order; slot 0 is
/// ignored, as the command line's program name is. Ends the program on /? and
/// on an invalid option.
void parse_arguments(int count, char** args);

/// The option step of the main sequence: applies the words of NOLF (unless
/// /N is on the command line), then the command line, joining an environment
/// directory with a command-line path; shows the help when there is nothing
/// to do. Returns only when a search is to run.
void option_sequence(int argc, char** argv);
