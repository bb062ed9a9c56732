// The banner, the help box and the values the listing header shares with
// them.
#pragma once

/// The notice printed beside the title of the listing header and below the
/// banner of the help screen.
extern const char* const notice_text;

/// The title line of the listing header: program, platform, version, build
/// date and notice, ended by a line break.
void print_title_line();

/// The two banner lines of the help screen: program, platform, version and
/// build date, then the notice, each ended by a line break.
void print_banner();

/// Writes a constant text whose frame characters are given as the Unicode
/// box-drawing characters of code page 437: as UTF-8 on a console that shows
/// UTF-8, as the code page 437 bytes everywhere else.
void write_frame_text(const char* text);

/// Writes the banner and the help box, pausing page by page on a console,
/// and ends the run with status 0.
[[noreturn]] void show_help();

/// Writes the banner line and the notice line and ends the run with status 0.
[[noreturn]] void show_version();
