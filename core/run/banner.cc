/*
 * Prints the program's identification lines and its boxed usage text, then ends the run. Both
 * entry points that end the process share one banner routine, and the help path goes on to write
 * the box from a constant table, line by line. Paging relies on run.stdout_is_console, which
 * run_main sets before it reads the options.
 */
#include "core/run/banner.h"

#include <cstdio>

#include "core/base/build.h"
#include "core/base/output.h"
#include "core/base/run_state.h"
#include "platform/platform.h"

namespace {

// 79 characters a line: with its line break each fills an 80-column console
// without wrapping. The frame is written in its Unicode form here and goes
// out through write_frame_text.
const char* const help_lines[] = {
    "┌─────────────────────────────────────────────────────────────────────────────┐",
    "│ NOLF [<drive><path><masks>] [options]                                       │",
    "│      options: [-<pred><relop>:const] [/C|D|Q|V|B] [/Edirs] [/Fx] [/N] [/P]  │",
    "│               [/n] [+l] [/?]                                                │",
    "├────────┬────────────────────────────────────────────────────────────────────┤",
    "│ drive  │ zero or more drive letters (A-Z or wildcard: * @ ! ?), e.g. '@:'   │",
    "│ path   │ directory sub-tree to search, e.g. '\\SALES\\GRAPH'                  │",
    "│ masks  │ one or more search strings separated by ',', e.g. '*.PAS,*REP*'    │",
    "│ pred   │ S(size), D(date), T(time) or M(mode)                               │",
    "│ relop  │ G(greater), L(less), E(equal), N(not equal), B(between),           │",
    "│        │ I(include), X(exclude)  <-- ONLY when <pred>=M                     │",
    "│ const  │ filesize (size), mm-dd-yy (date), hh:mm (time), {ADVHSR} (mode)    │",
    "│ /C     │ concatenate filenames with paths                                   │",
    "│ /D     │ default output format (useful for overriding environment variable) │",
    "│ /Q     │ list path/filenames only                                           │",
    "│ /V     │ list volume-label / date / time / size / path\\filename             │",
    "│ /B     │ BATCH option (output customization). See documentation for details │",
    "│ /Edirs │ exclude directories from search, e.g., '/Edos,bin,tools'           │",
    "│ /Fx    │ use date format x (1 = mm/dd/yy  2 = dd/mm/yy  3 = yy/mm/dd)       │",
    "│ /N     │ totally ignore the environment variable (i.e., NoEnvironment)      │",
    "│ /P     │ pause after screen is filled                                       │",
    "│ /n     │ Show first n matches (/1 only first match shown)                   │",
    "│ +l     │ Restrict search to l levels (+0 = single directory)                │",
    "│ /?     │ Show this help screen & exit (This overrides ALL other arguments!) │",
    "└────────┴────────────────────────────────────────────────────────────────────┘",
};

}  // namespace

// Returns to its caller, unlike the two functions below. show_help counts exactly two lines for
// it, so a line added here must also change the 3 in that paging test.
void print_banner() {
    std::printf("  NOLF - File Search Program - %s Version %s (%s)\n", platform_word, version_text,
                build_date);
    // The notice goes through %s, so a percent sign in it prints as it stands.
    std::printf("         %s\n", notice_text);
}

void show_help() {
    run.page_rows = screen_rows();
    print_banner();
    // Taken from the table itself, so a row added to the box is printed and paged without another
    // change.
    constexpr int line_count = sizeof help_lines / sizeof help_lines[0];
    for (int i = 0; i < line_count; ++i) {
        write_frame_text(help_lines[i]);
        std::putchar('\n');
        // The two banner lines count towards the page; a page of 0 rows
        // never fills.
        if (run.stdout_is_console && run.page_rows > 0 && (i + 3) % run.page_rows == 0) {
            // With 25 rows the prompt comes at i = 22, after 2 banner and 23 box lines, leaving
            // two lines for the next page. With 27 rows it comes after the last box line, just
            // before the exit.
            show_page_prompt();
        }
    }
    // Must not return, as the header declares show_help [[noreturn]]. run_main passes its match
    // count here instead, so 0 is also what a search without matches gives.
    exit_program(0);
}

void show_version() {
    print_banner();
    exit_program(0);
}
