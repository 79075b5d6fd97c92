/*
 * Holds the rack's lifecycle and the compile path that every patch change goes through. compile
 * makes modules through the test overrides or the rack's own makers, notes them by node id, and
 * compiles and publishes the graph. Only then does it swap in the new modules, ports, stored patch
 * and spec. rebuild carries the live hosted state into a definition before compiling it. The
 * control tick runs stops requested from other threads, frees retired graphs and restarts
 * plug-ins, while the audio callbacks touch only atomics and the engine.
 */
#include "app/rack_application.hpp"

#include "app/module_makers.hpp"
#include "app/module_state.hpp"
#include "app/plugin_notices.hpp"
#include "app/rack_messages.hpp"
#include "audio/audio_device_host.hpp"
#include "audio/backend_control.hpp"
#include "engine/graph_compiler.hpp"
#include "engine/graph_limits.hpp"
#include "engine/media_module.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace velkaphon::rack {

namespace {

using nlohmann::json;

// The default patch is a stereo input through one fader strip at 0 dB to a stereo output.
GraphDefinition defaultPatch() {
    GraphDefinition patch;
    patch.nodes = {
        {"input", "input", {{"channels", 2}, {"offset", 0}}},
        {"faders",
         "fader-bank",
         {{"strips", 1}, {"channels", json::array({2})}, {"gainsDb", json::array({0})}}},
        {"output", "output", {{"channels", 2}, {"offset", 0}}},
    };
    // The input's "out" feeds the fader bank's "in0", and the bank's "out0" feeds the output's
    // "in".
    patch.cables = {
        {"input", "out", "faders", "in0"},
        {"faders", "out0", "output", "in"},
    };
    return patch;
}

// Positions are keyed by the default patch's node ids, one entry per node.
json defaultLayout() {
    return {{"input", {{"x", 45}, {"y", 60}}},
            {"faders", {{"x", 380}, {"y", 60}}},
            {"output", {{"x", 735}, {"y", 60}}}};
}

// [control] Before next is published: each of its media modules carries on from the one it
// replaces at the same node.
void continueMedia(const ModuleMap& next, const ModuleMap& current) {
    // Only ids present in both maps carry over. A new node starts fresh, and a removed node's
    // module is not continued.
    for (const auto& [id, module] : next) {
        const auto previous = current.find(id);
        if (previous != current.end()) {
            continueMediaModule(*module, *previous->second);
        }
    }
}

} // namespace

RackApplication::RackApplication(bool pluginMode)
    : RackApplication(pluginMode, platformAudioSystem()) {}

RackApplication::RackApplication(bool pluginMode, AudioSystem& audioSystem,
                                 ModuleFactory moduleOverrides, PluginRestarts::Clock restartClock)
    : moduleOverrides_(std::move(moduleOverrides)), pluginMode_(pluginMode), graph_(defaultPatch()),
      layout_(defaultLayout()), backend_(createAudioBackend(audioSystem)),
      restarts_(std::move(restartClock)) {
    // Runs before the control window opens, so a compile that throws ends construction with no
    // window opened.
    compile(graph_, spec_);
    openControlWindow(controlWindow_, *this);
}

RackApplication::~RackApplication() {
    // The control window, which runs the control timer, is closed first. The back end is destroyed
    // last, after stop has halted it and the editors are closed.
    closeControlWindow(controlWindow_);
    stop();
    closeHostedEditors();
    destroyAudioBackend(backend_);
}

