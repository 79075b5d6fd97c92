/*
 * Dispatches the page's commands by method name and carries out those that change the transport, a
 * parameter, the layout or the graph. Numbers from the page pass jsonInteger or jsonReal range
 * checks before use. Every refusal is a thrown runtime_error carrying the user's message. A
 * parameter change reaches its module through sendControl, which chooses between a direct call and
 * the engine's control queue. The change is then written into the stored patch so that saves and
 * rebuilds keep it. Parameter, layout and graph edits each count as one patch change.
 */
#include "app/module_state.hpp"
#include "app/rack_application.hpp"
#include "app/rack_messages.hpp"
#include "audio/audio_device_host.hpp"
#include "engine/graph_limits.hpp"
#include "engine/json_number.hpp"
#include "engine/media_configuration.hpp"
#include "engine/media_module.hpp"
#include "engine/module_kind.hpp"
#include "hosting/plugin_files.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace velkaphon::rack {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxLayoutBytes = 65'536;
// Device blocks may come at the largest size the rack takes.
constexpr std::uint32_t kDeviceBlockFrames = kMaxBlockFrames;
constexpr const char* kInvalidParameter = "Invalid module parameter.";
constexpr const char* kStripOutOfRange = "Strip parameter out of range.";

// An unsigned 32-bit number, or the caller's refusal for any other number.
std::uint32_t readUnsigned(const json& value, const char* refusal) {
    // Anything jsonInteger does not accept within 0..4294967295 throws the caller's refusal text.
    const auto number = jsonInteger(value, 0, std::numeric_limits<std::uint32_t>::max());
    if (!number) {
        throw std::runtime_error(refusal);
    }
    return static_cast<std::uint32_t>(*number);
}

std::uint32_t unsignedOr(const json& object, const char* key, std::uint32_t fallback,
                         const char* refusal) {
    const auto found = object.find(key);
    // A missing key gives the fallback. A key that is present with a bad value throws instead of
    // falling back.
    return found == object.end() ? fallback : readUnsigned(*found, refusal);
}

NodeDefinition* findNode(GraphDefinition& graph, const std::string& id) {
    const auto found = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                    [&](const NodeDefinition& node) { return node.id == id; });
    // A linear search by id. The pointer returned points into graph.nodes and stays valid only
    // until that vector changes.
    return found == graph.nodes.end() ? nullptr : &*found;
}

// Writes a fader change into the stored patch: gains in dB, mutes as booleans.
void storeFaderValue(json& configuration, std::uint32_t index, double value) {
    // Fader controls come in pairs per strip, with the gain at the even index and the mute at the
    // odd one. Index 5 is strip 2's mute, and index 4 is its gain.
    const bool mute = index % 2 == 1;
    const std::uint32_t strip = index / 2;
    json& values = configuration[mute ? "mutes" : "gainsDb"];
    if (!values.is_array()) {
        values = json::array();
    }
    // Short arrays are padded with unmuted 0 dB entries. Writing strip 2's gain into [-3] gives
    // [-3, 0, value].
    while (values.size() <= strip) {
        values.push_back(mute ? json(false) : json(0));
    }
    // A mute is stored as true for any value above 0.5, matching the 0/1 that parameter sends.
    values[strip] = mute ? json(value > 0.5) : json(value);
}

// A stored parameter entry names its plug-in parameter by "id"; one without it stands for the
// largest id, one with anything but a number for none.
bool namesParameter(const json& entry, std::uint32_t index) {
    constexpr std::uint32_t kAbsentId = std::numeric_limits<std::uint32_t>::max();
    const auto found = entry.find("id");
    if (found == entry.end()) {
        // An entry that is not an object never matches.
        return entry.is_object() && index == kAbsentId;
    }
    // Checked before anything is read, as the change is already on its way.
    return found->is_number() &&
           jsonInteger(*found, 0, kAbsentId) == static_cast<std::int64_t>(index);
}

void storeHostedValue(json& configuration, std::uint32_t index, double value) {
    json& parameters = configuration["parameters"];
    if (!parameters.is_array()) {
        parameters = json::array();
    }
    // The first matching entry takes the value. With no match, {"id": index, "value": value} is
    // appended.
    for (json& entry : parameters) {
        if (namesParameter(entry, index)) {
            entry["value"] = value;
            return;
        }
    }
    parameters.push_back({{"id", index}, {"value", value}});
}

} // namespace

