/*
 * Implements the VST3 test plug-in object, which serves as component, controller or both,
 * depending on its Role and TestBehaviour. Every call reads or writes the shared test probe: it
 * counts calls, snapshots the last process block and fails on purpose at whichever step the probe
 * names. It also appends lifecycle lines to the plug-in log. Parameter values live in one atomic
 * double per parameter, and both state paths go through readValues and componentState. Process
 * runs these steps in a fixed order: record the block, note the latency, apply parameter changes,
 * move the plug-in's own value, follow programs, render the gain, then echo events.
 */
#include "tests/plugins/vst3_test_plugin/test_plugin_object.hpp"

#include "abi/vst3/text.hpp"
#include "tests/plugins/vst3_test_plugin/plugin_log.hpp"
#include "tests/plugins/vst3_test_plugin/test_view.hpp"
#include "tests/plugins/vst3_test_plugin/vst3_test_plugin_probe.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace velkaphon::rack::testing {

// The constructor and destructor pair rememberController and forgetController for controller
// objects. readValues calls rememberLoaded only after a full successful load, but the destructor
// always calls forgetLoaded.
Vst3TestProbe& testProbe();
void rememberHandler(vst3::IComponentHandler* handler);
void rememberView(TestView* view);
void rememberController(TestPluginObject* controller);
void forgetController(TestPluginObject* controller);
void rememberLoaded(TestPluginObject* object);
void forgetLoaded(TestPluginObject* object);

using namespace vst3;

namespace {

// These magics open the component state blob and the controller's view-zoom blob. readValues and
// readViewZoom reject any stream whose first four bytes do not match.
constexpr char kStateMagic[4] = {'V', 'K', 'T', 'S'};
constexpr char kViewMagic[4] = {'V', 'K', 'T', 'V'};

// A Controller is always logged as "Test Controller"; every other role is logged under
// behaviour.name.
std::string roleName(TestPluginObject::Role role, const TestBehaviour& behaviour) {
    return role == TestPluginObject::Role::Controller ? "Test Controller" : behaviour.name;
}

// Any size other than kSample64 logs as "32", including values the plug-in cannot process.
std::string sizeName(int32 size) {
    return size == kSample64 ? "64" : "32";
}

// Replaces probe.lastBlock wholesale, so nothing carries over from an earlier block. From input
// bus 0 it keeps the silence flags and at most 2 channels by 4 frames. It keeps at most kKept
// parameter changes and kKept events.
void recordBlock(const ProcessData& data) {
    Vst3TestBlock& block = testProbe().lastBlock;
    block = Vst3TestBlock{};
    block.sampleSize = data.symbolicSampleSize;
    block.frames = data.numSamples;
    block.numInputs = data.numInputs;
    block.numOutputs = data.numOutputs;
    if (data.numInputs > 0) {
        const AudioBusBuffers& bus = data.inputs[0];
        block.inputSilence = bus.silenceFlags;
        for (int32 c = 0; c < bus.numChannels && c < 2; ++c) {
            for (int32 i = 0; i < data.numSamples && i < 4; ++i) {
                // The symbolic sample size picks the buffer member, and 32-bit samples are widened
                // into the stored values.
                block.inputSamples[c][i] = data.symbolicSampleSize == kSample64
                                               ? bus.channelBuffers64[c][i]
                                               : bus.channelBuffers32[c][i];
            }
        }
    }
    if (data.processContext != nullptr) {
        block.context = *data.processContext;
    }
    if (IParameterChanges* changes = data.inputParameterChanges) {
        // changeCount keeps the host's full count, even when only kKept entries are copied, so
        // tests can see that more arrived than were recorded.
        block.changeCount = changes->getParameterCount();
        for (int32 i = 0; i < block.changeCount && i < Vst3TestBlock::kKept; ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            block.changeIds[i] = queue->getParameterId();
            // Only each queue's first point is recorded.
            queue->getPoint(0, block.changeOffsets[i], block.changeValues[i]);
        }
    }
    if (IEventList* events = data.inputEvents) {
        block.eventCount = events->getEventCount();
        for (int32 i = 0; i < block.eventCount && i < Vst3TestBlock::kKept; ++i) {
            Event& event = block.events[i];
            events->getEvent(i, event);
            if (event.type == Event::kDataEvent) {
                // A 7-byte data event records byte 5; a data event of any other size records 0.
                block.sysExCodes[i] = event.data.size == 7 ? event.data.bytes[5] : 0;
                // The bytes are the host's, valid only during this call.
                event.data.bytes = nullptr;
            }
        }
    }
}

} // namespace