std::string RackApplication::compile(GraphDefinition definition, const ProcessSpec& processSpec,
                                     Rebuild cause) {
    ModuleMap modules;
    // compileGraph calls this once per node. Each module made is noted by node id in the local
    // map, while the returned pointer hands the module to the prepared graph.
    const ModuleFactory factory = [this, &modules](const NodeDefinition& node) {
        // Overrides may return null for a type they do not know, which falls through to the rack's
        // makers. A type that neither knows throws and abandons the compile before anything is
        // published.
        std::unique_ptr<Module> module = moduleOverrides_ ? moduleOverrides_(node) : nullptr;
        if (!module) {
            module = makeRackModule(node);
        }
        if (!module) {
            throw std::runtime_error("Unknown module type: " + node.type);
        }
        modules[node.id] = module.get();
        return module;
    };
    std::unique_ptr<PreparedGraph> prepared =
        compileGraph(definition, processSpec, factory, alignedInputChannels_);

    // Everything up to publishGraph works on locals, so any throw so far leaves the running graph,
    // modules and stored patch untouched.
    json ports = json::object();
    for (const NodeDefinition& node : definition.nodes) {
        ports[node.id] = describePorts(node, *modules.at(node.id));
    }

    // The outgoing plug-ins' editors close while modulesById_ still points at those modules.
    closeHostedEditors();
    const std::uint32_t newLatency = graphLatency(*prepared);
    // Media modules take over from their predecessors before the graph is published, so the audio
    // thread never runs one that has not yet carried on.
    continueMedia(modules, modulesById_);
    engine_.publishGraph(std::move(prepared));
    modulesById_ = std::move(modules);
    // Every successful compile forgets held restarts. Only a compile the user caused also clears
    // the restart history.
    restarts_.forgetHeld();
    if (cause == Rebuild::ByUser) {
        restarts_.forgetRestarts();
    }
    ports_ = std::move(ports);
    // Moved, not copied: a hosted plug-in's state may hold millions of numbers.
    graph_ = std::move(definition);
    spec_ = processSpec;

    // The stored patch names the file each player and recorder really uses.
    for (NodeDefinition& node : graph_.nodes) {
        // Only players and recorders are visited. Their module's status "path" is written back, so
        // a saved project names the file each one really uses.
        if (!isMediaKind(moduleKindOf(node.type))) {
            continue;
        }
        const json status = modulesById_.at(node.id)->status();
        if (status.is_object() && status.contains("path")) {
            node.configuration["path"] = status["path"];
        }
    }

    // exchange stores the new latency and returns the old one. The callback fires only on a real
    // change, such as 0 to 256 frames, and never when a recompile keeps the same latency.
    if (latency_.exchange(newLatency) != newLatency && onLatencyChanged) {
        onLatencyChanged();
    }

    // Runs after graph_ is replaced, so the notice lists plug-ins in the new patch's order.
    std::string refused = refusedStateNotice(graph_, modulesById_);
    if (!refused.empty()) {
        lastError_ = refused;
    }
    return refused;
}

std::string RackApplication::rebuild(GraphDefinition definition, const ProcessSpec& processSpec,
                                     Rebuild cause) {
    // The live state is read from the current graph_ and modulesById_, which still describe the
    // running graph here because compile replaces them only on success.
    return compile(withLiveHostedState(std::move(definition), graph_, modulesById_), processSpec,
                   cause);
}

void RackApplication::restartAskingPlugins() {
    // While a take is recorded nothing is rebuilt, and the due restarts wait for a later tick.
    if (recorderBusy()) {
        return;
    }
    const std::vector<std::string> due = restarts_.due(modulesById_);
    if (due.empty()) {
        return;
    }
    std::string refused;
    try {
        // A restart rebuilds the unchanged stored patch at the current spec. ForRestart keeps the
        // restart history.
        refused = rebuild(graph_, spec_, Rebuild::ForRestart);
    } catch (const std::exception& error) {
        // Held until the patch is rebuilt, so a rebuild that cannot succeed is not tried again.
        restarts_.failed(due, modulesById_, error.what());
        lastError_ = error.what();
        return;
    }
    // The message reads, for example, "Plugin a asked for new ports or latency and was
    // restarted.", followed by any refusal notice.
    restarts_.restarted(due);
    lastError_ = restartedNotice(due) + (refused.empty() ? "" : " " + refused);
}

void RackApplication::configure(const ProcessSpec& processSpec) {
    // NaN fails isfinite, so it is refused like an out-of-range rate, before anything is stored.
    if (!(std::isfinite(processSpec.sampleRate) && processSpec.sampleRate >= kMinSampleRate &&
          processSpec.sampleRate <= kMaxSampleRate) ||
        processSpec.maxBlockSize < 1 || processSpec.maxBlockSize > kMaxBlockFrames) {
        throw std::runtime_error(kRateOrBlockMessage);
    }
    // The host's rate is the real one, so it stands even when the compile fails.
    spec_ = processSpec;
    // If this rebuild throws, spec_ already holds the host's values, so the next rebuild uses
    // them.
    rebuild(graph_, spec_, Rebuild::ForHost);
}

void RackApplication::processDeviceBlock(void* context, const float* const* inputs,
                                         std::uint32_t inputCount, float* const* outputs,
                                         std::uint32_t outputCount, std::uint32_t frames,
                                         double /*sampleRate*/) {
    // context is the rack that start handed to the back end along with this callback.
    auto& rack = *static_cast<RackApplication*>(context);
    TransportInfo transport;
    // fetch_add returns the count before this block, so the first block is at sample 0 and each
    // later block starts where the previous one ended.
    transport.samplePosition =
        static_cast<std::int64_t>(rack.frameCounter_.fetch_add(frames, std::memory_order_relaxed));
    // On the device path the tempo is fixed at 120.
    transport.tempo = 120.0;
    transport.playing = rack.playing_.load(std::memory_order_relaxed);
    transport.recording = rack.recording_.load(std::memory_order_relaxed);
    if (rack.pluginMode_) {
        rack.running_.store(true, std::memory_order_relaxed);
    }
    // The engine copies its host input and never writes through these rows.
    const BusSpan input{const_cast<float* const*>(inputs), inputCount};
    const BusSpan output{outputs, outputCount};
    rack.engine_.process(frames, input, output, transport, nullptr, 0);
    rack.blockCounter_.fetch_add(1, std::memory_order_relaxed);
}

