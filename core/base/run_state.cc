#include "core/base/run_state.h"

namespace {

// The record lives in static storage, made before any code of the program
// runs: an allocation that fails while the program starts (under a low limit
// of address space) stops with the memory message, which reads the record.
// Never destroyed: it stays whole until the process ends, through the exit
// handlers too. Its construction allocates nothing; it is not constinit, as
// clang does not take libstdc++'s empty strings as constant.
union RunStorage {
    RunState state;
    constexpr RunStorage() : state() {}
    ~RunStorage() {}
};
RunStorage storage;

}  // namespace

constinit RunState& run = storage.state;
