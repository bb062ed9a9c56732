// The attribute bits of a directory entry. Both systems and the machine below
// them use the same six bits, so they have one definition here.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t attr_archive = 0x20;
inline constexpr std::uint8_t attr_directory = 0x10;
inline constexpr std::uint8_t attr_volume = 0x08;
inline constexpr std::uint8_t attr_system = 0x04;
inline constexpr std::uint8_t attr_hidden = 0x02;
inline constexpr std::uint8_t attr_read_only = 0x01;