void RackApplication::finishDeviceBlocks(void* context) {
    static_cast<RackApplication*>(context)->engine_.finishProcessing();
}

void RackApplication::processHostBlock(std::uint32_t frames, const BusSpan& inputs,
                                       const BusSpan& outputs, const TransportInfo& transport,
                                       const RackEvent* events, std::uint64_t eventCount) {
    if (pluginMode_) {
        running_.store(true, std::memory_order_relaxed);
    }
    // Recorded so that requestStop can tell whether it runs on the host's block thread.
    hostBlockThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    engine_.process(frames, inputs, outputs, transport, events, eventCount);
    blockCounter_.fetch_add(1, std::memory_order_relaxed);
}

void RackApplication::alignHostInput(std::uint32_t frames, const BusSpan& inputs,
                                     const BusSpan& outputs) {
    engine_.alignHostInput(frames, inputs, outputs);
}

void RackApplication::setAlignedInputChannels(std::uint32_t channels) {
    // When the count is unchanged, no recompile happens.
    if (channels == alignedInputChannels_) {
        return;
    }
    // The old count is kept so that a failed rebuild restores it. The graph, which compile leaves
    // untouched on failure, then still matches the count.
    const std::uint32_t previous = std::exchange(alignedInputChannels_, channels);
    try {
        rebuild(graph_, spec_, Rebuild::ForHost);
    } catch (...) {
        alignedInputChannels_ = previous;
        throw;
    }
}

void RackApplication::stop() {
    if (!pluginMode_) {
        AudioDeviceHost::stop(*backend_);
    }
    // Clearing the request here keeps an earlier requestStop from running stop again at the next
    // tick.
    stopRequested_ = false;
    running_ = false;
    playing_ = false;
    recording_ = false;
    // Queued changes are dropped so that none from this run lands after a newer one.
    engine_.dropQueuedControls();
    engine_.forEachModule([](Module& module) { stopMediaModule(module); });
    // Recorders are also disarmed in the stored patch, so a later rebuild or save does not re-arm
    // them.
    for (NodeDefinition& node : graph_.nodes) {
        if (moduleKindOf(node.type) == ModuleKind::Recorder) {
            node.configuration["armed"] = false;
        }
    }
}

void RackApplication::requestStop() noexcept {
    running_ = false;
    playing_ = false;
    recording_ = false;
    stopRequested_ = true;
    // From any other thread only the flags change here. stopRequested_ then makes the next control
    // tick run stop.
    if (hostBlockThread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        engine_.finishProcessing();
    }
}

void RackApplication::finishHostRun() noexcept {
    engine_.finishProcessing();
}

void RackApplication::onControlTick() {
    // exchange reads and clears the flag in one step, so one request runs stop once.
    if (stopRequested_.exchange(false)) {
        stop();
    }
    // Retired graphs are freed here on the control thread, outside the audio callbacks.
    engine_.drainRetired();
    // Restarts come before the idle calls, so the idle calls reach the modules of any rebuilt
    // graph.
    restartAskingPlugins();
    for (const auto& [id, module] : modulesById_) {
        if (auto* hosted = dynamic_cast<HostedModule*>(module)) {
            hosted->idle();
        }
    }
}

void RackApplication::runControlTimer() noexcept {
    // Any exception, including ones not derived from std::exception, becomes the last error; none
    // escapes to the timer's caller.
    try {
        onControlTick();
    } catch (const std::exception& error) {
        lastError_ = error.what();
    } catch (...) {
        lastError_ = "A plugin control callback failed.";
    }
}

void RackApplication::closeHostedEditors() {
    for (const auto& [id, module] : modulesById_) {
        if (auto* hosted = dynamic_cast<HostedModule*>(module)) {
            hosted->closeEditor();
        }
    }
}

bool RackApplication::openEditor(const std::string& nodeId, NativeWindowHandle parent,
                                 std::string& error) {
    const auto found = modulesById_.find(nodeId);
    // An unknown id and a built-in module each report their own message through error and return
    // false.
    if (found == modulesById_.end()) {
        error = "Select an existing plugin.";
        return false;
    }
    auto* hosted = dynamic_cast<HostedModule*>(found->second);
    if (hosted == nullptr) {
        error = "Built-in controls are on the module panel.";
        return false;
    }
    return hosted->openEditor(parent, error);
}

} // namespace velkaphon::rack
