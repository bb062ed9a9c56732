// Values fixed when the core is compiled for one program. CMake compiles the
// core once for nolf and once for nolf2c, each with its own sizes.
#pragma once

#include <cstddef>

#ifndef NOLF_NAME_SIZE
#error "NOLF_NAME_SIZE must be set by the build"
#endif

/// Name buffers of tokens and directory nodes, terminator included:
/// 13 for 8.3 names, 260 for long names.
inline constexpr std::size_t name_size = NOLF_NAME_SIZE;
/// The size of one directory node as the allocation message reports it.
inline constexpr std::size_t dir_node_record_size = NOLF_DIR_NODE_SIZE;
/// "DOS" or "PVX".
inline constexpr const char* platform_word = NOLF_PLATFORM_WORD;
inline constexpr const char* version_text = "7.2";
/// The build date as "Mmm dd yyyy".
inline constexpr const char* build_date = NOLF_BUILD_DATE;
