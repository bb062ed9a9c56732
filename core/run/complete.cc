#include "core/run/complete.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/allocate.h"
#include "core/base/ascii.h"
#include "core/base/output.h"
#include "core/base/run_state.h"
#include "core/run/drives.h"
#include "platform/platform.h"

namespace {

/// Whether text begins with prefix, ASCII letters without regard to case.
bool begins_with(const char* text, const std::string& prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] == 0 || upper_ascii(text[i]) != upper_ascii(prefix[i])) return false;
    }
    return true;
}

/// Writes a candidate unless an earlier drive gave the same text.
void offer(std::vector<std::string>& given, std::string text) {
    for (const std::string& seen : given) {
        if (same_ignoring_case(seen.c_str(), text.c_str())) return;
    }
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    stop_if_output_failed();
    given.push_back(std::move(text));
}

/// The drive letters a partial without '\' or ':' may still be.
void offer_drive_letters(const std::string& prefix, std::vector<std::string>& given) {
    if (prefix.size() > 1) return;
    classify_drives(run.fixed_drives, run.local_drives, run.removable_drives, run.remote_drives);
    std::string letters = std::string(run.fixed_drives) + run.removable_drives;
    std::sort(letters.begin(), letters.end());
    for (char letter : letters) {
        const char text[] = {letter, ':', '\0'};
        if (begins_with(text, prefix)) offer(given, text);
    }
}

}  // namespace

void complete_path(const char* partial) {
    const std::string typed(partial);
    const std::size_t sep = typed.find_last_of("\\:");
    const std::string directory = sep == std::string::npos ? "" : typed.substr(0, sep + 1);
    const std::string prefix = typed.substr(directory.size());
    // A last part with a wildcard or a mask list is a mask, not a name.
    if (prefix.find_first_of("*?,&") != std::string::npos || prefix.starts_with("!")) {
        exit_program(0);
    }

    std::vector<std::string> given;
    current_drive_letter(&run.current_drive);
    if (directory.empty()) offer_drive_letters(prefix, given);
    // "." and ".." are directories as they stand.
    if (typed == "." || typed == "..") offer(given, typed + '\\');

    // The directory as a search would start there.
    std::string search_root = directory;
    std::string drive_list;
    expand_drive_spec(search_root, drive_list);
    run.find_data = allocate_find_record("Main3");
    set_find_buffer(run.find_data);
    for (char letter : drive_list) {
        search_root[0] = letter;
        const std::string pattern = search_root + "*.*";
        for (int found = find_first(pattern.c_str()); found == 0; found = find_next()) {
            const char* name = find_name(run.find_data);
            // As in the walk: "." and "..", and every name with a leading
            // dot, are never listed.
            if (name[0] == '.') continue;
            if (!begins_with(name, prefix)) continue;
            std::string text = directory + name;
            if ((find_attr(run.find_data) & attr_directory) != 0) text.push_back('\\');
            offer(given, std::move(text));
        }
    }
    exit_program(0);
}
