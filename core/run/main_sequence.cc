#include "core/run/main_sequence.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/allocate.h"
#include "core/base/ascii.h"
#include "core/base/output.h"
#include "core/base/run_state.h"
#include "core/report/masks.h"
#include "core/run/complete.h"
#include "core/run/drives.h"
#include "core/run/options.h"
#include "core/search/dir_lists.h"
#include "core/search/walk.h"
#include "platform/platform.h"

namespace {

// Output to a file or pipe goes out in large blocks; a console keeps the C
// stream's line buffering so that every line shows as it is found.
char output_buffer[1 << 16];

// Splits the path argument at its last '\\' or ':' into the start directory
// and the mask list.
void split_path_argument(std::string& search_root) {
    if (run.path_arg == "." || run.path_arg == "..") run.path_arg += '\\';
    std::size_t sep = run.path_arg.find_last_of("\\:");
    if (sep != std::string::npos) {
        search_root = run.path_arg.substr(0, sep + 1);
        run.path_arg.erase(0, sep + 1);
    }
    if (run.path_arg.empty()) run.path_arg = "*.*";
}

/// Whether the run shows or tests more of the entries' attributes than the
/// directory bit: the D and C lines show them, a template may, and the
/// attribute predicates (all but G, L and A) test them.
bool uses_attributes() {
    switch (run.output_format) {
        case 'Q':
        case 'V':
            break;
        default:
            return true;
    }
    switch (run.mode_relop) {
        case 'E':
        case 'N':
        case 'I':
        case 'X':
            return true;
        default:
            return false;
    }
}

}  // namespace

void run_main(int argc, char** argv) {
    // The completion query answers before any option is read.
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], complete_query_word) == 0) {
        complete_path(argc == 3 ? argv[2] : "");
    }
    run.stdout_is_console = isatty(STDOUT_FILENO) != 0;
    if (!run.stdout_is_console) std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    // Only this thread ever writes standard output: holding the stream's
    // lock for the whole process spares each line taking it again. Taken
    // once, however often a harness runs the sequence.
    [[maybe_unused]] static const bool output_locked = (flockfile(stdout), true);
    load_country_info(&run.date_format, &run.date_separator);
    run.path_arg = "*.*";
    run.mode_arg.clear();

    option_sequence(argc, argv);
    find_uses_attributes(uses_attributes());

    current_drive_letter(&run.current_drive);
    std::string search_root = std::string(1, upper_ascii(run.current_drive)) + ":\\";
    split_path_argument(search_root);
    compile_masks(run.path_arg.c_str());
    std::string drive_list;
    expand_drive_spec(search_root, drive_list);

    run.find_data = allocate_find_record("Main3");
    set_find_buffer(run.find_data);
    run.match_count = 0;

    for (std::size_t i = 0; i < drive_list.size(); ++i) {
        char letter = drive_list[i];
        if (i == 0) run.root_node.block = allocate_dir_block("Main4", root_node_room);
        volume_label_step(letter);
        search_root[0] = letter;
        const FirstN first_n = offer_label_entry(search_root);
        // -ME:V asks for the volume labels alone: no directory is walked.
        if (run.mode_relop == 'E' && run.mode_arg == "V") continue;
        set_find_name(run.find_data, "");
        std::size_t length = search_root.size();
        walk_directory(run.root_node, search_root, first_n);
        stop_if_output_failed();  // the walk's own message, before the next drive
        search_root.resize(length);
        // The first-n stop ends this drive's walk only: a later drive is
        // still walked, and its matches counted though no longer listed.
        run.depth = 0;
    }

    clear_search_status();
    if (run.output_format != 'B') {
        if (run.match_count == 0) {
            std::printf("\n%%No files matched.\n");
        } else {
            if (run.max_matches != 0 && run.match_count > run.max_matches) {
                run.match_count = run.max_matches;
            }
            std::printf("%8" PRIu64 " bytes in %4" PRIu32 " matched files.", run.total_bytes,
                        run.match_count);
        }
    }
    exit_program(run.match_count);
}
