/*
 * Creates a hosted VST3 instance inside its Host, activates it for a sample rate and block size,
 * and takes it apart again. createVstInstance makes the component, its processor and its
 * controller and connects them. activateVstProcessing then picks the sample size, reads the audio
 * buses into per-channel buffers, sets up processing, reads the parameter list and turns the
 * plug-in active and processing. Each step that succeeds sets a flag on the Host, and
 * shutdownVstInstance checks those flags so that it undoes only what was done, from the editor
 * first to the library reference last.
 */
#include "hosting/vst3_instance.hpp"

#include "abi/vst3/text.hpp"
#include "hosting/editor_window.hpp"
#include "hosting/plugin_failure.hpp"
#include "hosting/plugin_limits.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace velkaphon::rack {

using namespace vst3;
using VstHostImpl::Host;

namespace {

// Upper bound on event buses in each direction. A plug-in that reports more fails activation.
constexpr std::uint32_t kMaximumEventBusCount = 16;
// Largest block size that activateVstProcessing accepts. Each channel's storage holds one block of
// the prepared maximum, so this also bounds it.
constexpr std::uint32_t kMaximumBlock = 8192;

// Casts through the IHostApplication base, so that the FUnknown given to initialize comes from
// that one base among the Host's several interfaces.
FUnknown* contextOf(Host& host) {
    return static_cast<IHostApplication*>(&host);
}

// A failed createInstance and a null object both give an empty pointer, so each caller decides
// whether that is fatal.
template <class Interface>
InterfacePtr<Interface> createClass(IPluginFactory& factory, const Uid& classId) {
    void* object = nullptr;
    if (factory.createInstance(tuidOf(classId), tuidOf(Interface::iid), &object) != kResultOk ||
        object == nullptr) {
        return {};
    }
    return InterfacePtr<Interface>::adopt(static_cast<Interface*>(object));
}

// Both a requested class and a controller class id count as absent when every byte is zero.
bool isZero(const Uid& uid) {
    return std::all_of(uid.begin(), uid.end(), [](std::uint8_t byte) { return byte == 0; });
}

// A one-object plug-in answers IEditController from the component itself. In that case
// separateController stays false and no second initialize runs. Otherwise the class the component
// names is created and initialized. A component that names none leaves controller empty, and
// readParameters then sees no parameters.
void createController(Host& host) {
    host.controller = queryInterfacePtr<IEditController>(host.component.get());
    if (host.controller) {
        return;
    }
    TUID controllerClass{};
    if (host.component->getControllerClassId(controllerClass) != kResultOk ||
        isZero(uidFrom(controllerClass))) {
        return;
    }
    host.controller =
        createClass<IEditController>(*host.library->factory, uidFrom(controllerClass));
    if (!host.controller) {
        fail("VST3 controller creation failed.");
    }
    host.separateController = true;
    if (host.controller->initialize(contextOf(host)) != kResultOk) {
        fail("VST3 controller initialization failed.");
    }
    // Set only after initialize succeeded, so terminate later runs only on a controller that
    // accepted initialize.
    host.controllerInitialized = true;
}

// The handler is installed for either kind of controller. Connection points are joined only
// between two distinct objects, and a side without IConnectionPoint just stays unconnected. Each
// direction is flagged on its own success, so shutdown disconnects only the directions that were
// made.
void connectController(Host& host) {
    if (host.controller->setComponentHandler(static_cast<IComponentHandler*>(&host)) != kResultOk) {
        fail("VST3 controller rejected host handler.");
    }
    host.componentConnection = queryInterfacePtr<IConnectionPoint>(host.component.get());
    host.controllerConnection = queryInterfacePtr<IConnectionPoint>(host.controller.get());
    if (!host.separateController || !host.componentConnection || !host.controllerConnection) {
        return;
    }
    if (host.componentConnection->connect(host.controllerConnection.get()) != kResultOk) {
        fail("VST3 processor connection failed.");
    }
    host.componentConnected = true;
    if (host.controllerConnection->connect(host.componentConnection.get()) != kResultOk) {
        fail("VST3 controller connection failed.");
    }
    host.controllerConnected = true;
}

// The count is cast to unsigned before the check, so a negative answer such as -1 becomes
// 4294967295 and fails against the maximum.
std::uint32_t busCount(Host& host, MediaType type, BusDirection direction, std::uint32_t maximum,
                       const char* tooMany) {
    const auto count = static_cast<std::uint32_t>(host.component->getBusCount(type, direction));
    if (count > maximum) {
        fail(tooMany);
    }
    return count;
}

// Ports take their index as id, so the third bus gets "2". A refused getBusInfo, or a width
// outside 1..kMaxPluginBusChannels, fails the whole read; the bus is not skipped.
std::vector<PortSpec> readBuses(Host& host, BusDirection direction) {
    const std::uint32_t count =
        busCount(host, kAudio, direction, kMaxPluginBuses, "VST3 bus count exceeds 64.");
    std::vector<PortSpec> ports;
    for (std::uint32_t index = 0; index < count; ++index) {
        BusInfo info{};
        if (host.component->getBusInfo(kAudio, direction, static_cast<int32>(index), info) !=
                kResultOk ||
            info.channelCount < 1 || std::cmp_greater(info.channelCount, kMaxPluginBusChannels)) {
            fail("VST3 port has unsupported width (1..64).");
        }
        ports.push_back({std::to_string(index), utf8FromField(info.name, 128),
                         static_cast<std::uint32_t>(info.channelCount)});
    }
    return ports;
}

std::size_t totalChannels(const std::vector<PortSpec>& buses) {
    std::size_t total = 0;
    for (const PortSpec& bus : buses) {
        total += bus.channels;
    }
    return total;
}

// 32-bit is used unless the rack prefers 64-bit or the processor refuses 32-bit. Once 64-bit is
// chosen it must be accepted. With prefer64Bit set and 64-bit refused, this fails even if 32-bit
// would have worked.
void chooseSampleSize(Host& host) {
    host.use64Bit =
        host.prefer64Bit || host.processor->canProcessSampleSize(kSample32) != kResultOk;
    if (host.use64Bit && host.processor->canProcessSampleSize(kSample64) != kResultOk) {
        fail("Plugin does not support float32 or float64.");
    }
}

// Points each bus's buffers at its channels' storage, channels numbered on across buses, and
// activates the bus.
template <class Sample>
void pointBuses(Host& host, const std::vector<PortSpec>& buses, AudioBusBuffers* buffers,
                Sample** table, std::vector<Sample>& storage) {
    // Storage offsets count channels across buses, while table rows are spaced
    // kMaxPluginBusChannels apart. Example: buses of 2 and 1 channels with maxBlockSize 512. Bus
    // 0's channels point at storage offsets 0 and 512 from row 0 of the table, and bus 1's channel
    // points at 1024 from row kMaxPluginBusChannels.
    std::size_t channel = 0;
    for (std::size_t bus = 0; bus < buses.size(); ++bus) {
        buffers[bus].numChannels = static_cast<int32>(buses[bus].channels);
        Sample** row = table + bus * kMaxPluginBusChannels;
        for (std::uint32_t c = 0; c < buses[bus].channels; ++c, ++channel) {
            row[c] = storage.data() + channel * host.maxBlockSize;
        }
        // The size of Sample picks the pointer member. setUpBuffers runs the 64-bit pass after the
        // 32-bit one.
        if constexpr (sizeof(Sample) == 4) {
            buffers[bus].channelBuffers32 = row;
        } else {
            buffers[bus].channelBuffers64 = row;
        }
    }
}

void activateBuses(Host& host, BusDirection direction, std::size_t count, const char* refused) {
    for (std::size_t bus = 0; bus < count; ++bus) {
        if (host.component->activateBus(kAudio, direction, static_cast<int32>(bus), 1) !=
            kResultOk) {
            fail(refused);
        }
    }
}

// Unlike the audio buses, each event bus's activateBus result is ignored, so a refused event bus
// is not fatal. Only a count over kMaximumEventBusCount fails.
void activateEventBuses(Host& host) {
    for (BusDirection direction : {kInput, kOutput}) {
        const std::uint32_t count = busCount(host, kEvent, direction, kMaximumEventBusCount,
                                             "Event bus count exceeds host bounds.");
        for (std::uint32_t bus = 0; bus < count; ++bus) {
            host.component->activateBus(kEvent, direction, static_cast<int32>(bus), 1);
        }
    }
}

// Must run after chooseSampleSize and readVstBuses, since it reads use64Bit and the bus lists.
// Each channel gets maxBlockSize samples, laid end to end; for example, 2 input channels at 512
// give 1024 floats. The 32-bit storage is always allocated, and the 64-bit storage only with
// use64Bit, at the same size.
void setUpBuffers(Host& host) {
    const std::size_t block = host.maxBlockSize;
    host.inputStorage32.assign(totalChannels(host.inputBuses) * block, 0.0f);
    host.outputStorage32.assign(totalChannels(host.outputBuses) * block, 0.0f);
    host.inputStorage64.assign(host.use64Bit ? host.inputStorage32.size() : 0, 0.0);
    host.outputStorage64.assign(host.use64Bit ? host.outputStorage32.size() : 0, 0.0);

    pointBuses(host, host.inputBuses, host.inputBuffers.data(), host.inputChannels32.data(),
               host.inputStorage32);
    activateBuses(host, kInput, host.inputBuses.size(), "Cannot activate plugin input.");
    pointBuses(host, host.outputBuses, host.outputBuffers.data(), host.outputChannels32.data(),
               host.outputStorage32);
    activateBuses(host, kOutput, host.outputBuses.size(), "Cannot activate plugin output.");
    activateEventBuses(host);
    if (host.use64Bit) {
        pointBuses(host, host.inputBuses, host.inputBuffers.data(), host.inputChannels64.data(),
                   host.inputStorage64);
        pointBuses(host, host.outputBuses, host.outputBuffers.data(), host.outputChannels64.data(),
                   host.outputStorage64);
    }
}

// [control] A value that is not a number would reach the page and the saved patch as null: the
// default stands in for it, and 0 for a default that is not one either.
double firstValue(Host& host, const ParameterInfo& info) {
    const double value = host.controller->getParamNormalized(info.id);
    if (std::isfinite(value)) {
        return value;
    }
    return std::isfinite(info.defaultNormalizedValue) ? info.defaultNormalizedValue : 0.0;
}

// With no controller the count is zero, and the list, slots and values all end up empty. The
// read-only flag comes from kIsReadOnly, and queueParameterEdit uses it to refuse edits.
void readParameters(Host& host) {
    const int32 count = host.controller ? host.controller->getParameterCount() : 0;
    if (std::cmp_greater(count, kMaxPluginParameters)) {
        fail("Plugin parameter count exceeds 4096.");
    }
    host.parameters.clear();
    host.parameterFlags.clear();
    for (int32 index = 0; index < count; ++index) {
        ParameterInfo info{};
        if (host.controller->getParameterInfo(index, info) != kResultOk) {
            fail("Invalid parameter.");
        }
        host.parameters.push_back({info.id, utf8FromField(info.title, 128),
                                   utf8FromField(info.units, 128), firstValue(host, info),
                                   (info.flags & ParameterInfo::kIsReadOnly) != 0});
        host.parameterFlags.push_back(static_cast<std::uint32_t>(info.flags));
    }
    // Built fresh rather than resized, because a slot holds a std::atomic, which can be neither
    // moved nor copied.
    host.parameterSlots = std::vector<ParameterSlot>(host.parameters.size());
    host.parameterValues.reset(host.parameters.size());
    for (std::size_t i = 0; i < host.parameters.size(); ++i) {
        host.parameterValues.hold(i, host.parameters[i].value, host.parameterValues.clock());
    }
    // Runs last, because the index is built from the finished list.
    indexVstParameters(host);
}

} // namespace

