#pragma once

// The last holder of a loaded plug-in file unloads it outside its cache's mutex, on whatever
// thread lets go: the plug-in's own exit calls, then the library freed. A new load of the same
// file waits for that, so that a plug-in's set-up never runs during its own exit.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace velkaphon::rack {

// The loads of one file not yet undone.
class LibraryUnloads {
public:
    // [any] Under the cache's mutex: returns once every load of the file has been undone.
    void waitUntilNone() const;
    // [any] No load of the file is left to undo.
    bool none() const noexcept { return loads_.load(std::memory_order_acquire) == 0; }

    // [any] Under the cache's mutex: the loaded library, shared. Its last holder destroys it and
    // only then counts its load undone.
    template <class Library>
    static std::shared_ptr<Library> share(std::unique_ptr<Library> loaded,
                                          std::shared_ptr<LibraryUnloads> unloads) {
        unloads->loads_.fetch_add(1, std::memory_order_relaxed);
        return std::shared_ptr<Library>(loaded.release(),
                                        [unloads = std::move(unloads)](Library* gone) {
                                            delete gone;
                                            unloads->loads_.fetch_sub(1, std::memory_order_release);
                                            unloads->loads_.notify_all();
                                        });
    }

private:
    std::atomic<std::uint32_t> loads_{0};
};

// [any] An acquire found its file's last unload under way and waits for it. Does nothing: tests
// replace it at link time to let that unload go on.
void libraryUnloadAwaited() noexcept;

} // namespace velkaphon::rack
