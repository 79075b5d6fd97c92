/*
 * Waits until every shared load of the file has been destroyed, calling the test seam once if any
 * remain and rechecking after each wake.
 */
#include "hosting/library_unloads.hpp"

namespace velkaphon::rack {

void LibraryUnloads::waitUntilNone() const {
    std::uint32_t loads = loads_.load(std::memory_order_acquire);
    if (loads != 0) {
        libraryUnloadAwaited();
    }
    for (; loads != 0; loads = loads_.load(std::memory_order_acquire)) {
        loads_.wait(loads, std::memory_order_acquire);
    }
}

} // namespace velkaphon::rack
