#include "core/report/listing.h"

#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "core/run/banner.h"
#include "core/run/run_state.h"
#include "platform/platform.h"

void print_header() {
    print_title_line();
    std::printf("  Filename     Size     Mode     Date      Time        Path\n");
    // Runs of the box-drawing line over the name, size, mode, date, time and
    // path columns.
    std::string rule;
    for (int n : {12, 7, 6, 8, 8, 28}) {
        if (!rule.empty()) rule += "  ";
        for (int i = 0; i < n; ++i) rule += "─";
    }
    rule += '\n';
    write_frame_text(rule.c_str());
}

void show_page_prompt() {
    std::fputs("Press any key to continue....", stdout);
    std::fflush(stdout);
    wait_key();
    std::putchar('\n');
}

void make_date_text(const EntryView& entry, char* text) {
    // Not reduced modulo 100: the year 2000 shows as 100.
    int year = entry.year + 80;
    if (run.date_separator == 0) run.date_separator = '-';
    char sep = run.date_separator;
    switch (run.date_format) {
        case 0:
            std::snprintf(text, date_text_size, "%02d%c%02d%c%02d", entry.month, sep, entry.day,
                          sep, year);
            break;
        case 1:
            std::snprintf(text, date_text_size, "%02d%c%02d%c%02d", entry.day, sep, entry.month,
                          sep, year);
            break;
        case 2:
            std::snprintf(text, date_text_size, "%02d%c%02d%c%02d", year, sep, entry.month, sep,
                          entry.day);
            break;
        default:
            std::snprintf(text, date_text_size, "%02d-%02d-%02d", entry.month, entry.day, year);
            break;
    }
}

// Sizes print unsigned: a file of 2 GiB or more must not show as negative.
void print_listing_line(const EntryView& entry) {
    switch (run.output_format) {
        case 'C':
            std::printf("%7" PRIu32 "  %s  %8s  %02d:%02d:%02d  %s\n", entry.size, run.mode_string,
                        entry.date_text, entry.hour, entry.minute, entry.second,
                        entry.full_name->c_str());
            break;
        case 'V':
            std::printf("%11s %8s %02d:%02d:%02d %7" PRIu32 " %s\n", run.volume_label_field,
                        entry.date_text, entry.hour, entry.minute, entry.second, entry.size,
                        entry.full_name->c_str());
            break;
        case 'Q':
            std::fputs(entry.full_name->c_str(), stdout);
            if (run.mode_string[1] == 'D') std::fputs("  <DIR>", stdout);
            std::putchar('\n');
            break;
        default: {
            // The name splits at its last '.'; longer parts print whole and
            // shift the later columns.
            const char* name = entry.name;
            const char* extension =
                name[run.name_dot_pos] == '.' ? name + run.name_dot_pos + 1 : "";
            std::printf("%-8.*s.%-3s %8" PRIu32 "  %s  %8s  %02d:%02d:%02d  %s\n", run.name_dot_pos,
                        name, extension, entry.size, run.mode_string, entry.date_text, entry.hour,
                        entry.minute, entry.second, entry.entry_path);
            break;
        }
    }
}
