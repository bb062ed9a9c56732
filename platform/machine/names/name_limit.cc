// The limit of a directory's names, apart from the rest of the model: the
// tests' programs link their own (tests/support/small_name_limit.cc), so
// that a directory without end ends soon.
#include "platform/machine/names/name_limit.h"

std::size_t directory_name_limit() {
    return max_directory_names;
}
