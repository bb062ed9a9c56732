#include "core/report/listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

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

/// The line being built: one buffer for the run, grown to the longest line
/// once, so that listing an entry allocates nothing; the fields are written
/// into it directly, each a few stores rather than a call on a string.
std::vector<char> line;

/// The buffer, with room for n characters.
char* line_room(std::size_t n) {
    if (line.size() < n) line.resize(std::max(n, 2 * line.size()));
    return line.data();
}

/// A path at least this long is written from the walk's own text, where the
/// line leaves a cut for it, and not copied into the line first: deep down a
/// tree the path is tens of kilobytes, its name a few bytes.
constexpr std::size_t path_written_apart = 512;

/// The entry's path at out, or the cut for it at out when it is written
/// apart.
char* put_path(char* out, const EntryView& entry, char** cut) {
    const std::size_t path = entry.entry_path_length;
    if (path >= path_written_apart) {
        *cut = out;
        return out;
    }
    std::memcpy(out, entry.entry_path, path);
    return out + path;
}

/// The bytes of the entry's path and name, with a '\\' between them unless
/// the path ends with one.
std::size_t full_name_size(const EntryView& entry, std::size_t name) {
    const std::size_t path = entry.entry_path_length;
    return path + name + (path == 0 || entry.entry_path[path - 1] != '\\');
}

char* put_full_name(char* out, const EntryView& entry, std::size_t name, char** cut) {
    const std::size_t path = entry.entry_path_length;
    out = put_path(out, entry, cut);
    if (path == 0 || entry.entry_path[path - 1] != '\\') *out++ = '\\';
    std::memcpy(out, entry.name, name);
    return out + name;
}

/// Room for a number however wide its field: the digits of the largest, or
/// the widest field of a line (the volume label's 11).
constexpr std::size_t number_room = 24;

/// v in decimal, right-aligned in width with fill; past what it wrote.
char* put_number(char* out, unsigned long v, std::size_t width, char fill) {
    char digits[number_room];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (; width > n; --width) *out++ = fill;
    while (n > 0) *out++ = digits[--n];
    return out;
}

/// Two digits at least, as %02d for a count that is never negative.
char* put_two(char* out, int v) {
    if (v >= 0 && v < 100) {
        out[0] = static_cast<char>('0' + v / 10);
        out[1] = static_cast<char>('0' + v % 10);
        return out + 2;
    }
    return put_number(out, static_cast<unsigned long>(v < 0 ? 0 : v), 2, '0');
}

char* put_text(char* out, const char* text, std::size_t n) {
    std::memcpy(out, text, n);
    return out + n;
}

char* put_right(char* out, const char* text, std::size_t n, std::size_t width) {
    for (; width > n; --width) *out++ = ' ';
    return put_text(out, text, n);
}

char* put_left(char* out, const char* text, std::size_t n, std::size_t width) {
    out = put_text(out, text, n);
    for (; width > n; --width) *out++ = ' ';
    return out;
}

char* put_clock(char* out, const EntryView& entry) {
    out = put_two(out, entry.hour);
    *out++ = ':';
    out = put_two(out, entry.minute);
    *out++ = ':';
    return put_two(out, entry.second);
}

/// The mode, date and time columns that the D and C lines share, each after
/// two spaces, and the two spaces that follow them; mode and date are the
/// lengths of the mode string and the entry's date text.
char* put_mode_date_clock(char* out, const EntryView& entry, std::size_t mode, std::size_t date) {
    out = put_text(out, "  ", 2);
    out = put_text(out, entry.mode_string, mode);
    out = put_text(out, "  ", 2);
    out = put_right(out, entry.date_text, date, 8);
    out = put_text(out, "  ", 2);
    out = put_clock(out, entry);
    return put_text(out, "  ", 2);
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
    char built[3 * number_room + 2];
    char* end = put_two(built, first);
    *end++ = sep;
    end = put_two(end, second);
    *end++ = sep;
    end = put_two(end, third);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(end - built), date_text_size - 1);
    std::memcpy(text, built, n);
    text[n] = 0;
}

// Sizes print unsigned: a file of 2 GiB or more must not show as negative.
void print_listing_line(const EntryView& entry) {
    const std::size_t date = std::strlen(entry.date_text);
    const std::size_t mode = std::strlen(entry.mode_string);
    const std::size_t name = std::strlen(entry.name);
    // The fixed fields and their gaps, besides the texts measured here.
    constexpr std::size_t fixed_room = 4 * number_room + 32;
    char* start = nullptr;
    char* out = nullptr;
    char* cut = nullptr;  // where the path is written apart, if it is
    switch (run.output_format) {
        case 'C': {
            start = out = line_room(fixed_room + mode + date + full_name_size(entry, name));
            out = put_number(out, entry.size, 7, ' ');
            out = put_mode_date_clock(out, entry, mode, date);
            out = put_full_name(out, entry, name, &cut);
            break;
        }
        case 'V': {
            const std::size_t label = std::strlen(run.volume_label_field);
            start = out = line_room(fixed_room + label + date + full_name_size(entry, name));
            out = put_right(out, run.volume_label_field, label, 11);
            *out++ = ' ';
            out = put_right(out, entry.date_text, date, 8);
            *out++ = ' ';
            out = put_clock(out, entry);
            *out++ = ' ';
            out = put_number(out, entry.size, 7, ' ');
            *out++ = ' ';
            out = put_full_name(out, entry, name, &cut);
            break;
        }
        case 'Q': {
            start = out = line_room(fixed_room + full_name_size(entry, name));
            out = put_full_name(out, entry, name, &cut);
            if (entry.mode_string[1] == 'D') out = put_text(out, "  <DIR>", 7);
            break;
        }
        default: {
            // The name splits at its last '.'; longer parts print whole and
            // shift the later columns.
            const char* extension =
                entry.name[entry.dot_pos] == '.' ? entry.name + entry.dot_pos + 1 : "";
            const std::size_t stem = strnlen(entry.name, static_cast<std::size_t>(entry.dot_pos));
            const std::size_t ext = std::strlen(extension);
            const std::size_t path = entry.entry_path_length;
            start = out = line_room(fixed_room + stem + ext + mode + date + path);
            out = put_left(out, entry.name, stem, 8);
            *out++ = '.';
            out = put_left(out, extension, ext, 3);
            *out++ = ' ';
            out = put_number(out, entry.size, 8, ' ');
            out = put_mode_date_clock(out, entry, mode, date);
            out = put_path(out, entry, &cut);
            break;
        }
    }
    *out++ = '\n';
    if (cut == nullptr) {
        std::fwrite(start, 1, static_cast<std::size_t>(out - start), stdout);
    } else {
        std::fwrite(start, 1, static_cast<std::size_t>(cut - start), stdout);
        std::fwrite(entry.entry_path, 1, entry.entry_path_length, stdout);
        std::fwrite(cut, 1, static_cast<std::size_t>(out - cut), stdout);
    }
}
