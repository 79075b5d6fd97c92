/*
 * Implements the rack as one VST3 object that is component, audio processor and edit controller at
 * once, with every interface answered from the same instance and one reference count. initialize
 * builds a fixed set of stereo audio buses, with only the first of each direction active, one note
 * input bus and a single Bypass parameter; terminate clears them again. The host's arrangement and
 * setup calls fix the channel counts and block size, and the app behind the processor is
 * reconfigured before any member changes, so a throw leaves the old setup in place. Saved state
 * goes through the rack state blob, and a refused restore keeps the host's text so that a later
 * save gives it back unchanged.
 */
#include "plugin/rack_processor.hpp"

#include "abi/vst3/text.hpp"
#include "engine/graph_limits.hpp"
#include "plugin/rack_view.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace velkaphon::rack {

namespace {

// Starts from a value-initialized BusInfo, so any field not set here is zero.
vst3::BusInfo busInfo(vst3::MediaType media, vst3::BusDirection direction, std::int32_t channels,
                      const std::string& name, vst3::BusType type, std::uint32_t flags) {
    vst3::BusInfo info{};
    info.mediaType = media;
    info.direction = direction;
    info.channelCount = channels;
    vst3::copyText(info.name, name);
    info.busType = type;
    info.flags = flags;
    return info;
}

template <class Call>
vst3::tresult guarded(Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return vst3::kResultFalse;
    }
}

// [control, host] Reads one blob and gives apply its state and its text, returning apply's
// result; kResultFalse for a blob that is refused.
template <class Apply>
vst3::tresult withBlob(vst3::IBStream* state, Apply apply) noexcept {
    // A null stream is refused before anything is read.
    if (state == nullptr) {
        return vst3::kResultFalse;
    }
    return guarded([&] {
        // The text is kept as well as the parsed state, so readState can store the exact bytes
        // when the restore is refused.
        std::optional<std::string> text = readRackPluginText(*state);
        const std::optional<RackPluginState> blob =
            text ? parseRackPluginState(*text) : std::nullopt;
        if (!blob) {
            return vst3::kResultFalse;
        }
        return apply(*blob, std::move(*text));
    });
}

} // namespace

RackProcessor::RackProcessor() : app_(true) {
    // Every bus starts stereo, so the totals are two channels per bus, matching the buses
    // initialize creates; the bypass alignment starts at min(2, 2) = 2.
    inputChannelCounts_.fill(2);
    outputChannelCounts_.fill(2);
    inputChannelTotal_ = 2 * kRackBusCount;
    outputChannelTotal_ = 2 * kRackBusCount;
    contextRequirements_ = vst3::IProcessContextRequirements::kNeedTempo |
                           vst3::IProcessContextRequirements::kNeedTransportState;
    // Latency changes in the app reach the host through reportLatencyChange; the destructor clears
    // this callback before stopping, so the stop cannot call back into a processor being
    // destroyed.
    app_.onLatencyChanged = [this] {
        reportLatencyChange();
    };
    app_.setAlignedInputChannels(bypassChannels(inputChannelCounts_, outputChannelCounts_));
}

