/*
 * Loads CLAP shared libraries and shares each loaded file among its users. acquireClapLibrary keys
 * a process-wide cache by the file's canonical path and holds only a weak reference, so the
 * library unloads once its last user lets go. Each path's LibraryUnloads record outlives its
 * library, so a new load of the same file can wait for an owed deinit to finish. loadClapLibrary
 * does the load, entry check, init and factory lookup, throwing at the first failure.
 * destroyClapLibrary undoes those same steps in reverse.
 */
#include "hosting/clap_library.hpp"

#include "engine/file_system_failure.hpp"
#include "hosting/clap_utf8.hpp"
#include "hosting/library_unloads.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velkaphon::rack {

namespace {

// The weak reference lets the cache find a live library without keeping it loaded.
struct CachedFile {
    std::weak_ptr<ClapLibrary> library;
    std::shared_ptr<LibraryUnloads> unloads = std::make_shared<LibraryUnloads>();
};

struct ClapLibraryCache {
    std::mutex mutex;
    std::map<std::filesystem::path::string_type, CachedFile> files;
};

// Lives until the process ends: a library may be let go during static destruction.
ClapLibraryCache& clapLibraryCache() {
    static auto* cache = new ClapLibraryCache;
    return *cache;
}

// A major version of 0 is refused, along with any entry lacking one of the three functions the
// host calls.
bool isCompatible(const clap_plugin_entry* entry) {
    return entry != nullptr && entry->clap_version.major != 0 && entry->init != nullptr &&
           entry->deinit != nullptr && entry->get_factory != nullptr;
}

// A factory lacking any of the three functions the module calls is refused.
bool isComplete(const clap_plugin_factory* factory) {
    return factory != nullptr && factory->get_plugin_count != nullptr &&
           factory->get_plugin_descriptor != nullptr && factory->create_plugin != nullptr;
}

} // namespace

// Deinit runs only after a successful init, and before the module is freed, since the entry's code
// lives in that module.
void destroyClapLibrary(ClapLibrary& library) noexcept {
    if (library.initialised) {
        library.entry->deinit();
    }
    if (library.module != nullptr) {
        freeSharedLibrary(library.module);
    }
    // The fields are reset, so a second call neither deinits nor frees again.
    library.module = nullptr;
    library.entry = nullptr;
    library.factory = nullptr;
    library.initialised = false;
}

std::unique_ptr<ClapLibrary> loadClapLibrary(std::string_view utf8Path) {
    const std::filesystem::path path = std::filesystem::absolute(utf8ToWidePath(utf8Path));

    // From here on the record's destructor undoes whatever has been done.
    auto library = std::make_unique<ClapLibrary>();
    // The system error code is filled in by loadSharedLibrary and reported only on failure.
    std::uint32_t systemError = 0;
    library->module = loadSharedLibrary(path, systemError);
    if (library->module == nullptr) {
        throw std::runtime_error("Cannot load CLAP module; Windows error " +
                                 std::to_string(systemError));
    }

    const auto* entry =
        static_cast<const clap_plugin_entry*>(findLibraryExport(library->module, kClapEntrySymbol));
    if (!isCompatible(entry)) {
        throw std::runtime_error("Incompatible CLAP entry.");
    }
    library->entry = entry;

    // The path the file was loaded by, not the caller's text, which may be relative.
    if (!entry->init(pathToUtf8(path).c_str())) {
        throw std::runtime_error("CLAP initialization failed.");
    }
    library->initialised = true;

    const auto* factory =
        static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    // A missing or incomplete factory throws after init has succeeded, so the record's destructor
    // must still run deinit.
    if (!isComplete(factory)) {
        throw std::runtime_error("CLAP plugin factory missing.");
    }
    library->factory = factory;
    return library;
}

std::shared_ptr<ClapLibrary> acquireClapLibrary(std::string_view utf8Path) {
    ClapLibraryCache& cache = clapLibraryCache();
    // The lock is held across the whole load, so two callers asking for one file never load it
    // twice; loads of different files also wait on each other.
    const std::lock_guard lock(cache.mutex);

    std::error_code error;
    // weakly_canonical makes different spellings of one path, such as relative ones or ones with
    // "..", share one cache entry.
    const auto key = std::filesystem::weakly_canonical(utf8ToWidePath(utf8Path), error).native();
    if (error) {
        throwFileSystemFailure("Cannot read the CLAP plugin path", error);
    }
    // operator[] creates the entry on first use, and it is never removed, so its unloads record
    // stays for later loads of the same file.
    CachedFile& file = cache.files[key];
    if (auto existing = file.library.lock()) {
        return existing;
    }

    // init must never run while a deinit of the same file is owed or under way.
    file.unloads->waitUntilNone();
    // LibraryUnloads::share ties the new library's release to this file's unloads record.
    std::shared_ptr<ClapLibrary> library =
        LibraryUnloads::share(loadClapLibrary(utf8Path), file.unloads);
    file.library = library;
    return library;
}

} // namespace velkaphon::rack
