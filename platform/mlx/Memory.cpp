#include "mlx/Memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace platform::mlx {

namespace {

std::mutex gMutex;
std::size_t gLimit = 0;
bool gApplied = false;

// Arrays are allocated by the C library's allocator: blocks up to its largest mmap threshold
// (32 MiB on 64-bit) come from its heaps, and free memory at a heap's top is kept up to the trim
// threshold. Fixing both keeps freed buffers for reuse instead of unmapping and faulting them again.
void apply(std::size_t limit) {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::size_t>(limit, INT_MAX)));
}

}  // namespace

std::size_t setCacheLimit(std::size_t bytes) {
    std::lock_guard lock(gMutex);
    const std::size_t previous = gApplied ? gLimit : 256u * 1024 * 1024;
    gLimit = bytes;
    gApplied = true;
    apply(bytes);
    return previous;
}

void clearCache() { malloc_trim(0); }

void detail::ensureCachePolicy() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard lock(gMutex);
        if (!gApplied) {
            gLimit = 256u * 1024 * 1024;
            gApplied = true;
            apply(gLimit);
        }
    });
}

}  // namespace platform::mlx
