// nolf2c's shown names for host names holding '\' or control bytes.
#include "platform/machine/names/long_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/names/ascii.h"

namespace {

/// The shown names of a directory holding the names, listed in their sorted
/// order as "host=shown" for those that change, joined by blanks.
std::string shown(const std::vector<std::string>& names, LongNames* names_out = nullptr) {
    std::string host_names;
    NameOrder order;
    for (const std::string& n : names) {
        order.push_back(static_cast<NameOffset>(host_names.size()));
        host_names += n;
        host_names.push_back('\0');
    }
    const char* p = host_names.data();
    std::sort(order.begin(), order.end(),
              [p](std::size_t a, std::size_t b) { return std::strcmp(p + a, p + b) < 0; });
    LongNames out;
    assign_long_names(p, order, out);
    std::string text;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const char* name = long_name_at(out, p + order[i], i);
        if (name == p + order[i]) continue;
        std::string host = p + order[i];
        for (char& c : host) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) c = '^';
        }
        text += (text.empty() ? "" : " ") + host + "=" + name;
    }
    if (names_out != nullptr) *names_out = out;
    return text;
}

/// holds_foreign_byte as one character at a time finds it.
bool foreign_by_characters(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const NameChar ch = name_char_at(text, at);
        if (ch.foreign) return true;
        at += ch.length;
    }
    return false;
}

TEST(LongNames, AForeignCharacterIsFoundAtEveryPlaceOfAName) {
    // Every byte, and a character of two bytes shown and one not, at each
    // place of a name of two words and a few bytes, across their bounds.
    std::vector<std::string> pieces;
    for (int b = 1; b < 256; ++b) pieces.emplace_back(1, static_cast<char>(b));
    pieces.emplace_back("\xC3\xA9");
    pieces.emplace_back("\xC2\x9F");
    for (const std::string& piece : pieces) {
        for (std::size_t at = 0; at + piece.size() <= 21; ++at) {
            std::string text(21, 'a');
            text.replace(at, piece.size(), piece);
            ASSERT_EQ(holds_foreign_byte(text), foreign_by_characters(text))
                << "byte " << static_cast<int>(static_cast<unsigned char>(piece[0])) << " at "
                << at;
        }
    }
}

TEST(LongNames, ForeignBytesBecomeUnderscoresNumberedWhereTaken) {
    struct Case {
        const char* title;
        std::vector<std::string> names;
        const char* expected;
    };
    const Case cases[] = {
        {"plain names stay", {"a b", "caf\xC3\xA9", "x~1.txt"}, ""},
        {"backslash and every control byte",
         {"a\\..", "e\x1B[31m", "cr\r\nlf", "del\x7F", "t\tb\x01\x1F"},
         "a\\..=a_.. cr^^lf=cr__lf del^=del_ e^[31m=e_[31m t^b^^=t_b__"},
        // Taken by a plain name without regard to case; numbered in sorted
        // order ("D..." sorts before "d..."), each from the lowest free N.
        {"clash numbered in sorted order",
         {"d_.TXT", "d\x01.txt", "D\x02.txt", "d\x03", "d\x04"},
         "D^.txt=D_~1.txt d^.txt=d_~2.txt d^=d_ d^=d_~1"},
        {"numbers skip a plain name", {"f_~1", "f_", "f\\"}, "f\\=f_~2"},
        {"before the last extension only",
         {"a_b.tar.gz", "a\\b.tar.gz"},
         "a\\b.tar.gz=a_b.tar~1.gz"},
        {"a leading dot starts no extension", {"._x", ".\\x"}, ".\\x=._x~1"},
        // C1 controls as UTF-8 (C2 80-C2 9F, two bytes: one '_') and bytes of
        // no valid UTF-8 sequence (one '_' each); other characters stay,
        // U+00A0 (C2 A0) among them.
        {"C1 controls and invalid UTF-8",
         {"c\xC2\x9B"
          "1m",
          "l\x9B", "n\xC2\xA0", "o\xC0\xAF", "s\xED\xA0\x80", "t\xE2\x82", "u\xF4\x90\x80\x80",
          "v\xF0\x9F\x98\x80"},
         "c\xC2^1m=c_1m l^=l_ o\xC0\xAF=o__ s\xED\xA0^=s___ t\xE2^=t__ "
         "u\xF4^^^=u____"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.names), c.expected) << c.title;
}

// The longest name holds 255 bytes: the number replaces the end of the
// basis, never a byte of a UTF-8 character in part.
TEST(LongNames, NumberedNameStaysWithinTheLongestName) {
    std::string basis(250, 'n');
    basis += "\xC3\xA9";  // 252 bytes, the last character two bytes wide
    LongNames out;
    std::string result = shown({basis + "_.e", basis + "\\.e"}, &out);
    std::string expected = basis.substr(0, 250) + "~1.e";
    EXPECT_EQ(result, basis + "\\.e=" + expected);
    EXPECT_LE(expected.size(), max_long_name);
}

// Many names that all show as one spelling: each gets its own number, the
// same every time, and the naming stays linear.
TEST(LongNames, ManyClashesGetDistinctNumbers) {
    std::vector<std::string> names;
    for (int a = 1; a < 32; ++a) {
        for (int b = 1; b < 32; ++b) {
            for (int c = 1; c < 32; ++c) {
                names.push_back(
                    {'q', static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
            }
        }
    }
    LongNames out;
    shown(names, &out);
    std::set<std::string> seen;
    std::size_t offset = 0;
    while (offset < out.shown.size()) {
        std::string name = out.shown.data() + offset;
        offset += name.size() + 1;
        std::string folded;
        for (char ch : name) folded += machine_upper(ch);
        EXPECT_TRUE(seen.insert(folded).second) << name;
    }
    EXPECT_EQ(seen.size(), names.size());
    EXPECT_TRUE(seen.count("Q___") == 1 && seen.count("Q___~29790") == 1);
}

}  // namespace
