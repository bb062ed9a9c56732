// Names of parameterised test cases.
#pragma once

#include <cctype>
#include <string>

/// A test name made of a case's title: letters and digits, '_' for the rest.
inline std::string case_name(std::string title) {
    for (char& ch : title) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return title;
}