// True when the tests asked this step to fail; throws instead when they asked for that.
bool failsAt(Vst3TestStep step) {
    // Returns false unless failAt equals this exact step. Throwing is only possible for the step
    // that matches.
    Vst3TestProbe& probe = testProbe();
    if (probe.failAt.load() != step) {
        return false;
    }
    if (probe.throwOnFailure.load()) {
        throw std::runtime_error("The test plug-in failed on purpose.");
    }
    return true;
}

namespace {

// A short read counts as failure even when the stream reports kResultOk; for example, 3 of 4 bytes
// gives false.
bool readExactly(IBStream* stream, void* buffer, int32 size) {
    int32 read = 0;
    return stream->read(buffer, size, &read) == kResultOk && read == size;
}

bool writeExactly(IBStream* stream, const void* buffer, int32 size) {
    int32 written = 0;
    // IBStream::write takes a non-const pointer, hence the cast.
    return stream->write(const_cast<void*>(buffer), size, &written) == kResultOk && written == size;
}

} // namespace

// Every parameter starts at 0.5, which renderGain treats as unity gain. liveObjects goes up here
// and down in the destructor, so tests can detect leaked objects.
TestPluginObject::TestPluginObject(Role role, const TestBehaviour& behaviour)
    : role_(role), behaviour_(behaviour),
      values_(new std::atomic<double>[static_cast<std::size_t>(behaviour.parameterCount)]) {
    for (int32 i = 0; i < behaviour_.parameterCount; ++i) {
        values_[static_cast<std::size_t>(i)].store(0.5);
    }
    testProbe().liveObjects.fetch_add(1);
    if (role_ == Role::Controller) {
        rememberController(this);
    }
    writePluginLog("create " + roleName(role_, behaviour_));
}

TestPluginObject::~TestPluginObject() {
    if (role_ == Role::Controller) {
        forgetController(this);
    }
    forgetLoaded(this);
    writePluginLog("destroy " + roleName(role_, behaviour_));
    testProbe().liveObjects.fetch_sub(1);
}

