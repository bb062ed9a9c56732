// What the parts of nolf's platform layer share besides platform.h.
#pragma once

#include <cstdint>

#include "platform/dos/dos_kernel.h"

/// A register block for an int 21h call: AX as given, every other register
/// and the carry flag 0.
inline DosRegisters dos_registers(std::uint16_t ax, void* ds_dx = nullptr) {
    return DosRegisters{ax, 0, 0, 0, false, ds_dx};
}

/// Whether drive n (1 = A) has removable media: 0 removable, 1 fixed, any
/// other value an error code (the drive cannot be used). The second letter of
/// a device that is now reached by another letter answers 100 + that letter's
/// number.
std::uint16_t drive_is_removable(int n);

/// Nonzero when drive n (1 = A) is a network drive.
std::uint16_t drive_is_remote(int n);
