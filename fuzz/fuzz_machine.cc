#include "fuzz/fuzz_machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/ascii.h"
#include "core/base/build.h"
#include "platform/attributes.h"

FuzzMachine fuzz_machine;

namespace {

// Bounds on what one input describes: enough for every listing, small
// enough that no input takes long.
constexpr std::size_t max_entries = 512;
constexpr std::size_t max_label = 12;

std::string_view next_line(std::string_view& text) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

/// The numbers of a field such as "1993-09-30" or "14:03:58", whatever
/// separates them; a missing one is 0.
void read_numbers(std::string_view field, unsigned long* numbers, int count) {
    const std::string text(field);
    const char* p = text.c_str();
    for (int i = 0; i < count; ++i) {
        while (*p != 0 && (*p < '0' || *p > '9')) ++p;
        char* end = nullptr;
        numbers[i] = std::strtoul(p, &end, 10);
        p = end;
    }
}

/// The drive letters of a class list, as classify_drives gives them:
/// upper case, ascending, each once.
std::string drive_letters(std::string_view field) {
    std::string letters;
    for (char c : field) {
        const char upper = upper_ascii(c);
        if (upper >= 'A' && upper <= 'Z' && letters.find(upper) == std::string::npos) {
            letters.push_back(upper);
        }
    }
    std::sort(letters.begin(), letters.end());
    return letters;
}

void apply_setting(std::string_view word) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = word.substr(0, eq);
    const std::string_view value = word.substr(eq + 1);
    FuzzMachine& m = fuzz_machine;
    unsigned long n[3] = {};
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
        m.labels[key[0] - 'A'] = value.substr(0, max_label);
    } else if (key == "fixed") {
        m.fixed = drive_letters(value);
    } else if (key == "local") {
        m.local = drive_letters(value);
    } else if (key == "removable") {
        m.removable = drive_letters(value);
    } else if (key == "remote") {
        m.remote = drive_letters(value);
    } else if (key == "current") {
        const std::string letter = drive_letters(value.substr(0, 1));
        if (!letter.empty()) m.current_drive = letter[0];
    } else if (key == "date") {
        // As the systems give today: a year of their range, a month, a day.
        read_numbers(value, n, 3);
        m.year = static_cast<std::uint16_t>(std::clamp(n[0], 1980ul, 2107ul));
        m.month = static_cast<std::uint16_t>(std::clamp(n[1], 1ul, 12ul));
        m.day = static_cast<std::uint16_t>(std::clamp(n[2], 1ul, 31ul));
    } else if (key == "time") {
        read_numbers(value, n, 2);
        m.hour = static_cast<std::uint16_t>(std::min(n[0], 23ul));
        m.minute = static_cast<std::uint16_t>(std::min(n[1], 59ul));
    } else if (key == "country") {
        // Any code a country query may give; a separator of 0 for none.
        m.date_format = value.empty() ? 0 : value[0] - '0';
        m.date_separator = value.size() > 1 ? value[1] : '\0';
    } else if (key == "rows") {
        read_numbers(value, n, 1);
        m.rows = static_cast<int>(std::min(n[0], 200ul));
    } else if (key == "console") {
        m.console = value == "1";
    } else if (key == "fail") {
        read_numbers(value, n, 1);
        m.failing_allocation = n[0];
    }
}

/// The attribute bits of letters of "ADSHR": no search finds a volume
/// label, so no entry has its bit.
std::uint8_t attribute_bits(std::string_view letters) {
    std::uint8_t attr = 0;
    for (char c : letters) {
        switch (c | 0x20) {
            case 'a':
                attr |= attr_archive;
                break;
            case 'd':
                attr |= attr_directory;
                break;
            case 's':
                attr |= attr_system;
                break;
            case 'h':
                attr |= attr_hidden;
                break;
            case 'r':
                attr |= attr_read_only;
                break;
            default:
                break;
        }
    }
    return attr;
}

/// The entry of one line: "ATTRS SIZE DATE TIME NAME", or a plain file
/// named by the whole line.
FuzzEntry read_entry(std::string_view line) {
    FuzzEntry entry;
    std::string_view fields[4];
    std::string_view rest = line;
    int count = 0;
    for (; count < 4; ++count) {
        const std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) break;
        fields[count] = rest.substr(0, blank);
        rest.remove_prefix(blank + 1);
    }
    if (count < 4) {
        entry.name = line;
        entry.attr = attr_archive;
        entry.date = (13 << 9) | (9 << 5) | 30;
        return entry;
    }
    entry.name = rest;
    entry.attr = attribute_bits(fields[0]);
    entry.size =
        static_cast<std::uint32_t>(std::strtoull(std::string(fields[1]).c_str(), nullptr, 10));
    unsigned long n[3] = {};
    read_numbers(fields[2], n, 3);
    entry.date = static_cast<std::uint16_t>(((n[0] - 1980) & 0x7F) << 9 | (n[1] & 0x0F) << 5 |
                                            (n[2] & 0x1F));
    read_numbers(fields[3], n, 3);
    entry.time =
        static_cast<std::uint16_t>((n[0] & 0x1F) << 11 | (n[1] & 0x3F) << 5 | ((n[2] / 2) & 0x1F));
    return entry;
}

}  // namespace

void describe_fuzz_machine(std::string_view text) {
    fuzz_machine = FuzzMachine{};
    std::string_view settings = next_line(text);
    while (!settings.empty()) {
        const std::size_t blank = settings.find(' ');
        apply_setting(settings.substr(0, blank));
        settings.remove_prefix(blank == std::string_view::npos ? settings.size() : blank + 1);
    }
    // The directories open above the line: the root, then each one whose
    // entries are indented one blank more than the one before.
    std::vector<std::size_t> open{0};
    std::vector<std::vector<FuzzEntry>>& listings = fuzz_machine.listings;
    std::size_t entries = 0;
    while (!text.empty() && entries < max_entries) {
        std::string_view line = next_line(text);
        std::size_t depth = 0;
        while (depth < line.size() && line[depth] == ' ') ++depth;
        FuzzEntry entry = read_entry(line.substr(depth));
        // A system's names are never empty and always fit its name buffer.
        if (entry.name.size() >= name_size) entry.name.resize(name_size - 1);
        if (entry.name.empty()) continue;
        if (open.size() > depth + 1) open.resize(depth + 1);
        const std::size_t parent = open.back();
        if (entry.attr & attr_directory) {
            entry.listing = listings.size();
            open.push_back(entry.listing);
            listings.emplace_back();
        }
        listings[parent].push_back(std::move(entry));
        ++entries;
    }
}
