#include "core/run/drives.h"

#include <algorithm>
#include <cstring>

#include "core/base/ascii.h"
#include "core/base/run_state.h"
#include "core/report/consider.h"
#include "platform/platform.h"

namespace {

/// The class list that a drive wildcard stands for, or null for a letter.
const char* wildcard_class(char c) {
    switch (c) {
        case '*':
            return run.fixed_drives;
        case '@':
            return run.local_drives;
        case '!':
            return run.remote_drives;
        case '?':
            return run.removable_drives;
        default:
            return nullptr;
    }
}

}  // namespace

void expand_drive_spec(std::string& search_root, std::string& drive_list) {
    run.drive_wildcard_used = false;
    const std::string scratch = search_root;
    drive_list.clear();
    // The first character is never the colon of a drive part.
    const std::size_t colon = scratch.size() > 1 ? scratch.find(':', 1) : std::string::npos;
    if (colon == std::string::npos) {
        search_root = " :" + scratch;
        drive_list.push_back(upper_ascii(run.current_drive));
    } else {
        search_root = scratch.substr(0, 1) + scratch.substr(colon);
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = scratch[i];
            const char* drives = wildcard_class(c);
            if (drives == nullptr) {
                // Anything else is taken as a letter; one that names no
                // drive fails in its walk.
                drive_list.push_back(upper_ascii(c));
                continue;
            }
            // The drives are sorted once, at the first wildcard. Repeated
            // wildcards may name any number of drives: the list grows.
            if (!run.drive_wildcard_used) {
                classify_drives(run.fixed_drives, run.local_drives, run.removable_drives,
                                run.remote_drives);
            }
            run.drive_wildcard_used = true;
            drive_list.append(drives);
        }
    }
}

void volume_label_step(char drive) {
    std::memset(run.volume_label_field, 0, sizeof run.volume_label_field);
    char label_pattern[] = "c:\\*.*";
    label_pattern[0] = drive;
    read_volume_label(label_pattern, run.volume_label);
    // The field is the label without its dot, blank-padded to 11 characters:
    // ABCDEFGH.IJK gives ABCDEFGHIJK.
    std::size_t length = std::strlen(run.volume_label);
    std::memcpy(run.volume_label_field, run.volume_label, length < 8 ? length : 8);
    if (length > 9)
        std::memcpy(run.volume_label_field + 8, run.volume_label + 9,
                    std::min<std::size_t>(length - 9, 3));
    std::size_t filled = std::strlen(run.volume_label_field);
    std::memset(run.volume_label_field + filled, ' ', 11 - filled);
    run.volume_label_field[11] = '\0';
}

FirstN offer_label_entry(std::string& search_root) {
    if (search_root.compare(1, std::string::npos, ":") != 0 &&
        search_root.compare(1, std::string::npos, ":\\") != 0) {
        return FirstN::not_reached;
    }
    if (std::strcmp(run.volume_label_field, "           ") == 0) return FirstN::not_reached;
    if (search_root.back() != '\\') search_root.push_back('\\');
    // An entry of the root with the label's name, no time, date or size.
    return consider_file({run.volume_label, attr_volume, 0, 0, 0}, search_root);
}