// The library reference is taken first, so the module stays loaded as long as the component. When
// no class is requested, the library's defaultClass is used: the first audio-effect class
// checkFactory found. The processor interface is required; the controller is not.
void createVstInstance(Host& host, std::shared_ptr<LoadedModule> library) {
    host.library = std::move(library);
    const Uid classId =
        isZero(host.requestedClass) ? host.library->defaultClass : host.requestedClass;
    host.component = createClass<IComponent>(*host.library->factory, classId);
    if (!host.component) {
        fail("VST3 effect creation failed.");
    }
    if (host.component->initialize(contextOf(host)) != kResultOk) {
        fail("VST3 component initialization failed.");
    }
    host.componentInitialized = true;
    host.processor = queryInterfacePtr<IAudioProcessor>(host.component.get());
    if (!host.processor) {
        fail("VST3 audio processor is absent.");
    }
    createController(host);
    if (host.controller) {
        connectController(host);
    }
}

// The lists are cleared first. If readBuses fails, the lists stay empty instead of stale, and the
// counts keep their old values.
void readVstBuses(Host& host) {
    host.inputBuses.clear();
    host.outputBuses.clear();
    host.inputBuses = readBuses(host, kInput);
    host.outputBuses = readBuses(host, kOutput);
    host.inputBusCount = static_cast<std::int32_t>(host.inputBuses.size());
    host.outputBusCount = static_cast<std::int32_t>(host.outputBuses.size());
}

