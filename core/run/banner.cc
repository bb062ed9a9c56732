#include "core/run/banner.h"

#include <cstdio>

#include "core/report/listing.h"
#include "core/run/build.h"
#include "core/run/run_state.h"
#include "platform/platform.h"

const char* const notice_text = "(c) 2026 The nolf developers";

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

// The frame characters are all U+25xx, which UTF-8 writes as E2 94 xx.
struct FrameByte {
    unsigned char utf8_last;
    unsigned char cp437;
};
const FrameByte frame_bytes[] = {
    {0x80, 0xC4},  // horizontal
    {0x82, 0xB3},  // vertical
    {0x8C, 0xDA},  // down and right
    {0x90, 0xBF},  // down and left
    {0x94, 0xC0},  // up and right
    {0x98, 0xD9},  // up and left
    {0x9C, 0xC3},  // vertical and right
    {0xA4, 0xB4},  // vertical and left
    {0xAC, 0xC2},  // down and horizontal
    {0xB4, 0xC1},  // up and horizontal
};

// The code page 437 byte of a frame character, by the last byte of its
// UTF-8 form; -1 for any other character.
int cp437_frame_byte(unsigned char utf8_last) {
    for (const FrameByte& f : frame_bytes) {
        if (f.utf8_last == utf8_last) return f.cp437;
    }
    return -1;
}

}  // namespace

void print_title_line() {
    std::printf("NOLF - %s Version %s (%s)  %s\n", platform_word, version_text, build_date,
                notice_text);
}

void print_banner() {
    std::printf("  NOLF - File Search Program - %s Version %s (%s)\n", platform_word, version_text,
                build_date);
    std::printf("         %s\n", notice_text);
}

void write_frame_text(const char* text) {
    static const bool utf8 = console_shows_utf8();
    if (utf8) {
        std::fputs(text, stdout);
        return;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const int byte = p[0] == 0xE2 && p[1] == 0x94 ? cp437_frame_byte(p[2]) : -1;
        if (byte >= 0) {
            std::putchar(byte);
            p += 3;
        } else {
            std::putchar(*p++);
        }
    }
}

void show_help() {
    run.page_rows = screen_rows();
    print_banner();
    constexpr int line_count = sizeof help_lines / sizeof help_lines[0];
    for (int i = 0; i < line_count; ++i) {
        write_frame_text(help_lines[i]);
        std::putchar('\n');
        // The two banner lines count towards the page; a page of 0 rows
        // never fills.
        if (run.stdout_is_console && run.page_rows > 0 && (i + 3) % run.page_rows == 0) {
            show_page_prompt();
        }
    }
    exit_program(0);
}

void show_version() {
    print_banner();
    exit_program(0);
}
