#include "core/run/options.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/build.h"
#include "core/base/run_state.h"
#include "core/report/predicates.h"
#include "core/run/banner.h"
#include "platform/platform.h"

namespace {

// The environment value, copied once and cut into words in place; the words
// are the text of settings (the path, /E names) until the process ends.
std::string env_copy;
std::vector<char*> env_args;  // slot 0 unused, as the program's slot of argv

// Reads a signed decimal number the way "%d" does, but clamps it to the range
// of int instead of overflowing. Returns false when no number can be read.
bool read_decimal(const char* text, int* value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text) return false;
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

// The first-n limit behind "/": every unsigned 32-bit value is a limit of its
// own, and a larger number saturates rather than wrapping to a small one.
std::uint32_t read_match_limit(const char* digits) {
    std::uint32_t value = 0;
    for (; is_ascii_digit(*digits); ++digits) {
        auto digit = static_cast<std::uint32_t>(*digits - '0');
        if (value > (UINT32_MAX - digit) / 10) return UINT32_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// /E names: every ',' separates two names, so ",," and a trailing ',' give
// empty names. They accumulate over the environment and the command line.
void add_excluded_dirs(char* list) {
    for (char* name = list;;) {
        char* comma = std::strchr(name, ',');
        if (comma != nullptr) *comma = '\0';
        upper_case_in_place(name);
        run.exclude_dirs.push_back(name);
        if (comma == nullptr) return;
        name = comma + 1;
    }
}

void set_date_format(const char* text) {
    int value = 0;
    if (!is_ascii_digit(text[0])) {
        // No number to test: the text is shown as it was typed.
        std::printf("%%Invalid date format specified: /F%s\n", text);
        exit_program(0);
    }
    read_decimal(text, &value);
    if (value < 1 || value > 3) {
        std::printf("%%Invalid date format specified: /F%d\n", value);
        exit_program(0);
    }
    run.date_format = value - 1;
}

// One "/" argument. Characters behind what an option uses are ignored.
void apply_option(char* arg) {
    char letter = upper_ascii(arg[1]);
    if (is_ascii_digit(letter)) {
        run.max_matches = read_match_limit(arg + 1);
        return;
    }
    switch (letter) {
        case '?':
            show_help();
        case 'P':
            run.page_rows = screen_rows();
            return;
        case 'N':
            return;  // read before the environment, on the command line alone
        case 'E':
            if (arg[2] != '\0') add_excluded_dirs(arg + 2);
            return;
        case 'F':
            if (arg[2] != '\0') set_date_format(arg + 2);
            return;
        case 'B':
            run.output_format = 'B';
            run.batch_template = arg[2] == '/' ? arg + 3 : "";
            return;
        case 'C':
        case 'Q':
        case 'V':
            // Nothing sets the bias back, not even a later /D.
            run.output_format = letter;
            run.page_bias = 0;
            return;
        case 'D':
            run.output_format = 'D';
            return;
        default:
            // A lone "/" shows the character code 0 in place of the letter.
            std::printf("%%Invalid option: /%c\n", letter);
            exit_program(0);
    }
}

// /N (or /n, or /Nxyz) anywhere on the command line switches the environment
// off; in the environment itself it does nothing.
bool environment_switched_off(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '/' && upper_ascii(argv[i][1]) == 'N') return true;
    }
    return false;
}

// Every blank ends a word, so two blanks in a row, or a leading or trailing
// blank, give an empty word; tabs belong to the words.
void split_environment(const char* value) {
    env_copy.assign(value);
    env_args.assign({nullptr, env_copy.data()});
    for (char& c : env_copy) {
        if (c == ' ') {
            c = '\0';
            env_args.push_back(&c + 1);
        }
    }
}

// An environment directory (ending in ':' or '\\') is put in front of a
// command-line path that names no drive: C:\SALES\ with *.WK1 gives
// C:\SALES\*.WK1, with \GRAPH\*.PIC it gives C:\SALES\GRAPH\*.PIC.
void join_paths(const std::string& env_path) {
    if (run.path_arg == env_path || env_path.empty()) return;
    char end = env_path.back();
    if (end != ':' && end != '\\') return;
    if (run.path_arg.find(':', 1) != std::string::npos) return;
    std::string joined = env_path;
    bool doubled = end == '\\' && !run.path_arg.empty() && run.path_arg[0] == '\\';
    joined.append(run.path_arg, doubled ? 1 : 0);
    run.path_arg = std::move(joined);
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
                // --help and --version, which a user of this host tries first;
                // every other "-" argument is handed on here, whole.
                if (std::strcmp(arg, "--help") == 0) show_help();
                if (std::strcmp(arg, "--version") == 0) show_version();
                parse_predicate(arg);
                break;
            case '/':
                apply_option(arg);
                break;
            default:
                // The path argument; an empty word is one too.
                upper_case_in_place(arg);
                run.path_arg = arg;
                break;
        }
    }
}

void option_sequence(int argc, char** argv) {
    const char* value = environment_switched_off(argc, argv) ? nullptr : std::getenv("NOLF");
    if (value == nullptr || value[0] == '\0') {
        if (argc <= 1) show_help();
        parse_arguments(argc, argv);
        return;
    }
    // The environment's words come first; the command line overrides them.
    // Options from the environment alone run the search without the help.
    split_environment(value);
    parse_arguments(static_cast<int>(env_args.size()), env_args.data());
    if (argc <= 1) return;
    std::string env_path = run.path_arg;
    parse_arguments(argc, argv);
    join_paths(env_path);
}
