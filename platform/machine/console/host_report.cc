#include "platform/machine/console/host_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/machine/machine.h"

namespace {

/// Appends text to line with its control bytes and backslashes written as
/// \ooo, so that a name cannot break the report's line or pass for another.
void append_escaped(std::string& line, const char* text) {
    for (const char* p = text; *p != 0; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            char code[8];
            std::snprintf(code, sizeof code, "\\%03o", byte);
            line += code;
        } else {
            line += *p;
        }
    }
}

/// Writes the line on standard error in one piece, where a status line
/// showing there is taken away first.
void report(const std::string& line) {
    machine_clear_status();
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void report_unreadable_entry(const std::string& dir, const char* name, int error) {
    std::string line = "%Cannot read the entry ";
    append_escaped(line, dir.c_str());
    if (dir.empty() || dir.back() != '/') line += '/';
    append_escaped(line, name);
    line += ": ";
    line += std::strerror(error);
    line += '\n';
    report(line);
}

void report_too_many_names(const std::string& dir, std::size_t limit) {
    std::string line = "%Too many names: ";
    append_escaped(line, dir.empty() ? "/" : dir.c_str());
    line += " holds more than " + std::to_string(limit) + "; the first " + std::to_string(limit) +
            " are listed\n";
    report(line);
}

bool open_fault(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case EACCES:
            return false;
        default:
            return true;
    }
}

void report_unreadable_directory(const std::string& dir, int error) {
    std::string line = "%Cannot read the directory ";
    append_escaped(line, dir.empty() ? "/" : dir.c_str());
    line += ": ";
    line += std::strerror(error);
    line += '\n';
    report(line);
}
