#include "core/report/listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/base/build.h"
#include "core/base/output.h"
#include "core/base/run_state.h"
#include "platform/platform.h"

void print_header() {
    std::printf("NOLF - %s Version %s (%s)  %s\n", platform_word, version_text, build_date,
                notice_text);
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

namespace {

/// Appends v in decimal, right-aligned in width with fill.
void append_number(std::string& out, unsigned long v, std::size_t width, char fill) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (n < width) out.append(width - n, fill);
    while (n > 0) out.push_back(digits[--n]);
}

/// Two digits at least, as %02d for a count that is never negative.
void append_two(std::string& out, int v) {
    append_number(out, static_cast<unsigned long>(v < 0 ? 0 : v), 2, '0');
}

void append_right(std::string& out, const char* text, std::size_t width) {
    const std::size_t n = std::strlen(text);
    if (n < width) out.append(width - n, ' ');
    out.append(text, n);
}

void append_left(std::string& out, const char* text, std::size_t n, std::size_t width) {
    out.append(text, n);
    if (n < width) out.append(width - n, ' ');
}

void append_clock(std::string& out, const EntryView& entry) {
    append_two(out, entry.hour);
    out.push_back(':');
    append_two(out, entry.minute);
    out.push_back(':');
    append_two(out, entry.second);
}

/// The line being built: one buffer for the run, so that listing an entry
/// allocates nothing once it has grown to the longest line.
std::string line;

void write_line() {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

// Built by hand: a formatted print costs more than the rest of the listing.
void make_date_text(const EntryView& entry, char* text) {
    // Not reduced modulo 100: the year 2000 shows as 100.
    int year = entry.year + 80;
    if (run.date_separator == 0) run.date_separator = '-';
    char sep = run.date_separator;
    int first = entry.month, second = entry.day, third = year;
    switch (run.date_format) {
        case 0:
            break;
        case 1:
            first = entry.day;
            second = entry.month;
            break;
        case 2:
            first = year;
            second = entry.month;
            third = entry.day;
            break;
        default:
            sep = '-';
            break;
    }
    line.clear();
    append_two(line, first);
    line.push_back(sep);
    append_two(line, second);
    line.push_back(sep);
    append_two(line, third);
    const std::size_t n = std::min<std::size_t>(line.size(), date_text_size - 1);
    std::memcpy(text, line.data(), n);
    text[n] = 0;
}

// Sizes print unsigned: a file of 2 GiB or more must not show as negative.
void print_listing_line(const EntryView& entry) {
    line.clear();
    switch (run.output_format) {
        case 'C':
            append_number(line, entry.size, 7, ' ');
            line.append("  ").append(run.mode_string).append("  ");
            append_right(line, entry.date_text, 8);
            line.append("  ");
            append_clock(line, entry);
            line.append("  ").append(*entry.full_name);
            break;
        case 'V':
            append_right(line, run.volume_label_field, 11);
            line.push_back(' ');
            append_right(line, entry.date_text, 8);
            line.push_back(' ');
            append_clock(line, entry);
            line.push_back(' ');
            append_number(line, entry.size, 7, ' ');
            line.push_back(' ');
            line.append(*entry.full_name);
            break;
        case 'Q':
            line.append(*entry.full_name);
            if (run.mode_string[1] == 'D') line.append("  <DIR>");
            break;
        default: {
            // The name splits at its last '.'; longer parts print whole and
            // shift the later columns.
            const char* name = entry.name;
            const char* extension = name[entry.dot_pos] == '.' ? name + entry.dot_pos + 1 : "";
            const std::size_t stem = strnlen(name, static_cast<std::size_t>(entry.dot_pos));
            append_left(line, name, stem, 8);
            line.push_back('.');
            append_left(line, extension, std::strlen(extension), 3);
            line.push_back(' ');
            append_number(line, entry.size, 8, ' ');
            line.append("  ").append(run.mode_string).append("  ");
            append_right(line, entry.date_text, 8);
            line.append("  ");
            append_clock(line, entry);
            line.append("  ").append(entry.entry_path);
            break;
        }
    }
    write_line();
}
