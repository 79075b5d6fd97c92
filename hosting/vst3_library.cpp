/*
 * Loads each VST3 module file once per resolved path and shares it between instances.
 * acquireVstLibrary resolves the path and looks it up, under a mutex, in a process-wide cache of
 * weak references. It returns the live module, or else loads a new one through loadVstLibrary.
 * That load opens the shared library, runs the module's entry and InitDll, gets the factory and
 * finds an audio-effect class; if any step throws, releaseVstLibrary undoes it. When the last
 * owner lets go, the destructor calls releaseVstLibrary, and the per-path LibraryUnloads lets a
 * new load of that path wait for the unload to finish.
 */
#include "hosting/vst3_library.hpp"

#include "engine/file_system_failure.hpp"
#include "hosting/library_unloads.hpp"
#include "hosting/plugin_failure.hpp"
#include "hosting/vst3_module_file.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velkaphon::rack {

namespace {

constexpr vst3::int32 kMaximumClassCount = 4096;
constexpr const char* kUnreadablePath = "Cannot read the VST3 plugin path";

// Keys that compareVstModulePaths treats as equal share one cache entry.
struct ModulePathLess {
    bool operator()(const std::u16string& left, const std::u16string& right) const {
        return compareVstModulePaths(left, right) < 0;
    }
};

struct CachedModule {
    std::weak_ptr<LoadedModule> module;
    // Made with the entry and kept for as long as the entry stays, across reloads of the same
    // path.
    std::shared_ptr<LibraryUnloads> unloads = std::make_shared<LibraryUnloads>();
};

struct LibraryCache {
    std::mutex mutex;
    std::map<std::u16string, CachedModule, ModulePathLess> modules;
};

// Never destroyed: modules may still be released while the process ends.
LibraryCache& libraryCache() {
    static auto* cache = new LibraryCache();
    return *cache;
}

template <class Function>
Function libraryExport(SharedLibraryHandle library, const char* name) {
    return reinterpret_cast<Function>(findLibraryExport(library, name));
}

// The comparison is bounded by the field size, so a category with no terminator is not read past.
bool isAudioModuleClass(const vst3::PClassInfo& info) {
    return std::strncmp(info.category, vst3::kVstAudioEffectClass, sizeof(info.category)) == 0;
}

// The count must be 1..kMaximumClassCount. A class whose info cannot be read is skipped. The first
// audio-effect class becomes defaultClass, and none at all fails the load.
void checkFactory(LoadedModule& module) {
    const vst3::int32 count = module.factory->countClasses();
    if (count < 1 || count > kMaximumClassCount) {
        throw std::runtime_error("Invalid VST3 factory class count.");
    }
    for (vst3::int32 index = 0; index < count; ++index) {
        vst3::PClassInfo info{};
        if (module.factory->getClassInfo(index, &info) == vst3::kResultOk &&
            isAudioModuleClass(info)) {
            module.defaultClass = vst3::uidFrom(info.cid);
            return;
        }
    }
    throw std::runtime_error("No VST3 audio-effect class found.");
}

// A Linux module sets itself up in "ModuleEntry", given its own handle, before anything else.
void enterModule(LoadedModule& module) {
    // Both a null export name and a module without the export skip the entry. moduleEntryRan is
    // set only after entry returned true, so the exit runs only after a successful entry.
    if (kVstModuleEntryExport == nullptr) {
        return;
    }
    const auto entry =
        libraryExport<vst3::ModuleEntryFunction>(module.library, kVstModuleEntryExport);
    if (entry == nullptr) {
        return;
    }
    module.moduleExit =
        libraryExport<vst3::ExitModuleFunction>(module.library, kVstModuleExitExport);
    if (!entry(module.library)) {
        throw std::runtime_error("VST3 module entry failed.");
    }
    module.moduleEntryRan = true;
}

void initializeModule(LoadedModule& module) {
    enterModule(module);
    // ExitDll is looked up before InitDll. A module without InitDll still counts as initialized,
    // so any ExitDll it exports runs on release.
    module.exitDll = libraryExport<vst3::ExitModuleFunction>(module.library, "ExitDll");
    const auto initDll = libraryExport<vst3::InitModuleFunction>(module.library, "InitDll");
    if (initDll != nullptr && !initDll()) {
        throw std::runtime_error("VST3 module initialization failed.");
    }
    module.initDllRan = true;

    const auto getFactory =
        libraryExport<vst3::GetFactoryFunction>(module.library, "GetPluginFactory");
    module.factory = getFactory != nullptr ? getFactory() : nullptr;
    if (module.factory == nullptr) {
        throw std::runtime_error("VST3 factory is missing.");
    }
    checkFactory(module);
}

} // namespace