json RackApplication::handleCommand(const json& request) {
    // "method" must be present and a string, or at/get throws. A missing "params" becomes an empty
    // object.
    const std::string method = request.at("method").get<std::string>();
    const json params = request.contains("params") ? request["params"] : json::object();

    if (method == "state") {
        return stateResult();
    }
    if (method == "status") {
        return status();
    }
    if (method == "devices") {
        return listDevices();
    }
    if (method == "inspect") {
        return describePluginFile(params.at("path").get<std::string>());
    }
    if (method == "start") {
        // start and stop answer with the status snapshot after acting, and restore answers with
        // stateResult.
        start(params);
        return status();
    }
    if (method == "stop") {
        stop();
        return status();
    }
    if (method == "play") {
        return play(params);
    }
    if (method == "record") {
        return record(params);
    }
    if (method == "parameter") {
        return parameter(params);
    }
    if (method == "layout") {
        return replaceLayout(params);
    }
    if (method == "graph") {
        return replaceGraph(params);
    }
    if (method == "restore") {
        restoreProject(params);
        return stateResult();
    }
    throw std::runtime_error("Unknown rack command: " + method);
}

void RackApplication::start(const json& params) {
    if (pluginMode_) {
        throw std::runtime_error("Your DAW controls audio. Rack uses the DAW ports.");
    }
    // A back end that faulted has stopped by itself: only one that still runs is left alone.
    if (running_ && backend_->running.load()) {
        return;
    }

    AudioDeviceSettings settings;
    // With no sampleRate given, 0 stands, and the rate is taken from the chosen output port below.
    // blockFrames defaults to 128.
    settings.backendKind = 0;
    settings.inputId = params.value("inputId", std::string());
    settings.outputId = params.at("outputId").get<std::string>();
    settings.blockFrames = unsignedOr(params, "blockFrames", 128, kRateOrBlockMessage);
    settings.requireExclusive = false;
    settings.exclusive = params.value("exclusive", false);
    settings.sampleRate = unsignedOr(params, "sampleRate", 0, kRateOrBlockMessage);

    std::vector<AudioDevice> devices;
    // The device listing may write into lastError_, and checkSettings' refusal text becomes the
    // thrown message.
    AudioDeviceHost::listDevices(backend_, devices, lastError_);
    if (!AudioDeviceHost::checkSettings(settings, devices, lastError_)) {
        throw std::runtime_error(lastError_);
    }

    // 48 kHz stands when no output port has the chosen id. A requested 44100 overrides a port's
    // 48000, and if several ports share the id the last one wins.
    double rate = 48000.0;
    for (const AudioDevice& device : devices) {
        for (const AudioPort& port : device.outputs) {
            if (port.id == settings.outputId) {
                rate = settings.sampleRate != 0 ? settings.sampleRate : port.sampleRate;
            }
        }
    }
    // A recompile happens only when the rate or the block size differs. A spec left at a host's
    // smaller block is rebuilt at the device block size.
    if (rate != spec_.sampleRate || spec_.maxBlockSize != kDeviceBlockFrames) {
        if (!(std::isfinite(rate) && rate >= kMinSampleRate && rate <= kMaxSampleRate)) {
            throw std::runtime_error(kRateOrBlockMessage);
        }
        // The new settings are kept only once a graph prepared for them runs.
        rebuild(graph_, ProcessSpec{rate, kDeviceBlockFrames});
    }

    // Each run starts from sample 0 with the transport stopped, and no control or media command
    // from an earlier run remains queued.
    frameCounter_ = 0;
    playing_ = false;
    recording_ = false;
    engine_.dropQueuedControls();
    engine_.forEachModule([](Module& module) { dropMediaCommand(module); });
    if (!AudioDeviceHost::start(backend_, settings, &RackApplication::processDeviceBlock, this,
                                lastError_, &RackApplication::finishDeviceBlocks)) {
        throw std::runtime_error(lastError_);
    }
    // Set only once the back end has started; a failed start throws before this line.
    running_ = true;
}

bool RackApplication::audioRuns() const {
    // In plug-in mode the host drives the blocks, so running_ alone decides. Standalone, the back
    // end must also still be running.
    return running_.load() && (pluginMode_ || backend_->running.load());
}

bool RackApplication::sendControl(const std::string& nodeId, ModuleKind kind, std::uint32_t index,
                                  double value) {
    Module& module = *modulesById_.at(nodeId);
    // Every module accepts changes on this thread too; with no block to take the queue, this is
    // the only way they arrive. A hosted plug-in takes them only here: a copy from the queue
    // would reach it again after it may have moved the parameter itself.
    if (!audioRuns() || isHostedKind(kind)) {
        module.setControl(index, value);
        return true;
    }
    if (!engine_.enqueueControl(nodeId, index, value)) {
        return false;
    }
    // Players and recorders get the change only from the queue on the audio thread. Every other
    // module also takes it here at once.
    if (!isMediaKind(kind)) {
        module.setControl(index, value);
    }
    return true;
}

