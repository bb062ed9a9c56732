#include "core/base/run_state.h"

// Never destroyed: the record, and the storage its tables refer to, stays
// whole until the process ends, through the exit handlers too.
RunState& run = *new RunState;
