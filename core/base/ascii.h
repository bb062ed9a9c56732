#pragma once

// The program's case rules: only the ASCII letters a to z fold, every other
// byte (digits, punctuation, bytes of 0x80 and above) stays as it is.

inline char upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// A decimal digit 0 to 9, whatever the locale.
inline bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

/// Upper-cases a zero-terminated text in place.
inline void upper_case_in_place(char* text) {
    for (; *text != '\0'; ++text) *text = upper_ascii(*text);
}

/// Whether two zero-terminated texts are equal when ASCII letters fold.
inline bool same_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = upper_ascii(*a), y = upper_ascii(*b);
        if (x != y) return false;
        if (x == '\0') return true;
    }
}
