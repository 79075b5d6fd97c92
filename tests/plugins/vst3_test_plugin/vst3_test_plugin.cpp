// The module's exports and its class factory. Build variants of this one source give the
// load-time failures the host must survive.

#include "abi/vst3/factory.hpp"
#include "abi/vst3/text.hpp"
#include "tests/plugins/vst3_test_plugin/plugin_log.hpp"
#include "tests/plugins/vst3_test_plugin/test_plugin_object.hpp"
#include "tests/plugins/vst3_test_plugin/test_view.hpp"
#include "tests/plugins/vst3_test_plugin/vst3_test_plugin_probe.hpp"

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef _WIN32
// C linkage keeps the names unmangled, so a host finds them by their plain names. Windows needs
// dllexport; elsewhere default visibility keeps them exported even when the build hides other
// symbols.
#define VELKAPHON_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define VELKAPHON_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef VELKAPHON_TEST_VST3_VARIANT
// Without a variant from the build, the module is the Normal one.
#define VELKAPHON_TEST_VST3_VARIANT 0
#endif

// The Linux-only variants find their own exports.
#if VELKAPHON_TEST_VST3_VARIANT == 8 || VELKAPHON_TEST_VST3_VARIANT == 9
#include <dlfcn.h>
#endif

namespace velkaphon::rack::testing {

using namespace vst3;

// Asked with the step a creation would be. True makes createInstance answer kResultFalse before
// anything is allocated.
bool failsAt(Vst3TestStep step);

namespace {

// The numbers are those the build passes as VELKAPHON_TEST_VST3_VARIANT. The preprocessor tests
// below compare against the same numbers: 1, 5, 6, 8 and 9.
enum class Variant {
    Normal = 0,
    InitFails = 1,
    NoClasses = 2,
    TooManyClasses = 3,
    ControllersOnly = 4,
    NoInitDll = 5,
    NoFactory = 6,
    ThrowingClassInfo = 7,
    // Linux modules: set up in "ModuleEntry" (without "InitDll" or "ExitDll"), or refuse there.
    ModuleEntry = 8,
    ModuleEntryRefuses = 9,
};

constexpr Variant kVariant = static_cast<Variant>(VELKAPHON_TEST_VST3_VARIANT);
// Only these two variants report no classes until ModuleEntry has succeeded.
constexpr bool kSetUpInModuleEntry =
    kVariant == Variant::ModuleEntry || kVariant == Variant::ModuleEntryRefuses;

// Set by "ModuleEntry": such a module has no classes before it, as one that builds its tables
// there.
std::atomic<bool> moduleEntered{false};

// Exits under way. A host must never enter the module during one: that is logged.
std::atomic<int> exitsUnderWay{0};

// Index 0 is the controller class, index 1 a class whose information is refused, and the audio
// classes follow.
constexpr int32 kFirstAudioIndex = 2;

// Atomic because the probe's functions read these from test threads while host threads store them.
// Only raw pointers are held, with no reference counted.
std::atomic<IComponentHandler*> lastHandler{nullptr};
std::atomic<TestView*> lastView{nullptr};
std::atomic<TestPluginObject*> lastController{nullptr};
std::atomic<TestPluginObject*> lastLoaded{nullptr};

// A default entry has exists false, which classAt returns for any index out of range.
struct ClassEntry {
    bool exists = false;
    bool refused = false;
    bool controller = false;
    uint32 audioClass = 0;
};

// In the Normal variant this is 2 + 15 = 17 classes. TooManyClasses reports 4097 so that a host
// must cope with an outsized count.
int32 classCount() {
    if (kSetUpInModuleEntry && !moduleEntered.load()) {
        return 0;
    }
    switch (kVariant) {
    case Variant::NoClasses:
        return 0;
    case Variant::TooManyClasses:
        return 4097;
    case Variant::ControllersOnly:
        return 1;
    default:
        return kFirstAudioIndex + static_cast<int32>(kVst3TestClassCount);
    }
}

// Past index 1, the modulo lets indexes beyond the real classes repeat them. With 4097 classes,
// index 4096 gives (4096 - 2) % 15 = 14, the Programs class. In ControllersOnly the single index 0
// is a controller.
ClassEntry classAt(int32 index) {
    ClassEntry entry;
    if (index < 0 || index >= classCount()) {
        return entry;
    }
    entry.exists = true;
    if (index == 0 || kVariant == Variant::ControllersOnly) {
        entry.controller = true;
    } else if (index == 1) {
        entry.refused = true;
    } else {
        entry.audioClass = static_cast<uint32>((index - kFirstAudioIndex) %
                                               static_cast<int32>(kVst3TestClassCount));
    }
    return entry;
}

// The controller id ends in 0xC0, outside the audio indexes 0 to 14, so it never equals an audio
// class id.
Uid classIdOf(const ClassEntry& entry) {
    return vst3TestClassId(entry.controller ? kVst3TestControllerIndex : entry.audioClass);
}

const char* classNameOf(const ClassEntry& entry) {
    return entry.controller ? "Test Controller" : testBehaviour(entry.audioClass)->name;
}

const char* categoryOf(const ClassEntry& entry) {
    return entry.controller ? kVstComponentControllerClass : kVstAudioEffectClass;
}

// A single global instance serves every host request, so its count only drives logging and nothing
// is freed at zero.
class TestFactory final : public IPluginFactory3 {
public:
    // One pointer serves all four ids because IPluginFactory3 extends the others in a single
    // chain. A successful query adds a reference, as FUnknown requires.
    tresult VELKAPHON_VST3_CALL queryInterface(const TUID iid, void** object) override {
        if (object == nullptr) {
            return kInvalidArgument;
        }
        if (sameUid(iid, FUnknown::iid) || sameUid(iid, IPluginFactory::iid) ||
            sameUid(iid, IPluginFactory2::iid) || sameUid(iid, IPluginFactory3::iid)) {
            addRef();
            *object = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }

    uint32 VELKAPHON_VST3_CALL addRef() override { return references_.fetch_add(1) + 1; }

    // The count starts at 0 and GetPluginFactory adds the host's reference, so the host's final
    // release logs "factory released".
    uint32 VELKAPHON_VST3_CALL release() override {
        const uint32 left = references_.fetch_sub(1) - 1;
        if (left == 0) {
            writePluginLog("factory released");
        }
        return left;
    }

    tresult VELKAPHON_VST3_CALL getFactoryInfo(PFactoryInfo* info) override {
        if (info == nullptr) {
            return kInvalidArgument;
        }
        copyText(info->vendor, "VELKAPHON Tests");
        copyText(info->url, "https://velkaphon.example/tests");
        copyText(info->email, "tests@velkaphon.example");
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    int32 VELKAPHON_VST3_CALL countClasses() override { return classCount(); }

    // The throwing variant throws before any checks, so the host sees an exception for every
    // index. A null info pointer or a missing index gives kInvalidArgument. Index 1 gives
    // kResultFalse and leaves info untouched.
    tresult VELKAPHON_VST3_CALL getClassInfo(int32 index, PClassInfo* info) override {
        if (kVariant == Variant::ThrowingClassInfo) {
            throw std::runtime_error("The test factory failed on purpose.");
        }
        const ClassEntry entry = classAt(index);
        if (info == nullptr || !entry.exists) {
            return kInvalidArgument;
        }
        if (entry.refused) {
            return kResultFalse;
        }
        const Uid cid = classIdOf(entry);
        std::copy(cid.begin(), cid.end(), info->cid);
        info->cardinality = PClassInfo::kManyInstances;
        copyText(info->category, categoryOf(entry));
        copyText(info->name, classNameOf(entry));
        return kResultOk;
    }

    // Because it builds on getClassInfo, refusals and exceptions pass straight through, and
    // nothing is written to info on failure. The null check is made here, since getClassInfo is
    // given the local copy.
    tresult VELKAPHON_VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) override {
        PClassInfo basic{};
        const tresult result = info == nullptr ? kInvalidArgument : getClassInfo(index, &basic);
        if (result != kResultOk) {
            return result;
        }
        std::copy(std::begin(basic.cid), std::end(basic.cid), info->cid);
        info->cardinality = basic.cardinality;
        std::copy(std::begin(basic.category), std::end(basic.category), info->category);
        std::copy(std::begin(basic.name), std::end(basic.name), info->name);
        info->classFlags = 0;
        copyText(info->subCategories, "Fx");
        copyText(info->vendor, "VELKAPHON Tests");
        copyText(info->version, "1.0.0");
        copyText(info->sdkVersion, "VST 3.8.1");
        return kResultOk;
    }

    // Category and subCategories stay narrow bytes, as PClassInfoW stores them. Only the name and
    // the version texts are widened, and each buffer's size bounds the read.
    tresult VELKAPHON_VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        PClassInfo2 narrow{};
        const tresult result = info == nullptr ? kInvalidArgument : getClassInfo2(index, &narrow);
        if (result != kResultOk) {
            return result;
        }
        std::copy(std::begin(narrow.cid), std::end(narrow.cid), info->cid);
        info->cardinality = narrow.cardinality;
        std::copy(std::begin(narrow.category), std::end(narrow.category), info->category);
        copyText(info->name, textOf(narrow.name, sizeof(narrow.name)));
        info->classFlags = 0;
        std::copy(std::begin(narrow.subCategories), std::end(narrow.subCategories),
                  info->subCategories);
        copyText(info->vendor, textOf(narrow.vendor, sizeof(narrow.vendor)));
        copyText(info->version, textOf(narrow.version, sizeof(narrow.version)));
        copyText(info->sdkVersion, textOf(narrow.sdkVersion, sizeof(narrow.sdkVersion)));
        return kResultOk;
    }

