// An allocator that fails on purpose, for tests of what the run does when memory runs out. Loaded
// with LD_PRELOAD in front of the C library's, it counts the requests made on every thread
// between failingMallocStart() and failingMallocStop() and fails exactly one of them, as a full
// memory fails a request: malloc, calloc, realloc and the aligned ones answer null with ENOMEM
// (operator new then throws std::bad_alloc, and so does Qt). Every other request goes to the C
// library's own allocator, so free() needs no stand-in.
#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> counted{0};
std::atomic<long> failingRequest{0};

// Counts the request; true for the one that is to fail.
bool failsNow()
{
    if (!counting.load(std::memory_order_acquire))
        return false;
    const long number = counted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number != failingRequest.load(std::memory_order_relaxed))
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" {

// From now on counts the requests, and fails request number `failing` (from 1; 0 fails none).
__attribute__((visibility("default"))) void failingMallocStart(long failing)
{
    counted.store(0, std::memory_order_relaxed);
    failingRequest.store(failing, std::memory_order_relaxed);
    counting.store(true, std::memory_order_release);
}

// Stops counting; returns how many requests were made since the start.
__attribute__((visibility("default"))) long failingMallocStop()
{
    counting.store(false, std::memory_order_release);
    return counted.load(std::memory_order_relaxed);
}

__attribute__((visibility("default"))) void* malloc(std::size_t size) noexcept
{
    return failsNow() ? nullptr : __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) noexcept
{
    return failsNow() ? nullptr : __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) noexcept
{
    return failsNow() ? nullptr : __libc_realloc(block, size);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment,
                                                      std::size_t size) noexcept
{
    return failsNow() ? nullptr : __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment,
                                                           std::size_t size) noexcept
{
    return failsNow() ? nullptr : __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** block, std::size_t alignment,
                                                          std::size_t size) noexcept
{
    if (failsNow())
        return ENOMEM;
    void* made = __libc_memalign(alignment, size);
    if (!made)
        return ENOMEM;
    *block = made;
    return 0;
}

} // extern "C"
