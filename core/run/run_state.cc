/*
 * Defines the one run state that the program's parts share.
 */
#include "core/run/run_state.h"

RunState run;
