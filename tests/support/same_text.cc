/*
 * Compares two texts and builds the failure message for a gtest assertion. Equal texts pass at
 * once; otherwise both are split into lines, and their sizes decide between gtest's own equality
 * report and an excerpt around the first differing line. The excerpt takes the same range of lines
 * from both texts, so that they can be read against each other.
 */
#include "tests/support/same_text.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// Up to this size both texts are shown whole.
constexpr size_t short_lines = 40;
constexpr size_t short_bytes = 4000;
constexpr size_t context_lines = 3;
constexpr size_t shown_width = 160;

// Each line keeps its newline, so a missing final newline counts as a difference: "a\nb" gives
// "a\n" and "b". An empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// A line as a reader can see it: bytes outside printable ASCII as \xNN, the
// line end as \n, cut at the shown width.
std::string shown(const std::string& line) {
    std::string out;
    for (char byte : line) {
        // Where char is signed, a byte such as 0xE9 would be negative and %02X would print it
        // sign-extended.
        auto ch = static_cast<unsigned char>(byte);
        // The width is tested before a byte is added, so an escape may overrun it: 159 characters
        // plus \xE9 make 163, then the dots follow.
        if (out.size() >= shown_width) {
            out += "...";
            break;
        }
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\\') {
            // Doubling the backslash keeps a literal \n in the text apart from an escaped newline.
            out += "\\\\";
        } else if (ch < 0x20 || ch >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

void show_around(std::ostringstream& report, const char* title,
                 const std::vector<std::string>& lines, size_t from, size_t to, size_t parted) {
    report << title << ":\n";
    for (size_t i = from; i < to && i < lines.size(); ++i) {
        report << (i == parted ? "> " : "  ") << i + 1 << ": " << shown(lines[i]) << "\n";
    }
    // When the texts part just past the end of this one, no line can carry the mark, so this note
    // takes its place.
    if (parted >= lines.size()) report << "> (ends after line " << lines.size() << ")\n";
}

}  // namespace

testing::AssertionResult same_text(const char* actual_expr, const char* expected_expr,
                                   const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    std::vector<std::string> got = split_lines(actual);
    std::vector<std::string> want = split_lines(expected);
    // Bytes count as well as lines, so a single line of 5000 bytes is treated as long.
    bool short_texts = got.size() <= short_lines && want.size() <= short_lines &&
                       actual.size() <= short_bytes && expected.size() <= short_bytes;
    if (short_texts) {
        return testing::internal::EqFailure(actual_expr, expected_expr,
                                            testing::PrintToString(actual),
                                            testing::PrintToString(expected), false);
    }
    // If one text is the beginning of the other, this stops at the shorter one's line count.
    size_t parted = 0;
    while (parted < got.size() && parted < want.size() && got[parted] == want[parted]) ++parted;
    size_t from = parted > context_lines ? parted - context_lines : 0;
    size_t to = parted + context_lines + 1;
    std::ostringstream report;
    report << actual_expr << " differs from " << expected_expr << ": " << actual.size()
           << " bytes in " << got.size() << " lines against " << expected.size() << " bytes in "
           << want.size() << " lines; they part at line " << parted + 1 << ".\n";
    show_around(report, "actual", got, from, to, parted);
    show_around(report, "expected", want, from, to, parted);
    return testing::AssertionFailure() << report.str();
}
