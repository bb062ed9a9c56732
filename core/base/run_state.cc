#include "core/base/run_state.h"

namespace {

// The record lives in static storage, made before any code of the program
// runs: an allocation that fails while the program starts (under a low limit
// of address space) stops with the memory message, which reads the record.
// Never destroyed: it stays whole until the process ends, through the exit
// handlers too.
union RunStorage {
    RunState state;
    constexpr RunStorage() : state() {}
    ~RunStorage() {}
};
#ifdef __clang__
// clang cannot make libstdc++ 12's strings at compile time: in its builds
// (the fuzz targets) the record is made as the program starts, over storage
// that is zero until then.
RunStorage storage;
#else
constinit RunStorage storage;
#endif

}  // namespace

constinit RunState& run = storage.state;