// Accepts rates from 8000 to 384000 and blocks from 1 to kMaximumBlock. Order matters here: the
// sample size before the buffers, the buses before the channel totals and the buffers,
// setupProcessing before the parameters and setActive. If a later step fails, the flags set so far
// tell shutdown what to undo.
void activateVstProcessing(Host& host, double sampleRate, std::uint32_t maxBlock) {
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0 ||
        maxBlock < 1 || maxBlock > kMaximumBlock) {
        fail("Invalid processing specification.");
    }
    host.sampleRate = sampleRate;
    host.maxBlockSize = maxBlock;
    chooseSampleSize(host);
    readVstBuses(host);
    if (totalChannels(host.inputBuses) > kMaxPluginSideChannels ||
        totalChannels(host.outputBuses) > kMaxPluginSideChannels) {
        fail("VST3 total channel count exceeds 512.");
    }
    setUpBuffers(host);

    // Uses the same sample size that the buffers were laid out for.
    ProcessSetup setup{kRealtime, host.use64Bit ? kSample64 : kSample32,
                       static_cast<int32>(maxBlock), sampleRate};
    if (host.processor->setupProcessing(setup) != kResultOk) {
        fail("VST3 processing setup failed.");
    }
    readParameters(host);
    if (host.component->setActive(1) != kResultOk) {
        fail("Plugin activation failed.");
    }
    host.active = true;
    // Plug-ins built on the SDK's effect base class answer kNotImplemented unless they override
    // setProcessing; that is not a refusal.
    const tresult processing = host.processor->setProcessing(1);
    if (processing != kResultOk && processing != kNotImplemented) {
        fail("Plugin processing failed.");
    }
    // Set even for kNotImplemented, so shutdown still calls setProcessing(0).
    host.processing = true;
    // Cleared before the latency is read, so that a change the plug-in reports after the read
    // stays asked for.
    host.restartFlags.exchange(0);
    // The parameters were just read by readParameters, so an earlier change notice has nothing
    // left to report.
    host.parameterValuesChanged.store(false);
    const std::uint32_t latency = host.processor->getLatencySamples();
    // The plug-in is already active and processing when this fails. Its flags let shutdown stop
    // it.
    if (latency > kMaxPluginLatency) {
        fail("Plugin latency exceeds 10-second bound.");
    }
    host.latency = latency;
}

