// The settings that parse_arguments writes, where a run's output shows them
// only with a large or awkward tree: number ranges, /E lists, templates.
#include "core/run/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/run_state.h"

namespace {

// Words applied as a command line's arguments (slot 0 is the program's) to a
// fresh run state. The words stay alive, since settings point into them.
struct Arguments {
    explicit Arguments(std::vector<std::string> list) : words(std::move(list)) {
        slots.push_back(nullptr);
        for (std::string& word : words) slots.push_back(word.data());
        run = RunState{};
        parse_arguments(static_cast<int>(slots.size()), slots.data());
    }
    std::vector<std::string> words;
    std::vector<char*> slots;
};

TEST(Options, FirstNLimitTakesTheUnsignedRange) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"/0", 0},
        {"/5x", 5},
        {"/70000", 70000},  // not 4464, as a 16-bit limit would make it
        {"/3000000000", 3000000000u},
        {"/4294967295", UINT32_MAX},
        {"/4294967296", UINT32_MAX},
        {"/99999999999999999999999", UINT32_MAX},
    };
    for (const auto& [word, limit] : cases) {
        Arguments args({word});
        EXPECT_EQ(run.max_matches, limit) << word;
    }
}

TEST(Options, LevelLimit) {
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"+3"}, 3},       {{"+-1"}, -1},
        {{"+7", "+x"}, 7},  // no number: the limit stays
        {{"+"}, 99},       {{"+99999999999"}, INT_MAX},
        {{"+4", "+2"}, 2},
    };
    for (const auto& [words, depth] : cases) {
        Arguments args(words);
        EXPECT_EQ(run.max_depth, depth) << words.back();
    }
}

TEST(Options, ExcludedDirectoryLists) {
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"/Edos,,bin"}, {"DOS", "", "BIN"}},
        {{"/Edos", "/ebin,"}, {"DOS", "BIN", ""}},
        {{"/E"}, {}},
        {{"/E,"}, {"", ""}},
        {{"/Ea,b,c,d,e,f,g,h,i,j,k,l"},
         {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}},
        {{"/E\xe4x"}, {"\xe4X"}},
    };
    for (const auto& [words, names] : cases) {
        Arguments args(words);
        std::vector<std::string> got(run.exclude_dirs.begin(), run.exclude_dirs.end());
        EXPECT_EQ(got, names) << words.back();
    }
}

TEST(Options, BatchTemplate) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"/B"}, ""},      {{"/Bx"}, ""},
        {{"/B/"}, ""},     {{"/B/COPY %N A:"}, "COPY %N A:"},
        {{"/b//x"}, "/x"}, {{"/B/DEL %N", "/B"}, ""},
    };
    for (const auto& [words, text] : cases) {
        Arguments args(words);
        EXPECT_EQ(run.output_format, 'B') << words.back();
        EXPECT_EQ(run.batch_template, text) << words.back();
    }
}

// The path argument is upper-cased in place, ASCII letters only; a later one
// replaces an earlier one, an empty one included.
TEST(Options, PathArgument) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"c:\\sales\\*.wk1"}, "C:\\SALES\\*.WK1"},
        {{"a.txt", "b.txt"}, "B.TXT"},
        {{"a.txt", ""}, ""},
        {{"\xe4x`{"}, "\xe4X`{"},
    };
    for (const auto& [words, path] : cases) {
        Arguments args(words);
        EXPECT_EQ(run.path_arg, path) << words.back();
        EXPECT_EQ(args.words.back(), path);
    }
}

// A later option of the same kind overrides an earlier one, except the page
// bias, which /C, /Q and /V clear for good.
TEST(Options, LaterOptionsOverride) {
    Arguments quick({"/Q", "/D", "/F3", "/F1", "/9", "/2"});
    EXPECT_EQ(run.output_format, 'D');
    EXPECT_EQ(run.page_bias, 0);
    EXPECT_EQ(run.date_format, 0);
    EXPECT_EQ(run.max_matches, 2u);
    Arguments plain({"/D", "/F2x"});
    EXPECT_EQ(run.page_bias, 3);
    EXPECT_EQ(run.date_format, 1);
}

}  // namespace
