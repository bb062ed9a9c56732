// The masks: completion and tokens, matching, mask sets and the substring
// search. Built once against each build of the core; where nolf (8.3 names)
// and nolf2c (long names) differ, a case says so in a column of its own.
#include "core/report/masks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "core/base/build.h"
#include "core/base/run_state.h"
#include "tests/support/case_name.h"

namespace {

constexpr bool dos = name_size == 13;

// Mask k's tokens joined back into a text, "*REP*.*" for REP's completion.
std::string compiled_text(int k) {
    std::string text;
    auto index = static_cast<std::size_t>(k);
    for (int i = 0; i <= run.mask_last_token[index]; ++i) {
        text += run.mask_tokens[index][static_cast<std::size_t>(i)];
    }
    return text;
}

bool matches(const char* name) {
    return match_mask(name, 0) == 0;
}

struct MaskCase {
    const char* typed;
    const char* compiled;
    std::vector<const char*> matching;
    std::vector<const char*> not_matching;
};

// The same on both systems. Names are as a system reports them; letter case
// does not matter.
const MaskCase mask_cases[] = {
    {"*.PAS", "*.PAS", {"PROG.PAS", "prog.pas"}, {"PROG.PA", "PROG"}},
    {"*REP*", "*REP*.*", {"REPORT.TXT", "MYREP", "XREPY.DOC"}, {"REXP.TXT", "A.REP"}},
    {"ABC", "ABC.*", {"ABC", "ABC.TXT"}, {"ABCD.TXT", "XABC.TXT"}},
    {".TXT", "*.TXT", {"A.TXT"}, {"A.TX"}},
    {".", "*.*", {"A.TXT", "README", ".PROFILE", "A.B.C"}, {}},
    {"?.C", "?.C", {"A.C"}, {"AB.C", ".C"}},
    {"*.", "*.", {"README"}, {"README.TXT"}},
    {"A*B.TXT", "A*B.TXT", {"AB.TXT", "AXXB.TXT"}, {"AXBY.TXT"}},
    // The closing B may overlap the B that AB matched.
    {"*AB*B", "*AB*B.*", {"AB.X"}, {"BA.X"}},
    {"*X", "*X.*", {"AXBX", "X.TXT"}, {"XA"}},
    // A is bound to its first occurrence: there is no backtracking.
    {"*A?B*", "*A?B*.*", {"AXB.TXT"}, {"AAXB.TXT"}},
    // The second dot starts again at the beginning of the extension part;
    // the name A.B.B has the name part A.B.
    {"A.B.B", "A.B.B", {"A.B"}, {"A.B.B"}},
    {"A.B.C", "A.B.C", {}, {"A.B", "A.C", "A.B.C"}},
    {"*.*", "*.*", {"A", "A.B", ".X", "A."}, {}},
    // Ten characters without a dot still get ".*"; eleven do not, and such a
    // mask never looks at the extension part.
    {"ABCDEFGHIJ", "ABCDEFGHIJ.*", {"ABCDEFGHIJ", "abcdefghij.txt"}, {"ABCDEFGHIJK"}},
    {"ABCDEFGHIJK", "ABCDEFGHIJK", {"ABCDEFGHIJK", "abcdefghijk.txt"}, {"ABCDEFGHIJKL"}},
    {" XYZ", "*.*", {"A.TXT", "README"}, {}},
    {"**.TXT", "**.TXT", {"A.TXT", ".TXT"}, {"A.TX"}},
    {"??", "??.*", {"AB", "AB.C"}, {"A", "ABC", "A.BC"}},
    {"*.?", "*.?", {"A.C"}, {"A", "A.CD"}},
    {"?*", "?*.*", {"A", "AB.C"}, {".C"}},
    // Literals are stored in upper case; only the ASCII letters fold.
    {"*.pas", "*.PAS", {"prog.Pas"}, {}},
    {"\xe4*", "\xe4*.*", {"\xe4X.TXT"}, {"\xc4X.TXT"}},
    {"[*", "[*.*", {"[A"}, {"{A"}},
    // More tokens than an 8.3 name has characters.
    {"*?*?*?*?*?*?*", "*?*?*?*?*?*?*", {"ABCDEF", "ABCDEFGH.TXT"}, {"ABCDE.TXT"}},
};

class CompiledMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CompiledMask, CompletesAndMatches) {
    const MaskCase& c = GetParam();
    compile_masks(c.typed);
    ASSERT_EQ(run.mask_count, 1);
    EXPECT_EQ(compiled_text(0), c.compiled);
    for (const char* name : c.matching) EXPECT_TRUE(matches(name)) << name;
    for (const char* name : c.not_matching) EXPECT_FALSE(matches(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Masks, CompiledMask, ::testing::ValuesIn(mask_cases),
                         [](const auto& test) {
                             return numbered_case_name(test.index, test.param.typed);
                         });

// Where the systems differ: nolf matches a name as far as 12 characters and
// an extension as far as 3; nolf2c sees 259 and 255.
TEST(Masks, NameLimitsOfEachSystem) {
    struct Case {
        const char* mask;
        const char* name;
        bool nolf;
        bool nolf2c;
    };
    const Case cases[] = {
        {"*.PAS", "PROG.PASX", true, false},
        {"*.TEX", "README.TEXT", true, false},
        {"*.TEXT", "README.TEXT", false, true},
        // A literal longer than a token buffer of nolf is kept whole.
        {"LONGFILENAMEX*", "LONGFILENAMEXY.TXT", false, true},
        {"*X", "ABCDEFGHIJKLX", false, true},
    };
    for (const Case& c : cases) {
        compile_masks(c.mask);
        EXPECT_EQ(matches(c.name), dos ? c.nolf : c.nolf2c) << c.mask << " " << c.name;
    }
    compile_masks("LONGFILENAMEX*");
    EXPECT_EQ(compiled_text(0), "LONGFILENAMEX*");
}

TEST(Masks, NameDotPosition) {
    compile_masks("*.*");
    const std::pair<const char*, int> cases[] = {
        {"PROG.PAS", 4}, {"README", 6}, {"A.B.C", 3}, {".PROFILE", 0}, {"A.", 1}};
    for (const auto& [name, position] : cases) EXPECT_EQ(name_dot_position(name), position) << name;
}

struct SetCase {
    const char* text;
    std::vector<std::string> masks;  // as compiled, with the negated ones led by '!'
    bool any;
    std::vector<const char*> selected;
    std::vector<const char*> rejected;
};

const SetCase set_cases[] = {
    {"*.TXT,*.DOC", {"*.TXT", "*.DOC"}, true, {"A.TXT", "B.DOC"}, {"C.BAK", "TXT"}},
    {"!*.BAK", {"!*.BAK"}, true, {"A.TXT", "README"}, {"A.BAK"}},
    {"*.*&!*.BAK", {"*.*", "!*.BAK"}, false, {"A.TXT", "README"}, {"A.BAK"}},
    {"A*&*Z", {"A*.*", "*Z.*"}, false, {"ABZ", "AZ.TXT"}, {"AB", "BZ", "ZA"}},
    // The last cut was '&': all three masks must match, which no name can.
    {"A*,B*&*Z", {"A*.*", "B*.*", "*Z.*"}, false, {}, {"AZ", "BZ", "ABZ"}},
    // While a ',' remains, the '&' in front of it belongs to the segment.
    {"A*&B*,C*", {"A*&B*.*", "C*.*"}, true, {"A&B", "AX&BY.TXT", "C"}, {"AB", "B&A"}},
    // A trailing separator adds the empty segment, ".*": any-mode is
    // unchanged, all-mode wants an empty name part.
    {"*.TXT,", {"*.TXT", ".*"}, true, {"A.TXT", ".PROFILE"}, {"A.DOC"}},
    {"*.TXT&", {"*.TXT", ".*"}, false, {".TXT"}, {"A.TXT"}},
    {",", {".*", ".*"}, true, {".PROFILE"}, {"A.TXT", "README"}},
    {"!", {"!.*"}, true, {"A.TXT", "README"}, {".PROFILE"}},
    {"!!A", {"!!A.*"}, true, {"A", "!B"}, {"!A"}},
    // Twelve masks: the table grows with the list.
    {"A,B,C,D,E,F,G,H,I,J,K,L",
     {"A.*", "B.*", "C.*", "D.*", "E.*", "F.*", "G.*", "H.*", "I.*", "J.*", "K.*", "L.*"},
     true,
     {"A.X", "L.X"},
     {"M.X"}},
};

class MaskSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(MaskSet, CompilesAndSelects) {
    const SetCase& c = GetParam();
    compile_masks(c.text);
    std::vector<std::string> masks;
    for (int k = 0; k < run.mask_count; ++k) {
        masks.push_back((run.mask_negated[static_cast<std::size_t>(k)] ? "!" : "") +
                        compiled_text(k));
    }
    EXPECT_EQ(masks, c.masks);
    EXPECT_EQ(run.mask_join, c.any);
    for (const char* name : c.selected) EXPECT_TRUE(mask_set_passes(name)) << name;
    for (const char* name : c.rejected) EXPECT_FALSE(mask_set_passes(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Masks, MaskSet, ::testing::ValuesIn(set_cases), [](const auto& test) {
    return numbered_case_name(test.index, test.param.text);
});

TEST(Masks, TokenSearch) {
    struct Case {
        const char* text;
        const char* token;
        std::size_t at;     // token_at
        std::size_t found;  // find_token's result
        std::size_t position;
    };
    const Case cases[] = {
        {"ABC", "?", 1, 1, 0},
        {"", "?", 0, 0, 99},
        {"abc", "ABC", 3, 3, 0},
        {"AB", "ABC", 0, 0, 99},
        {"xxABcab", "AB", 0, 2, 2},
        {"C:\\X", ":", 0, 1, 1},
        {"", "", 0, 0, 99},
        // Only the ASCII letters fold: not the neighbours of A-Z and a-z,
        // not bytes of 0x80 and above.
        {"`", "@", 0, 0, 99},
        {"{", "[", 0, 0, 99},
        {"\xe4", "\xc4", 0, 0, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(token_at(c.text, c.token), c.at) << c.text << " " << c.token;
        std::size_t position = 99;
        EXPECT_EQ(find_token(c.text, c.token, &position), c.found) << c.text << " " << c.token;
        EXPECT_EQ(position, c.position) << c.text << " " << c.token;
    }
}

// Truncated and random mask texts compile and match without fault, every
// mask ignores the case of ASCII letters, and a "*.*" cut on by ',' takes
/// What the rules of the masks give for name against mask k, worked out
/// afresh from its compiled tokens: 0 when it matches. A literal or '?'
/// right after a star is bound to the end of the part when it closes the
/// part, else to its first occurrence; no other place is ever tried.
int rule_match(std::string name, int k) {
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    name = name.substr(0, name_size - 1);
    const std::size_t dot = name.rfind('.');
    std::string part = name.substr(0, dot);
    const std::string extension =
        dot == std::string::npos ? "" : name.substr(dot + 1, dos ? 3 : 255);
    const auto& tokens = run.mask_tokens[static_cast<std::size_t>(k)];
    const auto last = static_cast<std::size_t>(run.mask_last_token[static_cast<std::size_t>(k)]);
    // Whether token t matches text at from.
    const auto fits = [](const std::string& text, std::size_t from, std::string_view t) {
        if (t == "?") return from < text.size();
        return from + t.size() <= text.size() && text.compare(from, t.size(), t) == 0;
    };
    std::size_t at = 0;
    for (std::size_t i = 0; i <= last; ++i) {
        const std::string_view t = tokens[i];
        const bool after_star = i > 0 && tokens[i - 1] == "*";
        const std::size_t length = t == "?" ? 1 : t.size();
        if (t == "*") continue;
        if (t == ".") {
            if (at < part.size() && !after_star) return 1;
            part = extension;
            at = 0;
        } else if (after_star && (i == last || tokens[i + 1] == ".")) {
            if (part.size() < length || !fits(part, part.size() - length, t)) return 1;
            at = part.size();
        } else if (after_star) {
            while (at + length <= part.size() && !fits(part, at, t)) ++at;
            if (at + length > part.size()) return 1;
            at += length;
        } else {
            if (!fits(part, at, t)) return 1;
            at += length;
        }
    }
    return tokens[last] != "*" && at < part.size() ? 1 : 0;
}

// every name whatever came before it.
TEST(Masks, GarbageMasksCompileAndMatch) {
    const std::string nasty = "!*.?&,.\xff!a*?\x01..,&*!\t.ABCDEFGHIJKLMNOP?*";
    std::vector<std::string> texts;
    for (std::size_t n = 0; n <= nasty.size(); ++n) texts.push_back(nasty.substr(0, n));
    std::mt19937 random(7);
    const char alphabet[] = "*?.,&! aZ\x80\xff";
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (std::size_t n = random() % 40; n > 0; --n) text += alphabet[random() % 11];
        texts.push_back(text);
    }
    const char* names[] = {"", ".", "..", "A", "A.B.C", ".X", "X.", "ABCDEFGHIJKL.TXT", "ZA&B"};
    for (const std::string& text : texts) {
        compile_masks(text);
        ASSERT_GE(run.mask_count, 1) << text;
        for (int k = 0; k < run.mask_count; ++k) {
            for (const char* name : names) {
                std::string lower = name;
                for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
                const int result = match_mask(name, k);
                EXPECT_EQ(result, rule_match(name, k)) << text << " on " << name;
                EXPECT_EQ(match_mask(lower, k), result) << text << " on " << lower;
            }
        }
        compile_masks(text + ",*.*");
        for (const char* name : names) EXPECT_TRUE(mask_set_passes(name)) << text << " on " << name;
    }
}

}  // namespace
