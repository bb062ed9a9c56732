#include "core/report/consider.h"

#include <cstdio>
#include <string>

#include "core/base/output.h"
#include "core/base/run_state.h"
#include "core/report/batch.h"
#include "core/report/listing.h"
#include "core/report/masks.h"
#include "core/report/predicates.h"
#include "platform/platform.h"

namespace {

// Reused for every entry, so that listing allocates nothing once it has grown
// to the longest name.
std::string full_name;

// A full page of entries on a console waits for a key. The count is of
// entries, not of lines, biased by the header lines of the D listing.
void page_if_full() {
    if (run.page_rows <= 0 || !run.stdout_is_console) return;
    std::uint32_t rows = static_cast<std::uint32_t>(run.page_rows);
    if ((run.match_count + static_cast<std::uint32_t>(run.page_bias)) % rows != 0) return;
    show_page_prompt();
}

}  // namespace

void build_mode_string(unsigned attr, char* text) {
    for (int i = 0; i < 6; ++i) text[i] = (attr & (0x20u >> i)) ? mode_letters[i] : ' ';
    text[6] = '\0';
}

FirstN consider_file(const FoundEntry& found, std::string_view path) {
    EntryView entry;
    entry.name = found.name;
    const std::string_view name(found.name);
    entry.dot_pos = name_dot_position(name);
    if (!mask_set_passes(name, entry.dot_pos)) return FirstN::not_reached;

    entry.attr = found.attr;
    entry.size = found.size;
    const std::uint16_t time = found.time;
    const std::uint16_t date = found.date;
    entry.hour = time >> 11;
    entry.minute = (time >> 5) & 0x3F;
    entry.second = (time & 0x1F) * 2;
    entry.year = date >> 9;
    entry.month = (date >> 5) & 0x0F;
    entry.day = date & 0x1F;
    entry.entry_path = path.data();
    entry.entry_path_length = path.size();
    entry.full_name = &full_name;
    entry.date_text = "";
    build_mode_string(entry.attr, entry.mode_string);
    if (!passes_predicates(entry)) return FirstN::not_reached;

    ++run.match_count;
    FirstN first_n = FirstN::not_reached;
    if (run.max_matches != 0) {
        // Past the limit an entry is counted, and nothing more.
        if (run.match_count > run.max_matches) return FirstN::not_reached;
        if (run.match_count == run.max_matches) first_n = FirstN::reached;
    }
    clear_search_status();
    if (run.match_count == 1 && run.output_format == 'D') print_header();

    char date_text[date_text_size];
    make_date_text(entry, date_text);
    entry.date_text = date_text;
    if (run.output_format == 'B') {
        full_name.assign(path);
        if (full_name.empty() || full_name.back() != '\\') full_name.push_back('\\');
        full_name.append(entry.name);
    }
    if (run.output_format == 'B') {
        expand_batch_template(entry);
    } else {
        print_listing_line(entry);
    }
    // Every listing line ends with its line break; a batch line leaves its
    // line open, the next one begins with the break.
    run.output_line_open = run.output_format == 'B';
    stop_if_output_failed();
    page_if_full();
    if (!(entry.attr & attr_directory)) run.total_bytes += entry.size;
    return first_n;
}