void readVstParameterValues(Host& host) {
    for (std::size_t i = 0; i < host.parameterValues.size(); ++i) {
        // The clock is read before the controller is asked, so each held value carries the time
        // from before the question.
        const std::uint64_t asked = host.parameterValues.clock();
        // Where a controller of its own has yet to be given the newest value, it answers an older
        // one than the processor runs; one object with the processor runs what it answers.
        if (host.parameterValues.editPending(i) ||
            (host.separateController &&
             host.parameterSlots[i].pendingForController.load(std::memory_order_acquire))) {
            continue;
        }
        const double value = host.controller->getParamNormalized(host.parameters[i].id);
        // A value that is not finite is skipped and the last held value stays. Finite values are
        // clamped, so 1.2 is held as 1.0.
        if (std::isfinite(value)) {
            host.parameterValues.hold(i, std::clamp(value, 0.0, 1.0), asked);
        }
    }
}

// removed runs only on an attached view. Each plug-in call goes through callIgnoringFailure, so a
// throwing step does not stop the rest. The child window is destroyed only after the view
// reference is dropped.
void closeVstEditor(Host& host) noexcept {
    if (host.view) {
        if (host.attached) {
            callIgnoringFailure([&host] { host.view->removed(); });
        }
        host.attached = false;
        callIgnoringFailure([&host] { host.view->setFrame(nullptr); });
        callIgnoringFailure([&host] { host.view.reset(); });
    }
    if (host.childWindow != nullptr) {
        destroyEditorChildWindow(host.childWindow);
        host.childWindow = nullptr;
    }
}

