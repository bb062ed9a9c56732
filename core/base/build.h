// Values fixed when the core is compiled for one program. CMake compiles the
// core once for nolf and once for nolf2c, each with its own sizes.
#pragma once

#include <cstddef>

#ifndef NOLF_NAME_SIZE
#error "NOLF_NAME_SIZE must be set by the build"
#endif

/// Name buffers of tokens, and the longest name a list of subdirectories
/// holds, terminator included:
/// 13 for 8.3 names, 260 for long names.
inline constexpr std::size_t name_size = NOLF_NAME_SIZE;
/// The size of one directory node as the systems lay it out, which the
/// allocation message reports: the name, the attribute byte, padding to an
/// even offset, time and date words, the 32-bit size and two 32-bit links.
/// 30 bytes for 8.3 names, 278 for long names.
inline constexpr std::size_t dir_node_record_size = (name_size + 1 + 1) / 2 * 2 + 2 + 2 + 4 + 4 + 4;
/// "DOS" or "PVX".
inline constexpr const char* platform_word = NOLF_PLATFORM_WORD;
/// The project's version, as CMake has it.
inline constexpr const char* version_text = NOLF_VERSION;
/// The notice printed beside the title of the listing header and below the
/// banner of the help screen.
inline constexpr const char* notice_text = "(c) 2026 The nolf developers";
/// The build date as "Mmm dd yyyy".
inline constexpr const char* build_date = NOLF_BUILD_DATE;
