// Names of parameterised test cases. A name is made of the case's own words,
// never of GoogleTest's print of the parameter (its bytes, pointers among
// them, differ from build to build), so that a name from a log runs the same
// case again.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

/// A test name made of a case's title: letters and digits, '_' for the rest.
inline std::string case_name(std::string title) {
    for (char& ch : title) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return title;
}

/// A case's name where texts of two cases may coincide once only their
/// letters and digits are kept: its number in the table, then its text.
inline std::string numbered_case_name(std::size_t index, const std::string& text) {
    return std::to_string(index) + "_" + case_name(text);
}

/// The same for a case given as several words, joined by blanks.
inline std::string numbered_case_name(std::size_t index, const std::vector<const char*>& words) {
    std::string text;
    for (const char* word : words) text += std::string(text.empty() ? "" : " ") + word;
    return numbered_case_name(index, text);
}