LoadedModule::~LoadedModule() {
    releaseVstLibrary(*this);
}

// A missing path gets past the first check, because not_found is not treated as an error there,
// and then fails as a missing module file. A directory is taken as a bundle. The result is weakly
// canonical, so two spellings of one file give one cache key.
std::filesystem::path resolveVstModulePath(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error && status.type() != std::filesystem::file_type::not_found) {
        throwFileSystemFailure(kUnreadablePath, error);
    }
    const std::filesystem::path module =
        std::filesystem::is_directory(status) ? vstBundleModuleFile(path) : path;
    if (!std::filesystem::is_regular_file(std::filesystem::status(module, error))) {
        throw std::runtime_error("VST3 module file does not exist.");
    }
    std::filesystem::path canonical = std::filesystem::weakly_canonical(module, error);
    if (error) {
        throwFileSystemFailure(kUnreadablePath, error);
    }
    return canonical;
}

void loadVstLibrary(LoadedModule& module, const std::filesystem::path& path) {
    const std::filesystem::path file = std::filesystem::absolute(resolveVstModulePath(path));
    std::uint32_t systemError = 0;
    module.library = loadSharedLibrary(file, systemError);
    if (module.library == nullptr) {
        throw std::runtime_error("Cannot load VST3 module (Windows error " +
                                 std::to_string(systemError) + ").");
    }
    // If initializeModule throws, releaseVstLibrary undoes whatever its flags and pointers record.
    runUndoingOnFailure([&module] { initializeModule(module); },
                        [&module] { releaseVstLibrary(module); },
                        "VST3 module failed while loading.");
}

// The factory is released first, then ExitDll, then the module exit, and the library is freed
// last. Each step clears its pointer or flag, so a second call finds nothing left to do.
void releaseVstLibrary(LoadedModule& module) noexcept {
    if (vst3::IPluginFactory* factory = std::exchange(module.factory, nullptr)) {
        callIgnoringFailure([factory] { factory->release(); });
    }
    if (module.initDllRan && module.exitDll != nullptr) {
        callIgnoringFailure([exitDll = module.exitDll] { exitDll(); });
    }
    module.initDllRan = false;
    module.exitDll = nullptr;
    if (module.moduleEntryRan && module.moduleExit != nullptr) {
        callIgnoringFailure([moduleExit = module.moduleExit] { moduleExit(); });
    }
    module.moduleEntryRan = false;
    module.moduleExit = nullptr;
    if (SharedLibraryHandle library = std::exchange(module.library, nullptr)) {
        freeSharedLibrary(library);
    }
}

std::shared_ptr<LoadedModule> acquireVstLibrary(const std::u16string& path) {
    const std::u16string key = resolveVstModulePath(std::filesystem::path(path)).u16string();

    LibraryCache& cache = libraryCache();
    // The lock is held for the whole load, including the wait for an unload, so all loads and
    // lookups run one at a time.
    const std::lock_guard lock(cache.mutex);
    // An entry stays while its module is being unloaded, so that the next load waits for that.
    std::erase_if(cache.modules, [](const auto& entry) {
        return entry.second.module.expired() && entry.second.unloads->none();
    });
    CachedModule& cached = cache.modules[key];
    if (std::shared_ptr<LoadedModule> module = cached.module.lock()) {
        return module;
    }
    // A module's entry and set-up must never run while its exit is under way.
    cached.unloads->waitUntilNone();
    auto loaded = std::make_unique<LoadedModule>();
    loadVstLibrary(*loaded, key);
    // Made through the entry's unloads, which the pruning and the wait above consult.
    std::shared_ptr<LoadedModule> module = LibraryUnloads::share(std::move(loaded), cached.unloads);
    // The cache keeps only a weak reference, so the module unloads when its last owner lets go.
    cached.module = module;
    return module;
}

} // namespace velkaphon::rack
