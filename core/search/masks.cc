#include "core/search/masks.h"

#include <cstring>

#include "core/run/run_state.h"

// Until the masks are built every name passes; the name is still split at
// its last '.' for the listings.
void compile_masks(const char*) {}

bool mask_set_passes(const char* name) {
    const char* dot = std::strrchr(name, '.');
    run.name_dot_pos = dot ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
    return true;
}