// Each call into the plug-in goes through callIgnoringFailure, so a throwing call cannot stop the
// later steps. Processing stops before deactivation, and both connections are undone before either
// object is terminated.
void shutdownVstInstance(Host& host) noexcept {
    closeVstEditor(host);
    if (host.processing) {
        callIgnoringFailure([&host] { host.processor->setProcessing(0); });
        host.processing = false;
    }
    if (host.active) {
        callIgnoringFailure([&host] { host.component->setActive(0); });
        host.active = false;
    }
    if (host.componentConnected) {
        callIgnoringFailure(
            [&host] { host.componentConnection->disconnect(host.controllerConnection.get()); });
    }
    if (host.controllerConnected) {
        callIgnoringFailure(
            [&host] { host.controllerConnection->disconnect(host.componentConnection.get()); });
    }
    host.componentConnected = false;
    host.controllerConnected = false;
    callIgnoringFailure([&host] { host.componentConnection.reset(); });
    callIgnoringFailure([&host] { host.controllerConnection.reset(); });
    if (host.controller) {
        // The handler is cleared before terminate, so the controller is left without a pointer to
        // a Host that is about to go.
        callIgnoringFailure([&host] { host.controller->setComponentHandler(nullptr); });
        if (host.controllerInitialized) {
            callIgnoringFailure([&host] { host.controller->terminate(); });
        }
        host.controllerInitialized = false;
        callIgnoringFailure([&host] { host.controller.reset(); });
    }
    // The processor is the component queried for another interface. Its reference is dropped
    // before the component's terminate.
    callIgnoringFailure([&host] { host.processor.reset(); });
    if (host.component) {
        if (host.componentInitialized) {
            callIgnoringFailure([&host] { host.component->terminate(); });
        }
        host.componentInitialized = false;
        callIgnoringFailure([&host] { host.component.reset(); });
    }
    // Last, because the objects released above run code from this module. If this is the final
    // reference, LoadedModule's destructor unloads it.
    host.library.reset();
}

// The deleter of VstHostPtr: the instance is shut down while its Host still exists, and only then
// is the Host freed.
void VstHostDeleter::operator()(Host* host) const noexcept {
    shutdownVstInstance(*host);
    delete host;
}

} // namespace velkaphon::rack
