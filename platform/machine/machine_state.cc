/*
 * Gives the shared configuration its single definition.
 */
#include "platform/machine/machine_state.h"

// Until loaded, all 26 drives are absent.
MachineConfig machine;