    // The host context is accepted and never kept.
    tresult VELKAPHON_VST3_CALL setHostContext(FUnknown*) override { return kResultOk; }

    // The out pointer is cleared before anything else, so every failure leaves the caller holding
    // null. The controller class always gets the SeparateController behaviour. An audio id is
    // matched by looping over the class ids, and an id that matches none, or a failed nothrow
    // allocation, answers kResultFalse.
    tresult VELKAPHON_VST3_CALL createInstance(FIDString cid, FIDString iid,
                                               void** object) override {
        if (object == nullptr) {
            return kInvalidArgument;
        }
        *object = nullptr;
        if (cid == nullptr || iid == nullptr) {
            return kInvalidArgument;
        }
        TestPluginObject* created = nullptr;
        const auto separate = static_cast<uint32>(Vst3TestClass::SeparateController);
        const bool controller = sameUid(cid, vst3TestClassId(kVst3TestControllerIndex));
        if (failsAt(controller ? Vst3TestStep::CreateController : Vst3TestStep::CreateComponent)) {
            return kResultFalse;
        }
        if (controller) {
            created = new (std::nothrow)
                TestPluginObject(TestPluginObject::Role::Controller, *testBehaviour(separate));
        } else {
            for (uint32 i = 0; i < kVst3TestClassCount && created == nullptr; ++i) {
                if (sameUid(cid, vst3TestClassId(i))) {
                    created = new (std::nothrow)
                        TestPluginObject(TestPluginObject::Role::Component, *testBehaviour(i));
                }
            }
        }
        if (created == nullptr) {
            return kResultFalse;
        }
        // The new object's count goes from 1 to 2 when the query succeeds, and release brings it
        // back to 1, owned by the caller. If the interface is refused, release drops the only
        // reference.
        const tresult result = created->queryInterface(iid, object);
        created->release();
        return result;
    }

private:
    std::atomic<uint32> references_{0};
};

TestFactory factory;

// Runs when the module is unloaded, last of all.
struct UnloadLog {
    // Being declared after the factory, this object is destroyed before it.
    ~UnloadLog() { writePluginLog("unloaded"); }
} unloadLog;

// This and the helpers below answer kResultFalse, or do nothing, when no object has been
// remembered yet.
tresult performEditOnLastHandler(uint32 id, double value) {
    IComponentHandler* handler = lastHandler.load();
    return handler != nullptr ? handler->performEdit(id, value) : kResultFalse;
}

tresult resizeLastView(int32 width, int32 height) {
    TestView* view = lastView.load();
    return view != nullptr ? view->requestSize(width, height) : kResultFalse;
}

void setZoomOfLastController(double zoom) {
    if (TestPluginObject* controller = lastController.load()) {
        controller->setViewZoom(zoom);
    }
}

bool lastLoadedStateIs(const std::uint8_t* bytes, std::size_t size) {
    TestPluginObject* component = lastLoaded.load();
    return component != nullptr && component->stateIs(bytes, size);
}

tresult restartOnLastHandler(int32 flags) {
    IComponentHandler* handler = lastHandler.load();
    return handler != nullptr ? handler->restartComponent(flags) : kResultFalse;
}

} // namespace

// Its functions are set once: the plug-in's threads ask for the probe at any time.
Vst3TestProbe& testProbe() {
    // The probe is a function-local static, built once even when several threads ask first. The
    // lambda fills in its hooks during that same first call, so no caller ever sees them unset.
    static Vst3TestProbe probe{};
    static const bool hooked = [] {
        probe.performEdit = performEditOnLastHandler;
        probe.restartComponent = restartOnLastHandler;
        probe.resizeView = resizeLastView;
        probe.setViewZoom = setZoomOfLastController;
        probe.lastLoadedStateIs = lastLoadedStateIs;
        return true;
    }();
    // Only the lambda's side effect matters; the cast keeps the unused flag from drawing a
    // warning.
    static_cast<void>(hooked);
    return probe;
}

void rememberHandler(IComponentHandler* handler) {
    lastHandler.store(handler);
}

void rememberView(TestView* view) {
    lastView.store(view);
}

void rememberController(TestPluginObject* controller) {
    lastController.store(controller);
}

// Only while it is still the most recent one.
void forgetController(TestPluginObject* controller) {
    // The parameter is the expected value, so the slot is cleared only if it still holds this
    // controller. An older controller going away then leaves a newer one's registration in place.
    lastController.compare_exchange_strong(controller, nullptr);
}

// The module's entry ("InitDll" or "ModuleEntry") logs an overlap with an exit.
void noteEntry() {
    // Any exit still running when the module is entered leaves "entered during exit" in the log.
    if (exitsUnderWay.load() > 0) {
        writePluginLog("entered during exit");
    }
}

// The module's exit, counted while it runs, and the probe's hook inside it.
template <class Exit>
bool runExit(Exit exit) {
    // The count rises before the hook runs, so an entry the hook provokes is logged as an overlap.
    // std::exchange clears the hook, so it runs once.
    exitsUnderWay.fetch_add(1);
    if (void (*during)() = std::exchange(testProbe().duringExit, nullptr)) {
        during();
    }
    const bool result = exit();
    exitsUnderWay.fetch_sub(1);
    return result;
}

void rememberLoaded(TestPluginObject* object) {
    lastLoaded.store(object);
}

void forgetLoaded(TestPluginObject* object) {
    // Cleared only if this object is still the last to load a state, as with forgetController.
    lastLoaded.compare_exchange_strong(object, nullptr);
}

} // namespace velkaphon::rack::testing