json RackApplication::play(const json& params) {
    const bool nowPlaying = params.value("playing", true);
    // turned is true only when this command flips the flag, not when it repeats the current state.
    const bool turned = playing_.exchange(nowPlaying) != nowPlaying;
    playFlagStored();
    for (const NodeDefinition& node : graph_.nodes) {
        if (moduleKindOf(node.type) != ModuleKind::Player) {
            continue;
        }
        // On the device path a player that follows the transport starts or stops at the flag's
        // turn; the block that sees it may come before a command, which would start it again.
        if (turned && !pluginMode_ && mediaFlag(node.configuration, "followTransport", true)) {
            continue;
        }
        sendControl(node.id, ModuleKind::Player, 0, nowPlaying ? 1.0 : 0.0);
    }
    return status();
}

json RackApplication::record(const json& params) {
    const bool requested = params.value("recording", true);
    if (requested) {
        // The arming is done on a copy, so a refusal leaves the stored patch unarmed.
        GraphDefinition armed = graph_;
        bool hasRecorder = false;
        bool everyFileChosen = true;
        for (NodeDefinition& node : armed.nodes) {
            if (moduleKindOf(node.type) == ModuleKind::Recorder) {
                // One recorder without a "path" refuses the whole request.
                everyFileChosen = everyFileChosen && node.configuration.contains("path");
                node.configuration["armed"] = true;
                node.configuration["followTransport"] = true;
                hasRecorder = true;
            }
        }
        if (!hasRecorder || !everyFileChosen) {
            throw std::runtime_error("Add a Recorder and choose an output file first.");
        }
        // If this rebuild throws, recording_ and the recorders' controls stay as they were.
        rebuild(std::move(armed), spec_);
    }
    // A stop request does no rebuild. Only the flag and each recorder's control change.
    recording_ = requested;
    for (const NodeDefinition& node : graph_.nodes) {
        if (moduleKindOf(node.type) == ModuleKind::Recorder) {
            sendControl(node.id, ModuleKind::Recorder, 0, requested ? 1.0 : 0.0);
        }
    }
    return status();
}

json RackApplication::parameter(const json& params) {
    const std::string nodeId = params.at("node").get<std::string>();
    const std::uint32_t index = readUnsigned(params.at("parameter"), kInvalidParameter);
    // The range spans every finite double; only fader values are narrowed below.
    const auto number = jsonReal(params.at("value"), std::numeric_limits<double>::lowest(),
                                 std::numeric_limits<double>::max());
    const auto module = modulesById_.find(nodeId);
    if (!number || module == modulesById_.end()) {
        throw std::runtime_error(kInvalidParameter);
    }
    double value = *number;

    NodeDefinition* node = findNode(graph_, nodeId);
    // A module whose node is not in the stored patch gets Unknown, so its value is neither clamped
    // nor stored.
    const ModuleKind kind = node != nullptr ? moduleKindOf(node->type) : ModuleKind::Unknown;
    if (kind == ModuleKind::FaderBank) {
        const std::uint32_t strips = unsignedOr(node->configuration, "strips", 1, kStripOutOfRange);
        // 2ull keeps the product from wrapping in 32 bits when strips is large. With strips = 3,
        // indices 0..5 pass and 6 is refused.
        if (index >= 2ull * strips) {
            throw std::runtime_error(kStripOutOfRange);
        }
        // Mutes become exactly 0 or 1. Gains are clamped to -80..12 dB, so 20 becomes 12 and -100
        // becomes -80.
        value = index % 2 == 1 ? (value > 0.5 ? 1.0 : 0.0) : std::clamp(value, -80.0, 12.0);
    }

    // The value is stored only after the send succeeds, so a full queue leaves the stored patch
    // unchanged.
    if (!sendControl(nodeId, kind, index, value)) {
        throw std::runtime_error("Control queue is full; try again.");
    }

    if (kind == ModuleKind::FaderBank) {
        // The clamped value is stored, matching what the module received.
        storeFaderValue(node->configuration, index, value);
    } else if (isHostedKind(kind)) {
        storeHostedValue(node->configuration, index, value);
    }
    ++patchChanges_;
    return json::object();
}

json RackApplication::replaceLayout(const json& params) {
    // The size is that of the compact dump, capped at 65,536 bytes.
    if (!params.is_object() || params.dump().size() > kMaxLayoutBytes) {
        throw std::runtime_error("Invalid rack layout.");
    }
    layout_ = params;
    ++patchChanges_;
    return json::object();
}

json RackApplication::replaceGraph(const json& params) {
    if (recorderBusy()) {
        throw std::runtime_error("Stop recording before changing cables or modules.");
    }
    // A successful edit leaves only what it found refused.
    lastError_ = rebuild(readGraphDefinition(params), spec_);
    // Counted only when the rebuild did not throw.
    ++patchChanges_;
    return stateResult();
}

bool RackApplication::recorderBusy() const {
    return anyRecorderBusy(graph_, modulesById_);
}

} // namespace velkaphon::rack
