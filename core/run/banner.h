// The values the banner and the listing header print.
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
