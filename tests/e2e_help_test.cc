// The help box and banner: the box byte for byte, the pause on a console,
// the frame in UTF-8 on a UTF-8 console only, the order of /? and other
// options, and --help and --version.
#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

// The box as a user sees it; the programs write its frame in code page 437
// bytes except on a UTF-8 console.
const char* const help_box[] = {
    "┌─────────────────────────────────────────────────────────────────────────────┐",
    "│ NOLF [<drive><path><masks>] [options]                                       │",
    "│      options: [-<pred><relop>:const] [/C|D|Q|V|B] [/Edirs] [/Fx] [/N] [/P]  │",
    "│               [/n] [+l] [/?]                                                │",
    "├────────┬────────────────────────────────────────────────────────────────────┤",
    "│ drive  │ zero or more drive letters (A-Z or wildcard: * @ ! ?), e.g. '@:'   │",
    "│ path   │ directory sub-tree to search, e.g. '\\SALES\\GRAPH'                  │",
    "│ masks  │ one or more search strings separated by ',', e.g. '*.PAS,*REP*'    │",
    "│ pred   │ S(size), D(date), T(time) or M(mode)                               │",
    "│ relop  │ G(greater), L(less), E(equal), N(not equal), B(between),           │",
    "│        │ I(include), X(exclude)  <-- ONLY when <pred>=M                     │",
    "│ const  │ filesize (size), mm-dd-yy (date), hh:mm (time), {ADVHSR} (mode)    │",
    "│ /C     │ concatenate filenames with paths                                   │",
    "│ /D     │ default output format (useful for overriding environment variable) │",
    "│ /Q     │ list path/filenames only                                           │",
    "│ /V     │ list volume-label / date / time / size / path\\filename             │",
    "│ /B     │ BATCH option (output customization). See documentation for details │",
    "│ /Edirs │ exclude directories from search, e.g., '/Edos,bin,tools'           │",
    "│ /Fx    │ use date format x (1 = mm/dd/yy  2 = dd/mm/yy  3 = yy/mm/dd)       │",
    "│ /N     │ totally ignore the environment variable (i.e., NoEnvironment)      │",
    "│ /P     │ pause after screen is filled                                       │",
    "│ /n     │ Show first n matches (/1 only first match shown)                   │",
    "│ +l     │ Restrict search to l levels (+0 = single directory)                │",
    "│ /?     │ Show this help screen & exit (This overrides ALL other arguments!) │",
    "└────────┴────────────────────────────────────────────────────────────────────┘",
};

// The frame characters and their code page 437 bytes.
const std::pair<const char*, char> frame_characters[] = {
    {"┌", '\xDA'}, {"─", '\xC4'}, {"┐", '\xBF'}, {"│", '\xB3'}, {"├", '\xC3'},
    {"┬", '\xC2'}, {"┤", '\xB4'}, {"└", '\xC0'}, {"┴", '\xC1'}, {"┘", '\xD9'},
};

std::string cp437_of(std::string text) {
    for (const auto& [utf8, byte] : frame_characters) {
        for (std::size_t at; (at = text.find(utf8)) != std::string::npos;) {
            text.replace(at, std::string(utf8).size(), 1, byte);
        }
    }
    return text;
}

std::string utf8_of(const std::string& text) {
    std::string out;
    for (char c : text) {
        const char* utf8 = nullptr;
        for (const auto& [u, byte] : frame_characters) {
            if (byte == c) utf8 = u;
        }
        if (utf8 != nullptr) {
            out += utf8;
        } else {
            out += c;
        }
    }
    return out;
}

std::string banner(const Program& program) {
    return std::string("  NOLF - File Search Program - ") + program.word + " Version " +
           NOLF_VERSION + " (" + NOLF_BUILD_DATE + ")\n         (c) 2026 The nolf developers\n";
}

/// The box lines first to last - 1, each with its line break, in code page
/// 437 or in UTF-8.
std::string box_lines(int first, int last, bool utf8 = false) {
    std::string out;
    for (int i = first; i < last; ++i) {
        out += utf8 ? std::string(help_box[i]) : cp437_of(help_box[i]);
        out += '\n';
    }
    return out;
}

std::string whole_help(const Program& program, bool utf8 = false) {
    return banner(program) + box_lines(0, 25, utf8);
}

// Every line of the box fills 79 columns, one byte a character as written.
TEST(Help, BoxLinesAre79Characters) {
    for (int i = 0; i < 25; ++i) EXPECT_EQ(cp437_of(help_box[i]).size(), 79u) << i;
}

