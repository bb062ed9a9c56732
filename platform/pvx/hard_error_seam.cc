/*
 * Makes the kernel's hard-error pop-up do nothing.
 */
#include "platform/pvx/pvx_kernel.h"

// Must return: meet_not_ready_drive then answers machine_not_ready.
void pvx_hard_error_popup() {}
