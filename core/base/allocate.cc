/*
 * Hands out zeroed heap blocks through calloc, ignoring the tag.
 */
#include "core/base/allocate.h"

#include <cstdlib>

void* allocate(std::size_t size, const char*) {
    return std::calloc(1, size);
}
