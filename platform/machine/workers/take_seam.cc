/*
 * Defines the do-nothing hook alone, so that a test's definition can replace it.
 */
#include "platform/machine/workers/take_seam.h"

void ahead_taken() {}