using velkaphon::rack::testing::noteEntry;
using velkaphon::rack::testing::runExit;
using velkaphon::rack::testing::testProbe;
using velkaphon::rack::testing::writePluginLog;

#if VELKAPHON_TEST_VST3_VARIANT == 8 || VELKAPHON_TEST_VST3_VARIANT == 9
// Sets up only when given its own library handle.
VELKAPHON_TEST_EXPORT bool ModuleEntry(void* libraryHandle) {
    // The overlap is noted before any refusal, so it is logged even when entry fails.
    noteEntry();
    writePluginLog("ModuleEntry");
    // Variant 9 always refuses. Otherwise the handle must resolve "ModuleEntry" to this very
    // function, so a handle to any other library fails.
    if (VELKAPHON_TEST_VST3_VARIANT == 9 ||
        dlsym(libraryHandle, "ModuleEntry") != reinterpret_cast<void*>(&ModuleEntry)) {
        return false;
    }
    // From here on, classCount reports the classes.
    velkaphon::rack::testing::moduleEntered.store(true);
    return true;
}

VELKAPHON_TEST_EXPORT bool ModuleExit() {
    return runExit([] {
        writePluginLog("ModuleExit");
        return true;
    });
}
#else
#if VELKAPHON_TEST_VST3_VARIANT != 5
// Variant 5 leaves this export out altogether. The counter and the log line come before the
// result, so tests see the call even when variant 1 answers false.
VELKAPHON_TEST_EXPORT bool VELKAPHON_VST3_CALL InitDll() {
    noteEntry();
    testProbe().initDllCalls.fetch_add(1);
    writePluginLog("InitDll");
    return VELKAPHON_TEST_VST3_VARIANT != 1;
}
#endif

VELKAPHON_TEST_EXPORT bool VELKAPHON_VST3_CALL ExitDll() {
    return runExit([] {
        testProbe().exitDllCalls.fetch_add(1);
        writePluginLog("ExitDll");
        return true;
    });
}
#endif

// The log line is written even when variant 6 then returns null. Otherwise the reference added
// here is the host's to release.
VELKAPHON_TEST_EXPORT velkaphon::rack::vst3::IPluginFactory* VELKAPHON_VST3_CALL
GetPluginFactory() {
    writePluginLog("GetPluginFactory");
    if (VELKAPHON_TEST_VST3_VARIANT == 6) {
        return nullptr;
    }
    velkaphon::rack::testing::factory.addRef();
    return &velkaphon::rack::testing::factory;
}

// Exported under the name kVst3TestProbeExport, so tests find it by that name. The probe is a
// static, so the pointer holds only while the module stays loaded.
VELKAPHON_TEST_EXPORT velkaphon::rack::testing::Vst3TestProbe* velkaphonVst3TestProbe() {
    return &testProbe();
}
