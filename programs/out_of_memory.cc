// The storage of the C++ runtime (the containers of the core and of the
// machine), as the programs allocate it. When the heap has no more, the
// machine's reserve is given up and the workers leave, and the allocation is
// tried again; when even that fails, a worker gives up its share of the work
// and the search goes on, and the search waits for the workers to leave and
// tries once more. Only then does it end the run as any other allocation that
// gave no storage does, with the tag "Host" and the size asked for.
#include <cstdlib>
#include <new>

#include "core/base/allocate.h"
#include "platform/machine/machine.h"

namespace {

void* allocate_once(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) size = 1;
    return alignment <= alignof(std::max_align_t)
               ? std::malloc(size)
               : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
    void* storage = allocate_once(size, alignment);
    if (storage == nullptr && machine_give_up_reserve()) storage = allocate_once(size, alignment);
    return storage;
}

void* allocate_or_stop(std::size_t size, std::size_t alignment) {
    if (void* storage = allocate_or_null(size, alignment)) return storage;
    if (machine_on_worker_thread()) throw std::bad_alloc();
    if (machine_end_workers_for_memory()) {
        if (void* storage = allocate_once(size, alignment)) return storage;
    }
    alloc_failure("Host", size);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate_or_stop(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate_or_stop(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_stop(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_stop(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, 0);
}
void operator delete(void* storage) noexcept {
    std::free(storage);
}
void operator delete[](void* storage) noexcept {
    std::free(storage);
}
void operator delete(void* storage, std::size_t) noexcept {
    std::free(storage);
}
void operator delete[](void* storage, std::size_t) noexcept {
    std::free(storage);
}
void operator delete(void* storage, std::align_val_t) noexcept {
    std::free(storage);
}
void operator delete[](void* storage, std::align_val_t) noexcept {
    std::free(storage);
}
void operator delete(void* storage, std::size_t, std::align_val_t) noexcept {
    std::free(storage);
}
void operator delete[](void* storage, std::size_t, std::align_val_t) noexcept {
    std::free(storage);
}
