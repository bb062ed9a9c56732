// The banner, the help box and the version lines.
#pragma once

/// The two banner lines of the help screen: program, platform, version and
/// build date, then the notice, each ended by a line break.
void print_banner();

/// Writes the banner and the help box, pausing page by page on a console,
/// and ends the run with status 0.
[[noreturn]] void show_help();

/// Writes the banner line and the notice line and ends the run with status 0.
[[noreturn]] void show_version();
