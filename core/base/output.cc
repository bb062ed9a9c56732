#include "core/base/output.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

// The frame characters are all U+25xx, which UTF-8 writes as E2 94 xx.
struct FrameByte {
    unsigned char utf8_last;
    unsigned char cp437;
};
const FrameByte frame_bytes[] = {
    {0x80, 0xC4},  // horizontal
    {0x82, 0xB3},  // vertical
    {0x8C, 0xDA},  // down and right
    {0x90, 0xBF},  // down and left
    {0x94, 0xC0},  // up and right
    {0x98, 0xD9},  // up and left
    {0x9C, 0xC3},  // vertical and right
    {0xA4, 0xB4},  // vertical and left
    {0xAC, 0xC2},  // down and horizontal
    {0xB4, 0xC1},  // up and horizontal
};

// The code page 437 byte of a frame character, by the last byte of its
// UTF-8 form; -1 for any other character.
int cp437_frame_byte(unsigned char utf8_last) {
    for (const FrameByte& f : frame_bytes) {
        if (f.utf8_last == utf8_last) return f.cp437;
    }
    return -1;
}

}  // namespace

void stop_if_output_failed() {
    if (std::ferror(stdout)) exit_program(0);
}

void write_frame_text(const char* text) {
    static const bool utf8 = console_shows_utf8();
    if (utf8) {
        std::fputs(text, stdout);
        return;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const int byte = p[0] == 0xE2 && p[1] == 0x94 ? cp437_frame_byte(p[2]) : -1;
        if (byte >= 0) {
            std::putchar(byte);
            p += 3;
        } else {
            std::putchar(*p++);
        }
    }
}

void show_page_prompt() {
    std::fputs("Press any key to continue....", stdout);
    std::fflush(stdout);
    wait_key();
    std::putchar('\n');
}
