// The limit of a directory's names in the fault-injection programs:
// NOLF_TEST_NAME_LIMIT, where it is set to a number from 1 on, else the
// programs' own.
#include <cstdlib>

#include "platform/machine/names/name_limit.h"

std::size_t directory_name_limit() {
    static const std::size_t limit = [] {
        const char* text = std::getenv("NOLF_TEST_NAME_LIMIT");
        char* end = nullptr;
        const unsigned long long value = text != nullptr ? std::strtoull(text, &end, 10) : 0;
        return text != nullptr && end != text && *end == 0 && value > 0
                   ? static_cast<std::size_t>(value)
                   : max_directory_names;
    }();
    return limit;
}