// Redirected, the help is the banner and the box in code page 437 bytes with
// no prompt, whatever the locale, and ends with status 0. /? overrides every
// other argument given before it, and an invalid option after it is never
// read.
TEST(Help, BoxByteForByteRedirected) {
    TestMachine machine({{"S/A.TXT", 1}});
    const std::vector<std::vector<std::string>> ways = {
        {"/?"}, {}, {"--help"}, {"C:\\S\\", "/Q", "/3", "/?"}, {"/?", "/X"}, {"/?", "--bogus"},
    };
    for (const Program* program : both_programs) {
        for (const auto& args : ways) {
            RunResult r = machine.run(*program, args, {"LC_ALL=C.UTF-8"});
            EXPECT_SAME_TEXT(r.out, whole_help(*program)) << program->name << " " << args.size();
            EXPECT_EQ(r.status, 0);
        }
        // An invalid option before /? ends the run first.
        RunResult bad = machine.run(*program, {"/X", "/?"});
        EXPECT_SAME_TEXT(bad.out, "%Invalid option: /X\n") << program->name;
        EXPECT_EQ(bad.status, 0);
    }
}

// On a 25-row console the two banner lines and 22 box lines fill the page
// and the prompt takes the last row; on 43 or 50 rows the box never fills a
// page. A console of one row gives nolf2c a page of 0 rows, which never
// pauses; nolf counts a display without its row byte as 25 rows.
TEST(Help, PauseOnConsole) {
    TestMachine machine({});
    const std::string prompt = "Press any key to continue....\n";
    for (const Program* program : both_programs) {
        RunResult r = run_on_console(program->bin, {"/?"}, machine.env(), 25);
        EXPECT_SAME_TEXT(r.out, banner(*program) + box_lines(0, 22) + prompt + box_lines(22, 25))
            << program->name;
        EXPECT_EQ(r.status, 0);
        for (int rows : {43, 50}) {
            EXPECT_SAME_TEXT(run_on_console(program->bin, {"/?"}, machine.env(), rows).out,
                             whole_help(*program))
                << program->name << " " << rows;
        }
    }
    RunResult one_row = run_on_console(nolf2c.bin, {"/?"}, machine.env(), 1);
    EXPECT_SAME_TEXT(one_row.out, whole_help(nolf2c));
    EXPECT_EQ(one_row.status, 0);
}

struct LocaleCase {
    const char* title;
    std::vector<std::string> env;
    bool utf8;
};

// LC_ALL, then LC_CTYPE, then LANG name the locale; only its character set
// counts.
const LocaleCase locale_cases[] = {
    {"C", {"LC_ALL=C"}, false},
    {"C.UTF-8", {"LC_ALL=C.UTF-8"}, true},
    {"LANG utf8 spelling", {"LC_ALL=", "LANG=de_DE.utf8@euro"}, true},
    {"LC_CTYPE before LANG", {"LC_ALL=", "LC_CTYPE=en_US.UTF-8", "LANG=C"}, true},
    {"LC_ALL before LANG", {"LC_ALL=POSIX", "LANG=en_US.UTF-8"}, false},
    {"other character set", {"LC_ALL=en_US.ISO-8859-1"}, false},
    {"no locale at all", {"LC_ALL="}, false},
};

class ConsoleLocale : public ::testing::TestWithParam<LocaleCase> {};

// On a console in a UTF-8 locale the help box and the listing header's
// underline show as box-drawing characters in UTF-8.
TEST_P(ConsoleLocale, FrameCharacters) {
    const LocaleCase& c = GetParam();
    TestMachine machine({{"S/A.TXT", 1}});
    for (const Program* program : both_programs) {
        const std::vector<std::string> env = machine.env(c.env);
        EXPECT_SAME_TEXT(run_on_console(program->bin, {"/?"}, env, 50).out,
                         whole_help(*program, c.utf8))
            << program->name;
        const std::string header =
            c.utf8 ? utf8_of(header_lines(*program)) : header_lines(*program);
        EXPECT_SAME_TEXT(run_on_console(program->bin, {"C:\\S\\"}, env, 50).out,
                         header +
                             "A       .TXT        1  A       09-30-93  14:03:00  C:\\S\\\n"
                             "       1 bytes in    1 matched files.")
            << program->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Help, ConsoleLocale, ::testing::ValuesIn(locale_cases),
                         [](const auto& param_info) { return case_name(param_info.param.title); });

// A UTF-8 locale does not change what goes to a file or a pipe.
TEST(Help, HeaderRedirectedInUtf8Locale) {
    TestMachine machine({{"S/A.TXT", 1}});
    for (const Program* program : both_programs) {
        EXPECT_SAME_TEXT(machine.run(*program, {"C:\\S\\"}, {"LC_ALL=C.UTF-8"}).out,
                         header_lines(*program) +
                             "A       .TXT        1  A       09-30-93  14:03:00  C:\\S\\\n"
                             "       1 bytes in    1 matched files.")
            << program->name;
    }
}

// --version writes the banner alone; it ends the run wherever it stands.
TEST(Help, Version) {
    TestMachine machine({{"S/A.TXT", 1}});
    for (const Program* program : both_programs) {
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"--version"}, {"C:\\S\\", "/Q", "--version", "/X"}}) {
            RunResult r = machine.run(*program, args);
            EXPECT_SAME_TEXT(r.out, banner(*program)) << program->name;
            EXPECT_EQ(r.status, 0);
        }
    }
}

}  // namespace
