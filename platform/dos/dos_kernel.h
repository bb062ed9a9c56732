// The emulated DOS kernel that nolf's platform layer calls: the int 21h
// services the program uses and the BIOS data area, served by the machine
// model.
#pragma once

#include <cstdint>

/// The registers of an int 21h call. DS:DX is a host pointer here; AH and
/// AL, BH and BL, CH and CL, DH and DL are the high and low bytes of the
/// 16-bit registers.
struct DosRegisters {
    std::uint16_t ax, bx, cx, dx;
    bool carry;
    void* ds_dx;
};

/// One int 21h call: reads the function from AH (and AL), answers in the
/// registers and in the memory DS:DX points to. An unknown function sets
/// carry with AX = 1.
void int21(DosRegisters& r);

/// Not a DOS service but a word to the machine below the kernel: whether
/// find first and find next must read the entries' attributes (see
/// find_uses_attributes).
void dos_use_attributes(bool used);

/// The byte at offset of the BIOS data area, segment 0040h. Only 84h (rows
/// on screen minus one, 0 when the rows are unknown) is kept; other bytes
/// read 0.
std::uint8_t bios_data_byte(std::uint16_t offset);

/// Size of the transfer area record that find first and find next fill.
inline constexpr std::uint16_t dos_find_record_size = 44;

// Offsets of the transfer area record's fields. Bytes 0-20 hold the search
// state; words are little-endian.
inline constexpr std::uint16_t dos_find_attr_at = 21;
inline constexpr std::uint16_t dos_find_time_at = 22;
inline constexpr std::uint16_t dos_find_date_at = 24;
inline constexpr std::uint16_t dos_find_size_at = 26;
inline constexpr std::uint16_t dos_find_name_at = 30;
inline constexpr std::uint16_t dos_find_name_size = 13;  // 12 characters and NUL
