#include "core/run/banner.h"

#include <cstdio>

#include "core/run/build.h"

const char* const notice_text = "(c) 2026 The nolf developers";

void print_title_line() {
    std::printf("NOLF - %s Version %s (%s)  %s\n", platform_word, version_text, build_date,
                notice_text);
}

void print_banner() {
    std::printf("  NOLF - File Search Program - %s Version %s (%s)\n", platform_word, version_text,
                build_date);
    std::printf("         %s\n", notice_text);
}