tresult TestPluginObject::queryInterface(const TUID iid, void** object) {
    if (object == nullptr) {
        return kInvalidArgument;
    }
    *object = nullptr;
    // FUnknown and IPluginBase both resolve through the IEditController base, so they yield the
    // same pointer. Component and processor interfaces need isComponent(), the controller
    // interface needs isController(), and the connection point is offered unless singleComponent.
    // Every success adds a reference.
    if (sameUid(iid, FUnknown::iid)) {
        *object = static_cast<IEditController*>(this);
    } else if (sameUid(iid, IPluginBase::iid)) {
        *object = static_cast<IEditController*>(this);
    } else if (sameUid(iid, IComponent::iid) && isComponent()) {
        *object = static_cast<IComponent*>(this);
    } else if (sameUid(iid, IAudioProcessor::iid) && isComponent()) {
        *object = static_cast<IAudioProcessor*>(this);
    } else if (sameUid(iid, IEditController::iid) && isController()) {
        *object = static_cast<IEditController*>(this);
    } else if (sameUid(iid, IConnectionPoint::iid) && !behaviour_.singleComponent) {
        *object = static_cast<IConnectionPoint*>(this);
    } else {
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 TestPluginObject::addRef() {
    // Returns the count after the change. release computes `left` before deleting, so it never
    // touches members of a destroyed object.
    return references_.fetch_add(1) + 1;
}

uint32 TestPluginObject::release() {
    const uint32 left = references_.fetch_sub(1) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

tresult TestPluginObject::initialize(FUnknown* context) {
    // A null context is rejected before the failure check, so that case never reaches failAt.
    if (context == nullptr) {
        return kInvalidArgument;
    }
    // A Component checks InitializeComponent; every other role checks InitializeController.
    if (failsAt(role_ == Role::Component ? Vst3TestStep::InitializeComponent
                                         : Vst3TestStep::InitializeController)) {
        return kResultFalse;
    }
    writePluginLog("initialize " + roleName(role_, behaviour_));
    return kResultOk;
}

tresult TestPluginObject::terminate() {
    writePluginLog("terminate " + roleName(role_, behaviour_));
    return kResultOk;
}

tresult TestPluginObject::getControllerClassId(TUID classId) {
    if (classId == nullptr) {
        return kInvalidArgument;
    }
    // Without a separate controller there is no class id to give, and the buffer is left
    // untouched.
    if (!behaviour_.separateController) {
        return kResultFalse;
    }
    const Uid controller = vst3TestClassId(kVst3TestControllerIndex);
    std::memcpy(classId, controller.data(), controller.size());
    return kResultOk;
}

tresult TestPluginObject::setIoMode(IoMode) {
    return kResultOk;
}

int32 TestPluginObject::getBusCount(MediaType type, BusDirection direction) {
    if (type == kEvent) {
        // One event bus is reported in each direction when echoesEvents is set, and none
        // otherwise.
        return behaviour_.echoesEvents ? 1 : 0;
    }
    return direction == kInput ? behaviour_.audioInputs : behaviour_.audioOutputs;
}

tresult TestPluginObject::getBusInfo(MediaType type, BusDirection direction, int32 index,
                                     BusInfo& bus) {
    if (index < 0 || index >= getBusCount(type, direction)) {
        return kInvalidArgument;
    }
    bus.mediaType = type;
    bus.direction = direction;
    // Event buses report 16 channels. Names read like "Audio In 0" or "Events Out 1", and only
    // index 0 is kMain.
    bus.channelCount = type == kEvent ? 16 : behaviour_.channels;
    const std::string name = std::string(type == kEvent ? "Events " : "Audio ") +
                             (direction == kInput ? "In " : "Out ") + std::to_string(index);
    copyText(bus.name, name);
    bus.busType = index == 0 ? kMain : kAux;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult TestPluginObject::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
    return kNotImplemented;
}

tresult TestPluginObject::activateBus(MediaType type, BusDirection direction, int32 index, TBool) {
    // Only audio buses can be made to fail here. An event bus ignores ActivateBus and gets only
    // the range check.
    if (type == kAudio && failsAt(Vst3TestStep::ActivateBus)) {
        return kResultFalse;
    }
    return index >= 0 && index < getBusCount(type, direction) ? kResultOk : kInvalidArgument;
}

tresult TestPluginObject::setActive(TBool state) {
    // Only activation can fail; deactivation always logs and succeeds.
    if (state && failsAt(Vst3TestStep::SetActive)) {
        return kResultFalse;
    }
    writePluginLog(std::string(state ? "activate " : "deactivate ") + roleName(role_, behaviour_));
    return kResultOk;
}

tresult TestPluginObject::setState(IBStream* state) {
    if (state == nullptr) {
        return kInvalidArgument;
    }
    // A non-component object takes the view-zoom blob instead. The component logs before its
    // checks, so a rejected state still appears in the log.
    if (!isComponent()) {
        return failsAt(Vst3TestStep::SetControllerState) ? kResultFalse : readViewZoom(state);
    }
    writePluginLog("setState " + roleName(role_, behaviour_));
    if (behaviour_.rejectsState || failsAt(Vst3TestStep::SetState)) {
        return kResultFalse;
    }
    return readValues(state);
}

tresult TestPluginObject::getState(IBStream* state) {
    if (state == nullptr) {
        return kInvalidArgument;
    }
    if (!isComponent()) {
        // The controller blob is the 4-byte view magic followed by the 8-byte zoom double. failsAt
        // is checked first, so a planned failure writes nothing.
        const double zoom = viewZoom_.load();
        return !failsAt(Vst3TestStep::GetControllerState) && writeExactly(state, kViewMagic, 4) &&
                       writeExactly(state, &zoom, 8)
                   ? kResultOk
                   : kResultFalse;
    }
    // This is checked before GetState, so a plug-in without state never reaches that failure step.
    if (behaviour_.stateNotImplemented) {
        return kNotImplemented;
    }
    if (failsAt(Vst3TestStep::GetState)) {
        return kInternalError;
    }
    // The whole blob is written in one call, and a partial write yields kResultFalse.
    const std::vector<std::uint8_t> bytes = componentState();
    return writeExactly(state, bytes.data(), static_cast<int32>(bytes.size())) ? kResultOk
                                                                               : kResultFalse;
}

std::vector<std::uint8_t> TestPluginObject::componentState() const {
    std::vector<double> values;
    for (int32 i = 0; i < behaviour_.parameterCount; ++i) {
        values.push_back(values_[static_cast<std::size_t>(i)].load());
    }
    return vst3TestState(values, kept_);
}

// Compares byte for byte against the blob componentState would write now.
bool TestPluginObject::stateIs(const std::uint8_t* bytes, std::size_t size) const {
    const std::vector<std::uint8_t> state = componentState();
    return state.size() == size && std::equal(state.begin(), state.end(), bytes);
}

// An empty stream keeps the defaults; anything else must be a whole blob of this class.
tresult TestPluginObject::readValues(IBStream* state) {
    char magic[4] = {};
    int32 read = 0;
    // A stream that yields zero bytes keeps the current values. This holds even when the read call
    // itself fails, as long as it reports 0 bytes read. A partial magic of 1 to 3 bytes fails on
    // the read != 4 test below.
    if (state->read(magic, 4, &read) != kResultOk || read == 0) {
        return read == 0 ? kResultOk : kResultFalse;
    }
    int32 count = 0;
    // The stored count must equal parameterCount exactly; a blob written for 3 parameters is
    // refused by a plug-in with 4.
    if (read != 4 || std::memcmp(magic, kStateMagic, 4) != 0 || !readExactly(state, &count, 4) ||
        count != behaviour_.parameterCount) {
        return kResultFalse;
    }
    for (int32 i = 0; i < count; ++i) {
        double value = 0.0;
        if (!readExactly(state, &value, 8)) {
            return kResultFalse;
        }
        // Values are stored as they are read. If the blob ends mid-values, the earlier parameters
        // are already overwritten when kResultFalse returns.
        values_[static_cast<std::size_t>(i)].store(value);
    }
    // Every byte after the values replaces kept_ verbatim, read in 64 KiB chunks. componentState
    // writes these bytes back, so unknown trailing data survives a round trip.
    kept_.clear();
    std::uint8_t chunk[65536];
    while (state->read(chunk, sizeof chunk, &read) == kResultOk && read > 0) {
        kept_.insert(kept_.end(), chunk, chunk + read);
    }
    rememberLoaded(this);
    return kResultOk;
}

// Only the 12-byte prefix is read; any bytes after it are ignored.
tresult TestPluginObject::readViewZoom(IBStream* state) {
    char magic[4] = {};
    double zoom = 0.0;
    if (!readExactly(state, magic, 4) || std::memcmp(magic, kViewMagic, 4) != 0 ||
        !readExactly(state, &zoom, 8)) {
        return kResultFalse;
    }
    viewZoom_.store(zoom);
    writePluginLog("setState Test Controller " + std::to_string(zoom));
    return kResultOk;
}

// Every proposed arrangement is refused, so the host stays with what getBusArrangement reports.
tresult TestPluginObject::setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*,
                                             int32) {
    return kResultFalse;
}

tresult TestPluginObject::getBusArrangement(BusDirection direction, int32 index,
                                            SpeakerArrangement& arrangement) {
    if (index < 0 || index >= getBusCount(kAudio, direction)) {
        return kInvalidArgument;
    }
    // Any channel count other than 1 is reported as stereo.
    arrangement = behaviour_.channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    return kResultOk;
}

// Symbolic sizes other than 32 and 64 bits are always refused.
tresult TestPluginObject::canProcessSampleSize(int32 size) {
    if (size == kSample32) {
        return behaviour_.supports32 ? kResultOk : kResultFalse;
    }
    if (size == kSample64) {
        return behaviour_.supports64 ? kResultOk : kResultFalse;
    }
    return kResultFalse;
}

uint32 TestPluginObject::getLatencySamples() {
    // A nonzero override wins. Otherwise the latency parameter's normalized value times 960 is
    // rounded; for example, 0.5 gives 480 samples. Failing both, the fixed behaviour latency is
    // used.
    const uint32 latency = testProbe().latencyOverride.load();
    if (latency != 0) {
        return latency;
    }
    if (behaviour_.latencyParameter >= 0) {
        return static_cast<uint32>(
            std::lround(values_[static_cast<std::size_t>(behaviour_.latencyParameter)] * 960.0));
    }
    return behaviour_.latency;
}

tresult TestPluginObject::setupProcessing(ProcessSetup& setup) {
    // Logs before the failure check, producing a line such as "setupProcessing <name> 64 512". An
    // unsupported sample size then fails through canProcessSampleSize.
    writePluginLog("setupProcessing " + roleName(role_, behaviour_) + " " +
                   sizeName(setup.symbolicSampleSize) + " " +
                   std::to_string(setup.maxSamplesPerBlock));
    if (failsAt(Vst3TestStep::SetupProcessing)) {
        return kResultFalse;
    }
    return canProcessSampleSize(setup.symbolicSampleSize);
}

tresult TestPluginObject::setProcessing(TBool state) {
    if (state && failsAt(Vst3TestStep::SetProcessing)) {
        return kResultFalse;
    }
    writePluginLog(std::string(state ? "processing on " : "processing off ") +
                   roleName(role_, behaviour_));
    // When the probe asks for it, both on and off return kNotImplemented after logging.
    return testProbe().processingNotImplemented.load() ? kNotImplemented : kResultOk;
}

// Each queue applies only its last point. Unknown ids and empty queues are skipped. The result
// turns true when program parameter 2 is sent at all, even with an unchanged value.
bool TestPluginObject::applyParameterChanges(IParameterChanges* changes) {
    bool programSent = false;
    if (changes == nullptr) {
        return programSent;
    }
    for (int32 i = 0; i < changes->getParameterCount(); ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        const int32 index = queue != nullptr ? parameterIndex(queue->getParameterId()) : -1;
        const int32 points = queue != nullptr ? queue->getPointCount() : 0;
        int32 offset = 0;
        double value = 0.0;
        if (index >= 0 && points > 0 && queue->getPoint(points - 1, offset, value) == kResultOk) {
            values_[static_cast<std::size_t>(index)].store(value);
            programSent = programSent || (behaviour_.programs && index == 2);
        }
    }
    return programSent;
}

// The duringProcess hook always runs, even when no own value is reported.
void TestPluginObject::moveOwnValue(ProcessData& data) {
    Vst3TestProbe& probe = testProbe();
    if (probe.duringProcess != nullptr) {
        probe.duringProcess();
    }
    int32 index = 0;
    // The own value needs a non-negative probe value, at least one parameter and an output change
    // list. It is then stored into parameter 0 and reported at offset 0.
    if (probe.ownValue < 0.0 || behaviour_.parameterCount == 0 ||
        data.outputParameterChanges == nullptr) {
        return;
    }
    values_[0].store(probe.ownValue);
    if (IParamValueQueue* queue =
            data.outputParameterChanges->addParameterData(vst3TestParameterId(0), index)) {
        queue->addPoint(0, probe.ownValue, index);
    }
}

// Loads the program (every other value back to 0.5) whenever the program change is sent, the
// same value included, and tells the host what moved.
void TestPluginObject::followPrograms(ProcessData& data, bool programSent, uint32 latencyBefore) {
    // Parameter 2 keeps the program number, while every other value, the meter included, resets to
    // 0.5.
    if (programSent) {
        for (int32 i = 0; i < behaviour_.parameterCount; ++i) {
            if (i != 2) {
                values_[static_cast<std::size_t>(i)].store(0.5);
            }
        }
        handler_->restartComponent(kParamValuesChanged);
    }
    // latencyBefore was taken before this block's changes were applied. For example, moving a
    // 960-scaled latency parameter from 0.5 to 0.25 turns 480 into 240 and triggers
    // kLatencyChanged.
    if (getLatencySamples() != latencyBefore) {
        handler_->restartComponent(kLatencyChanged);
    }
    // The peak is the largest absolute sample of input bus 0, channel 0, across the whole block.
    double peak = 0.0;
    if (data.numInputs > 0 && data.inputs[0].numChannels > 0) {
        for (int32 i = 0; i < data.numSamples; ++i) {
            peak = std::max(peak, std::abs(data.symbolicSampleSize == kSample64
                                               ? data.inputs[0].channelBuffers64[0][i]
                                               : double{data.inputs[0].channelBuffers32[0][i]}));
        }
    }
    int32 index = 0;
    if (IParamValueQueue* meter =
            data.outputParameterChanges != nullptr
                ? data.outputParameterChanges->addParameterData(vst3TestParameterId(1), index)
                : nullptr) {
        // The meter parameter gets 1.0 at offset 0 and the clamped peak at the last frame, so a
        // silent block reports a fall from 1.0 to 0.
        meter->addPoint(0, 1.0, index);
        meter->addPoint(data.numSamples - 1, std::min(peak, 1.0), index);
    }
}

// Output bus 0 gets input bus 0 times twice parameter 0 (so 0.5 is unity); other outputs are
// silent.
template <class Sample>
void TestPluginObject::renderGain(ProcessData& data) {
    // Returns the 32- or 64-bit channel array to match Sample.
    const auto channelsOf = [](AudioBusBuffers& bus) {
        if constexpr (sizeof(Sample) == 4) {
            return bus.channelBuffers32;
        } else {
            return bus.channelBuffers64;
        }
    };
    // Gain is twice parameter 0: 0.5 gives 1.0 and 0.25 gives 0.5. Without parameters the gain is
    // unity.
    const double gain = behaviour_.parameterCount > 0 ? 2.0 * values_[0].load() : 1.0;
    for (int32 o = 0; o < data.numOutputs; ++o) {
        AudioBusBuffers& out = data.outputs[o];
        for (int32 c = 0; c < out.numChannels; ++c) {
            Sample* target = channelsOf(out)[c];
            // Output channels past input bus 0's channel count, and every channel of the other
            // output buses, are zeroed.
            const bool hasSource = o == 0 && data.numInputs > 0 && c < data.inputs[0].numChannels;
            const Sample* source = hasSource ? channelsOf(data.inputs[0])[c] : nullptr;
            for (int32 i = 0; i < data.numSamples; ++i) {
                target[i] = source != nullptr ? static_cast<Sample>(source[i] * gain) : Sample(0);
            }
        }
    }
}

tresult TestPluginObject::process(ProcessData& data) {
    // The counter is bumped before the failure checks, so failed and throwing calls are counted
    // too.
    testProbe().processCalls.fetch_add(1);
    if (failsAt(Vst3TestStep::Process)) {
        return kResultFalse;
    }
    if (behaviour_.throwsInProcess) {
        throw std::runtime_error("The test plug-in failed on purpose.");
    }
    // The block is recorded before any change is applied, so the snapshot holds exactly what the
    // host sent.
    recordBlock(data);
    const uint32 latencyBefore = getLatencySamples();
    const bool programSent = applyParameterChanges(data.inputParameterChanges);
    moveOwnValue(data);
    if (behaviour_.programs) {
        followPrograms(data, programSent, latencyBefore);
    }
    if (data.symbolicSampleSize == kSample64) {
        renderGain<double>(data);
    } else {
        renderGain<float>(data);
    }
    // Input events are copied in order, and the probe's extra event, when requested, follows them.
    // Nothing is echoed unless both lists exist.
    if (behaviour_.echoesEvents && data.inputEvents != nullptr && data.outputEvents != nullptr) {
        for (int32 i = 0; i < data.inputEvents->getEventCount(); ++i) {
            Event event{};
            if (data.inputEvents->getEvent(i, event) == kResultOk) {
                data.outputEvents->addEvent(event);
            }
        }
        if (testProbe().addOutputEvent) {
            data.outputEvents->addEvent(testProbe().outputEvent);
        }
    }
    return kResultOk;
}

uint32 TestPluginObject::getTailSamples() {
    return kNoTail;
}

// The controller takes the component blob through the same readValues, so it also calls
// rememberLoaded and keeps trailing bytes.
tresult TestPluginObject::setComponentState(IBStream* state) {
    if (state == nullptr) {
        return kInvalidArgument;
    }
    writePluginLog("setComponentState " + roleName(role_, behaviour_));
    return readValues(state);
}

int32 TestPluginObject::getParameterCount() {
    return behaviour_.parameterCount;
}

tresult TestPluginObject::getParameterInfo(int32 index, ParameterInfo& info) {
    if (index < 0 || index >= behaviour_.parameterCount) {
        return kInvalidArgument;
    }
    if (failsAt(Vst3TestStep::ParameterInfo)) {
        return kResultFalse;
    }
    info.id = vst3TestParameterId(static_cast<uint32>(index));
    // Parameter 0 is "Gain" with unit "x" and parameter 1 is "Meter"; the rest are numbered.
    copyText(info.title, index == 0   ? "Gain"
                         : index == 1 ? "Meter"
                                      : "Parameter " + std::to_string(index));
    copyText(info.shortTitle, "");
    copyText(info.units, index == 0 ? "x" : "");
    info.stepCount = 0;
    // The default is 0.5, matching the constructor's starting value, unless the probe asks for
    // NaN.
    info.defaultNormalizedValue =
        testProbe().defaultsNotANumber.load() ? std::numeric_limits<double>::quiet_NaN() : 0.5;
    info.unitId = kRootUnitId;
    // Flags come from parameterFlags, so the program and hidden rules depend on
    // behaviour.programs.
    info.flags = parameterFlags(index);
    return kResultOk;
}

tresult TestPluginObject::getParamStringByValue(ParamID id, ParamValue value, String128 string) {
    if (parameterIndex(id) < 0 || string == nullptr) {
        return kInvalidArgument;
    }
    // std::to_string prints six decimals, so 0.5 becomes "0.500000"; each char is widened to
    // char16_t.
    const std::string text = std::to_string(value);
    for (std::size_t i = 0; i <= text.size() && i < 128; ++i) {
        string[i] = i < text.size() ? static_cast<char16_t>(text[i]) : u'\0';
    }
    return kResultOk;
}

tresult TestPluginObject::getParamValueByString(ParamID, TChar*, ParamValue&) {
    return kNotImplemented;
}

// Plain and normalized values are the same for every parameter.
ParamValue TestPluginObject::normalizedParamToPlain(ParamID, ParamValue value) {
    return value;
}

ParamValue TestPluginObject::plainParamToNormalized(ParamID, ParamValue value) {
    return value;
}

ParamValue TestPluginObject::getParamNormalized(ParamID id) {
    // When set, this probe flag makes every id, known or not, read as NaN.
    if (testProbe().valuesNotANumber.load()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const int32 index = parameterIndex(id);
    // An unknown id reads 0.0 rather than failing.
    return index < 0 ? 0.0 : values_[static_cast<std::size_t>(index)].load();
}

tresult TestPluginObject::setParamNormalized(ParamID id, ParamValue value) {
    // The hook is one-shot: it is cleared before it runs, so it fires on the next call only, even
    // when that call's id is invalid.
    if (void (*during)() = std::exchange(testProbe().duringNextSetParameter, nullptr)) {
        during();
    }
    const int32 index = parameterIndex(id);
    if (index < 0) {
        return kInvalidArgument;
    }
    values_[static_cast<std::size_t>(index)].store(value);
    // With restartsOnEdit, an edit to parameter 0 asks for a latency restart, but only once a
    // handler is set.
    if (behaviour_.restartsOnEdit && index == 0 && handler_ != nullptr) {
        handler_->restartComponent(kLatencyChanged);
    }
    return kResultOk;
}

tresult TestPluginObject::setComponentHandler(IComponentHandler* handler) {
    // Logs before the failure check. Only setting a handler can fail; clearing one always
    // succeeds.
    writePluginLog(std::string(handler != nullptr ? "handler set " : "handler cleared ") +
                   roleName(role_, behaviour_));
    if (handler != nullptr && failsAt(Vst3TestStep::SetHandler)) {
        return kResultFalse;
    }
    handler_ = handler;
    rememberHandler(handler);
    return kResultOk;
}

IPlugView* TestPluginObject::createView(FIDString name) {
    // A view is created only when the behaviour has an editor and the requested name is "editor".
    if (!behaviour_.hasEditor || name == nullptr || std::strcmp(name, "editor") != 0) {
        return nullptr;
    }
    auto* view = new TestView();
    rememberView(view);
    return view;
}

tresult TestPluginObject::connect(IConnectionPoint* other) {
    if (other == nullptr) {
        return kInvalidArgument;
    }
    if (failsAt(isComponent() ? Vst3TestStep::ConnectComponent : Vst3TestStep::ConnectController)) {
        return kResultFalse;
    }
    // A new connect replaces any earlier peer without disconnecting it.
    peer_ = other;
    writePluginLog("connect " + roleName(role_, behaviour_));
    return kResultOk;
}

tresult TestPluginObject::disconnect(IConnectionPoint* other) {
    // Disconnect accepts only the current peer; any other pointer leaves peer_ as it is.
    if (other == nullptr || other != peer_) {
        return kInvalidArgument;
    }
    peer_ = nullptr;
    writePluginLog("disconnect " + roleName(role_, behaviour_));
    return kResultOk;
}

tresult TestPluginObject::notify(IMessage* message) {
    // Any non-null message is accepted and otherwise ignored.
    return message != nullptr ? kResultOk : kInvalidArgument;
}

int32 TestPluginObject::parameterFlags(int32 index) const {
    // Parameter 1 is read-only in every behaviour. With programs, 2 is the program list and 4 and
    // above are hidden; everything else, 3 included, is automatable.
    if (index == 1) {
        return ParameterInfo::kIsReadOnly;
    }
    if (behaviour_.programs && index == 2) {
        return ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
    }
    if (behaviour_.programs && index >= 4) {
        return ParameterInfo::kIsHidden;
    }
    return ParameterInfo::kCanAutomate;
}

int32 TestPluginObject::parameterIndex(ParamID id) const {
    // Ids are consecutive from vst3TestParameterId(0). The subtraction is done in int64, so an id
    // below the base gives a negative index instead of wrapping; for example, base+3 gives 3.
    const int64 index = static_cast<int64>(id) - vst3TestParameterId(0);
    return index >= 0 && index < behaviour_.parameterCount ? static_cast<int32>(index) : -1;
}

} // namespace velkaphon::rack::testing
