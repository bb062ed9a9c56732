// What the parts of nolf's platform layer share besides platform.h.
#pragma once

#include <cstdint>

#include "platform/dos/dos_system.h"

/// A register block for an int 21h call: AX as given, every other register
/// and the carry flag 0.
inline DosRegisters dos_registers(std::uint16_t ax, void* ds_dx = nullptr) {
    return DosRegisters{ax, 0, 0, 0, false, ds_dx};
}
