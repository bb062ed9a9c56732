#include "core/report/batch.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/base/ascii.h"
#include "core/base/run_state.h"
#include "core/report/masks.h"

namespace {

// Reused for every entry: it grows to the longest line once and then
// allocates no more, and no template or name is ever cut to fit.
std::string batch_line;

// Appends the expansion of the character behind a '%'; lower-case letters
// stand for their upper-case codes.
void append_code(char code, const EntryView& entry) {
    const char* name = entry.name;
    const std::size_t dot = static_cast<std::size_t>(entry.dot_pos);
    const bool has_dot = name[dot] == '.';
    const char* path = entry.entry_path;
    const bool path_has_drive = path[0] != '\0' && path[1] == ':';
    char number[32];
    switch (upper_ascii(code)) {
        case 'A':
            batch_line += entry.mode_string;
            break;
        case 'C':
            batch_line += '\n';
            break;
        case 'D':
            batch_line += path_has_drive ? path[0] : run.current_drive;
            batch_line += ':';
            break;
        case 'E':
            if (has_dot) batch_line += name + dot + 1;
            break;
        case 'F':
            batch_line += name;
            break;
        case 'I':
            std::snprintf(number, sizeof number, "%02d:%02d:%02d", entry.hour, entry.minute,
                          entry.second);
            batch_line += number;
            break;
        case 'N':
            batch_line.append(name, dot);
            break;
        case 'P':
            batch_line += path_has_drive ? path + 2 : path;
            if (batch_line.empty() || batch_line.back() != '\\') batch_line += '\\';
            break;
        case 'Q':
            batch_line += '"';
            break;
        case 'S':
            batch_line += *entry.full_name;
            break;
        case 'T':
            batch_line += entry.date_text;
            break;
        case 'V':
            batch_line += run.volume_label_field;
            break;
        case 'Z':
            // Unsigned, as in the listings: a file of 2 GiB or more is not
            // negative.
            std::snprintf(number, sizeof number, "%" PRIu32, entry.size);
            batch_line += number;
            break;
        default:
            // Not a code: the '%' and the character stay as written.
            batch_line += '%';
            batch_line += code;
            break;
    }
}

}  // namespace

void expand_batch_template(const EntryView& entry) {
    batch_line.clear();
    if (run.match_count > 1) batch_line += '\n';
    const std::string_view text = run.batch_template;
    std::size_t scan = 0;
    for (;;) {
        std::size_t at = 0;
        if (find_token(text.substr(scan), "%", &at) == 0) {
            batch_line.append(text.substr(scan));
            break;
        }
        batch_line.append(text.substr(scan, at));
        const std::size_t code_at = scan + at + 1;
        if (code_at == text.size()) {
            // A '%' that ends the template stands for itself.
            batch_line += '%';
            break;
        }
        append_code(text[code_at], entry);
        scan = code_at + 1;
    }
    std::fwrite(batch_line.data(), 1, batch_line.size(), stdout);
}
