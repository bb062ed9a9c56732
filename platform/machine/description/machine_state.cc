/*
 * Holds the single configuration object that the model's parts share.
 */
#include "platform/machine/description/machine_state.h"

MachineConfig machine;
