#include "core/run/options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/report/predicates.h"
#include "core/run/ascii.h"
#include "core/run/banner.h"
#include "core/run/build.h"
#include "core/run/run_state.h"
#include "platform/platform.h"

namespace {

// Reads a signed decimal number the way "%d" does, but clamps it to the range
// of int instead of overflowing. Returns false when no number can be read.
bool read_decimal(const char* text, int* value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text) return false;
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

void apply_option(char* arg) {
    char letter = upper_ascii(arg[1]);
    if (letter >= '0' && letter <= '9') {
        int value = 0;
        read_decimal(arg + 1, &value);
        run.max_matches = static_cast<std::uint32_t>(value);
        return;
    }
    switch (letter) {
        case '?':
            show_help();
        case 'P':
            run.page_rows = screen_rows();
            return;
        case 'N':
            return;
        case 'E':
            for (char* name = arg + 2; *name != '\0';) {
                char* comma = std::strchr(name, ',');
                if (comma != nullptr) *comma = '\0';
                upper_case_in_place(name);
                run.exclude_dirs.push_back(name);
                if (comma == nullptr) break;
                name = comma + 1;
                if (*name == '\0') run.exclude_dirs.push_back(name);
            }
            return;
        case 'F':
            if (arg[2] != '\0') {
                int value = 0;
                if (!read_decimal(arg + 2, &value) || value < 1 || value > 3) {
                    std::printf("%%Invalid date format specified: /F%d\n", value);
                    exit_program(0);
                }
                run.date_format = value - 1;
            }
            return;
        case 'B':
            run.output_format = 'B';
            run.batch_template = arg[2] == '/' ? arg + 3 : "";
            return;
        case 'C':
        case 'Q':
        case 'V':
            run.output_format = letter;
            run.page_bias = 0;
            return;
        case 'D':
            run.output_format = 'D';
            return;
        default:
            std::printf("%%Invalid option: /%c\n", letter);
            exit_program(0);
    }
}

}  // namespace

void parse_arguments(int count, char** args) {
    for (int i = 1; i < count; ++i) {
        char* arg = args[i];
        switch (arg[0]) {
            case '+': {
                int value = 0;
                if (read_decimal(arg + 1, &value)) run.max_depth = value;
                break;
            }
            case '-':
                parse_predicate(arg);
                break;
            case '/':
                apply_option(arg);
                break;
            default:
                upper_case_in_place(arg);
                run.path_arg = arg;
                break;
        }
    }
}

void option_sequence(int argc, char** argv) {
    if (argc <= 1) show_help();
    parse_arguments(argc, argv);
}

void show_help() {
    print_banner();
    exit_program(0);
}