RackProcessor::~RackProcessor() {
    app_.onLatencyChanged = nullptr;
    // Errors are swallowed here because a destructor must not throw.
    try {
        app_.closeHostedEditors();
        app_.stop();
    } catch (...) {
        // The rack goes either way.
    }
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::queryInterface(const vst3::TUID iid,
                                                                void** object) {
    if (object == nullptr) {
        return vst3::kInvalidArgument;
    }
    void* found = nullptr;
    // FUnknown, IComponent and IPluginBase all map to the IComponent base, so one identity answers
    // each of them.
    if (vst3::sameUid(iid, vst3::FUnknown::iid) || vst3::sameUid(iid, vst3::IComponent::iid) ||
        vst3::sameUid(iid, vst3::IPluginBase::iid)) {
        found = static_cast<vst3::IComponent*>(this);
    } else if (vst3::sameUid(iid, vst3::IAudioProcessor::iid)) {
        found = static_cast<vst3::IAudioProcessor*>(this);
    } else if (vst3::sameUid(iid, vst3::IEditController::iid)) {
        found = static_cast<vst3::IEditController*>(this);
    } else if (vst3::sameUid(iid, vst3::IConnectionPoint::iid)) {
        found = static_cast<vst3::IConnectionPoint*>(this);
    } else if (vst3::sameUid(iid, vst3::IProcessContextRequirements::iid)) {
        found = static_cast<vst3::IProcessContextRequirements*>(this);
    }
    *object = found;
    if (found == nullptr) {
        return vst3::kNoInterface;
    }
    addRef();
    return vst3::kResultOk;
}

vst3::uint32 VELKAPHON_VST3_CALL RackProcessor::addRef() {
    return ++references_;
}

vst3::uint32 VELKAPHON_VST3_CALL RackProcessor::release() {
    // The count returned is the one taken at the decrement, so no member is read after the object
    // deletes itself.
    const vst3::uint32 left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::initialize(vst3::FUnknown* context) {
    // A second initialize without terminate in between is refused.
    if (initialized_) {
        return vst3::kResultFalse;
    }
    return guarded([&] {
        if (context != nullptr) {
            // The host context is kept with an added reference of its own; terminate resets it.
            context->addRef();
            hostContext_ = vst3::InterfacePtr<vst3::FUnknown>::adopt(context);
        }
        for (std::uint32_t i = 0; i < kRackBusCount; ++i) {
            const bool main = i == 0;
            // Bus 0 is the main pair and is active by default; buses from 1 up are auxiliary,
            // named with their number, so i = 2 gives "Aux input 2" and "Aux output 2", and start
            // inactive.
            const std::string suffix = main ? "" : " " + std::to_string(i);
            const vst3::BusType type = main ? vst3::kMain : vst3::kAux;
            const std::uint32_t flags = main ? std::uint32_t{vst3::BusInfo::kDefaultActive} : 0u;
            audioInputs_.push_back(
                {busInfo(vst3::kAudio, vst3::kInput, 2, main ? "Main input" : "Aux input" + suffix,
                         type, flags),
                 vst3::SpeakerArr::kStereo});
            audioOutputs_.push_back(
                {busInfo(vst3::kAudio, vst3::kOutput, 2,
                         main ? "Main output" : "Aux output" + suffix, type, flags),
                 vst3::SpeakerArr::kStereo});
            inputBusActive_[i] = main;
            outputBusActive_[i] = main;
        }
        // One note input of 16 channels with an empty arrangement; the rack has no event output.
        eventInputs_.push_back({busInfo(vst3::kEvent, vst3::kInput, 16, "Notes", vst3::kMain,
                                        vst3::BusInfo::kDefaultActive),
                                vst3::SpeakerArr::kEmpty});
        bypassInfo_ = {};
        bypassInfo_.id = kBypassParameter;
        vst3::copyText(bypassInfo_.title, "Bypass");
        bypassInfo_.stepCount = 1;
        bypassInfo_.defaultNormalizedValue = 0.0;
        bypassInfo_.unitId = vst3::kRootUnitId;
        // kIsBypass lets the host use this parameter as its own bypass switch, and stepCount 1
        // makes it a two-state value.
        bypassInfo_.flags = vst3::ParameterInfo::kCanAutomate | vst3::ParameterInfo::kIsBypass;
        initialized_ = true;
        return vst3::kResultOk;
    });
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::terminate() {
    return guarded([&] {
        // Editors close before the app stops, and the buses are cleared so getBusCount returns 0
        // until the next initialize, which may then run again.
        app_.closeHostedEditors();
        app_.stop();
        audioInputs_.clear();
        audioOutputs_.clear();
        eventInputs_.clear();
        componentHandler_.reset();
        hostContext_.reset();
        initialized_ = false;
        return vst3::kResultOk;
    });
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::getControllerClassId(vst3::TUID /*classId*/) {
    return vst3::kNotImplemented;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::setIoMode(vst3::IoMode /*mode*/) {
    return vst3::kNotImplemented;
}

vst3::int32 VELKAPHON_VST3_CALL RackProcessor::getBusCount(vst3::MediaType type,
                                                           vst3::BusDirection direction) {
    // Audio counts are the vectors' sizes, so they are 0 before initialize and after terminate.
    if (type == vst3::kAudio) {
        return static_cast<vst3::int32>(direction == vst3::kInput ? audioInputs_.size()
                                                                  : audioOutputs_.size());
    }
    if (type == vst3::kEvent && direction == vst3::kInput) {
        return static_cast<vst3::int32>(eventInputs_.size());
    }
    return 0;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::getBusInfo(vst3::MediaType type,
                                                            vst3::BusDirection direction,
                                                            vst3::int32 index, vst3::BusInfo& bus) {
    // The index is checked against getBusCount, so any request for an event output, whose count is
    // 0, is refused.
    const vst3::int32 count = getBusCount(type, direction);
    if (index < 0 || index >= count) {
        return vst3::kInvalidArgument;
    }
    if (type == vst3::kEvent) {
        bus = eventInputs_[static_cast<std::size_t>(index)].info;
    } else {
        bus = (direction == vst3::kInput ? audioInputs_
                                         : audioOutputs_)[static_cast<std::size_t>(index)]
                  .info;
    }
    return vst3::kResultOk;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::getRoutingInfo(vst3::RoutingInfo& /*inInfo*/,
                                                                vst3::RoutingInfo& /*outInfo*/) {
    return vst3::kNotImplemented;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::activateBus(vst3::MediaType type,
                                                             vst3::BusDirection direction,
                                                             vst3::int32 index, vst3::TBool state) {
    const vst3::int32 count = getBusCount(type, direction);
    if (index < 0 || index >= count) {
        return vst3::kInvalidArgument;
    }
    // The rack takes the host's notes whether their bus is active or not.
    if (type == vst3::kAudio) {
        (direction == vst3::kInput ? inputBusActive_
                                   : outputBusActive_)[static_cast<std::size_t>(index)] =
            state != 0;
    }
    return vst3::kResultOk;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::setActive(vst3::TBool state) {
    if (state == 0) {
        processing_ = false;
        // No block comes while deactivated, whichever thread ended the last run.
        app_.finishHostRun();
        // Deactivation succeeds even when the stop fails part way.
        guarded([&] {
            app_.stop();
            return vst3::kResultOk;
        });
    }
    return vst3::kResultOk;
}

vst3::tresult VELKAPHON_VST3_CALL
RackProcessor::setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                  vst3::SpeakerArrangement* outputs, vst3::int32 numOuts) {
    // Refused while processing; the host must give at least the main bus in each direction and no
    // more buses than kRackBusCount.
    if (processing_ || numIns < 1 || numIns > static_cast<vst3::int32>(kRackBusCount) ||
        numOuts < 1 || numOuts > static_cast<vst3::int32>(kRackBusCount) || inputs == nullptr ||
        outputs == nullptr) {
        return vst3::kResultFalse;
    }
    // Buses the host leaves out are taken as stereo: with numIns 1, every input bus from 1 up
    // counts two channels.
    const auto arrangementAt = [](vst3::SpeakerArrangement* given, vst3::int32 count,
                                  std::uint32_t bus) {
        return bus < static_cast<std::uint32_t>(count) ? given[bus] : vst3::SpeakerArr::kStereo;
    };
    std::array<std::uint32_t, kRackBusCount> inputCounts{};
    std::array<std::uint32_t, kRackBusCount> outputCounts{};
    std::uint32_t inputTotal = 0;
    std::uint32_t outputTotal = 0;
    for (std::uint32_t bus = 0; bus < kRackBusCount; ++bus) {
        // A speaker arrangement is a bit mask with one bit per speaker, so popcount gives the
        // channel count: a stereo mask has two bits, giving 2.
        inputCounts[bus] =
            static_cast<std::uint32_t>(std::popcount(arrangementAt(inputs, numIns, bus)));
        outputCounts[bus] =
            static_cast<std::uint32_t>(std::popcount(arrangementAt(outputs, numOuts, bus)));
        inputTotal += inputCounts[bus];
        outputTotal += outputCounts[bus];
    }
    // Both main buses must carry channels, and the totals must fit the scratch buffers, which
    // setupProcessing sizes by kRackChannelLimit.
    if (inputCounts[0] == 0 || outputCounts[0] == 0 || inputTotal > kRackChannelLimit ||
        outputTotal > kRackChannelLimit) {
        return vst3::kResultFalse;
    }
    // The app is updated before any member, so a throw there leaves the processor's arrangement
    // and counts as they were.
    const vst3::tresult aligned = guarded([&] {
        app_.setAlignedInputChannels(bypassChannels(inputCounts, outputCounts));
        return vst3::kResultOk;
    });
    if (aligned != vst3::kResultOk) {
        return aligned;
    }
    for (std::uint32_t bus = 0; bus < kRackBusCount; ++bus) {
        // Before initialize the bus vectors are empty, so only the channel counts below are
        // stored.
        if (bus < audioInputs_.size()) {
            audioInputs_[bus].arrangement = arrangementAt(inputs, numIns, bus);
            audioInputs_[bus].info.channelCount = static_cast<vst3::int32>(inputCounts[bus]);
        }
        if (bus < audioOutputs_.size()) {
            audioOutputs_[bus].arrangement = arrangementAt(outputs, numOuts, bus);
            audioOutputs_[bus].info.channelCount = static_cast<vst3::int32>(outputCounts[bus]);
        }
    }
    inputChannelCounts_ = inputCounts;
    outputChannelCounts_ = outputCounts;
    inputChannelTotal_ = inputTotal;
    outputChannelTotal_ = outputTotal;
    return vst3::kResultOk;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::getBusArrangement(
    vst3::BusDirection direction, vst3::int32 index, vst3::SpeakerArrangement& arrangement) {
    const std::vector<Bus>& buses = direction == vst3::kInput ? audioInputs_ : audioOutputs_;
    if (index < 0 || static_cast<std::size_t>(index) >= buses.size()) {
        return vst3::kInvalidArgument;
    }
    arrangement = buses[static_cast<std::size_t>(index)].arrangement;
    return vst3::kResultOk;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::canProcessSampleSize(vst3::int32 size) {
    return size == vst3::kSample32 || size == vst3::kSample64 ? vst3::kResultTrue
                                                              : vst3::kResultFalse;
}

vst3::uint32 VELKAPHON_VST3_CALL RackProcessor::getLatencySamples() {
    // The host reads the app's current latency; reportLatencyChange tells it when to ask again.
    return app_.latency();
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::setupProcessing(vst3::ProcessSetup& setup) {
    // Non-finite rates, rates outside 8000 to 384000 Hz, empty blocks, unknown sample sizes and
    // any change while processing are all refused.
    const bool rateValid = std::isfinite(setup.sampleRate) && setup.sampleRate >= 8000.0 &&
                           setup.sampleRate <= 384000.0;
    if (processing_ || !rateValid || setup.maxSamplesPerBlock < 1 ||
        (setup.symbolicSampleSize != vst3::kSample32 &&
         setup.symbolicSampleSize != vst3::kSample64)) {
        return vst3::kInvalidArgument;
    }
    return guarded([&] {
        // Larger host blocks are rendered in slices of the rack's largest block.
        const auto frames = static_cast<std::uint32_t>(setup.maxSamplesPerBlock);
        // A host block no larger than kMaxBlockFrames is one slice: maxSamplesPerBlock 64 gives a
        // slice of 64 whenever kMaxBlockFrames is at least 64.
        const std::uint32_t slice = std::min(frames, kMaxBlockFrames);
        // The buffers come first, so that sliceFrames never exceeds them.
        std::vector<float> inputs(static_cast<std::size_t>(slice) * kRackChannelLimit, 0.0f);
        std::vector<float> outputs(static_cast<std::size_t>(slice) * kRackChannelLimit, 0.0f);
        // configure runs after the buffers are allocated and before any member changes, so a throw
        // from either leaves the old buffers and sizes in place.
        app_.configure({setup.sampleRate, slice});
        inputScratch_ = std::move(inputs);
        outputScratch_ = std::move(outputs);
        blockFrames_ = frames;
        sliceFrames_ = slice;
        // Position and transport tracking start again from zero with each accepted setup.
        samplePosition_ = 0;
        lastProjectTime_ = 0;
        lastBlockFrames_ = 0;
        wasPlaying_ = false;
        return vst3::kResultOk;
    });
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::setProcessing(vst3::TBool state) {
    // A zero blockFrames_ means setupProcessing has not succeeded, so processing cannot start.
    if (state != 0 && blockFrames_ == 0) {
        return vst3::kResultFalse;
    }
    processing_ = state != 0;
    if (state == 0) {
        // This may be the host's audio thread: the full stop waits for the control side.
        app_.requestStop();
    }
    return vst3::kResultOk;
}

vst3::uint32 VELKAPHON_VST3_CALL RackProcessor::getTailSamples() {
    // Reported as infinite, so the host keeps calling process after the input goes silent.
    return vst3::kInfiniteTail;
}

// The controller holds only the Bypass value: the patch is the component's, and hosts hand the
// controller bytes of their own (a getState while audio runs) that must not rebuild it.
vst3::tresult VELKAPHON_VST3_CALL RackProcessor::setComponentState(vst3::IBStream* state) {
    // The project part is ignored, but a blob that does not read or parse is still refused.
    return withBlob(state, [&](const RackPluginState& blob, std::string&&) {
        takeBypass(blob.bypass);
        return vst3::kResultOk;
    });
}

vst3::tresult RackProcessor::readState(vst3::IBStream* state) {
    return withBlob(state, [&](const RackPluginState& blob, std::string&& text) {
        // As the page's restore while audio runs: the new graph is handed over, and a recording
        // in progress refuses.
        try {
            app_.restoreProject(blob.project);
        } catch (const std::exception& refusal) {
            // The host's rack is given back as it came until the user changes the running patch,
            // so that the host's next save does not write that patch over it.
            refusedState_ = std::move(text);
            // writeState compares this count with the app's current one, so any patch change after
            // the refusal drops the kept text.
            refusedAtChange_ = app_.patchChanges();
            app_.showError(refusal.what());
            return vst3::kResultFalse;
        }
        // Bypass and latency are taken only after the project restored, so a refused blob changes
        // neither of them.
        takeBypass(blob.bypass);
        reportLatencyChange();
        return vst3::kResultOk;
    });
}

void RackProcessor::takeBypass(bool bypassed) {
    // Keeps the switch and the normalized value that getParamNormalized reports in step.
    bypass_ = bypassed;
    bypassNormalized_ = bypassed ? 1.0 : 0.0;
}

vst3::tresult RackProcessor::writeState(vst3::IBStream* state) {
    if (state == nullptr) {
        return vst3::kInvalidArgument;
    }
    // The host tells the user nothing, so the page says why the rack was not saved.
    try {
        // Once the patch changed after the refusal, the running patch is saved instead of the kept
        // text.
        if (refusedState_ && app_.patchChanges() != refusedAtChange_) {
            refusedState_.reset();
        }
        if (refusedState_) {
            // The refused blob goes back byte for byte, with the bypass it was saved with rather
            // than the current one.
            writeRackPluginText(*state, *refusedState_);
        } else {
            writeRackPluginState(*state, {app_.projectDocument(), bypass_});
        }
        return vst3::kResultOk;
    } catch (const std::exception& error) {
        app_.showError(error.what());
    } catch (...) {
        // Not ours to describe; the host hears of it by the result.
    }
    return vst3::kResultFalse;
}

vst3::int32 VELKAPHON_VST3_CALL RackProcessor::getParameterCount() {
    // The single Bypass parameter exists only between initialize and terminate.
    return initialized_ ? 1 : 0;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::getParameterInfo(vst3::int32 index,
                                                                  vst3::ParameterInfo& info) {
    if (index != 0 || !initialized_) {
        return vst3::kResultFalse;
    }
    info = bypassInfo_;
    return vst3::kResultOk;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::getParamStringByValue(
    vst3::ParamID id, vst3::ParamValue valueNormalized, vst3::String128 string) {
    if (id != kBypassParameter || string == nullptr) {
        return vst3::kResultFalse;
    }
    // Values above 0.5 read On, so 0.7 shows On and 0.3 shows Off.
    vst3::copyText(string, 128, valueNormalized > 0.5 ? "On" : "Off");
    return vst3::kResultOk;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::getParamValueByString(
    vst3::ParamID id, vst3::TChar* string, vst3::ParamValue& valueNormalized) {
    if (id != kBypassParameter || string == nullptr) {
        return vst3::kResultFalse;
    }
    const std::u16string_view text(string);
    // Only the exact words On and Off are accepted, with case and spacing as written.
    if (text == u"On" || text == u"Off") {
        valueNormalized = text == u"On" ? 1.0 : 0.0;
        return vst3::kResultOk;
    }
    return vst3::kResultFalse;
}

vst3::ParamValue VELKAPHON_VST3_CALL
RackProcessor::normalizedParamToPlain(vst3::ParamID /*id*/, vst3::ParamValue valueNormalized) {
    // Normalized values map to plain 0 or 1: 0.4 gives floor(0.8) = 0, 0.6 gives floor(1.2) = 1,
    // and 1.0 gives floor(2.0) = 2, clamped to 1.
    return std::min(1.0, std::floor(valueNormalized * 2.0));
}

vst3::ParamValue VELKAPHON_VST3_CALL RackProcessor::plainParamToNormalized(vst3::ParamID /*id*/,
                                                                           vst3::ParamValue plain) {
    // Plain 0 and 1 are already the normalized ends, so the value passes through unchanged.
    return plain;
}

vst3::ParamValue VELKAPHON_VST3_CALL RackProcessor::getParamNormalized(vst3::ParamID id) {
    // Any other id reads as 0.
    return id == kBypassParameter ? bypassNormalized_ : 0.0;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::setParamNormalized(vst3::ParamID id,
                                                                    vst3::ParamValue value) {
    if (id != kBypassParameter || !std::isfinite(value)) {
        return vst3::kInvalidArgument;
    }
    // Values of 0.5 and above bypass; the stored normalized value is clamped, so 1.5 reads back as
    // 1 and -0.2 as 0.
    bypass_.exchange(value >= 0.5);
    bypassNormalized_ = std::clamp(value, 0.0, 1.0);
    return vst3::kResultOk;
}

vst3::tresult VELKAPHON_VST3_CALL
RackProcessor::setComponentHandler(vst3::IComponentHandler* handler) {
    // Setting the handler already held does nothing, so no extra reference is taken; null clears
    // the handler.
    if (handler == componentHandler_.get()) {
        return vst3::kResultOk;
    }
    if (handler != nullptr) {
        handler->addRef();
    }
    componentHandler_ = vst3::InterfacePtr<vst3::IComponentHandler>::adopt(handler);
    return vst3::kResultOk;
}

vst3::IPlugView* VELKAPHON_VST3_CALL RackProcessor::createView(vst3::FIDString name) {
    // Only the "editor" view exists, and a view that fails to build gives null rather than an
    // exception into the host.
    if (name == nullptr || std::strcmp(name, "editor") != 0) {
        return nullptr;
    }
    try {
        return createRackView(*this);
    } catch (...) {
        return nullptr;
    }
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::connect(vst3::IConnectionPoint* other) {
    // Any non-null peer is accepted, but no messages are exchanged: notify refuses every message.
    return other != nullptr ? vst3::kResultOk : vst3::kInvalidArgument;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::disconnect(vst3::IConnectionPoint* other) {
    return other != nullptr ? vst3::kResultOk : vst3::kInvalidArgument;
}

vst3::tresult VELKAPHON_VST3_CALL RackProcessor::notify(vst3::IMessage* /*message*/) {
    return vst3::kResultFalse;
}

vst3::uint32 VELKAPHON_VST3_CALL RackProcessor::getProcessContextRequirements() {
    // The constructor set these to ask the host for tempo and transport state.
    return contextRequirements_;
}

std::uint32_t
RackProcessor::bypassChannels(const std::array<std::uint32_t, kRackBusCount>& inputCounts,
                              const std::array<std::uint32_t, kRackBusCount>& outputCounts) {
    // Bypass can pass only as many channels as both main buses have: 2 inputs and 6 outputs give
    // 2.
    return std::min(inputCounts[0], outputCounts[0]);
}

void RackProcessor::reportLatencyChange() {
    const std::uint32_t latency = app_.latency();
    // Only a real change goes to the host, so repeated callbacks with the same latency do not
    // restart the component.
    if (latency == reportedLatency_) {
        return;
    }
    // The value is recorded even when no handler is set, so a later call with the same latency
    // reports nothing.
    reportedLatency_ = latency;
    if (componentHandler_) {
        componentHandler_->restartComponent(vst3::kLatencyChanged);
    }
}

} // namespace velkaphon::rack
