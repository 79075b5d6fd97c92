/*
 * Adapts one CLAP plug-in instance to the rack's HostedModule interface. The constructor acquires
 * the shared library, makes the host and creates the instance, retrying without saved state if the
 * plug-in refuses it. prepare activates the instance and applies configured parameters. process
 * then runs blocks on the audio thread through the gate, starting processing lazily. On the
 * control thread, idle and status answer the plug-in's requests. They flush pending parameter
 * edits through the same gate, so a flush never runs beside a block. state_ carries the requests
 * the host callbacks raise and the thread currently acting as audio thread.
 */
#include "hosting/clap_module.hpp"

#include "abi/clap/audio_ports.hpp"
#include "abi/clap/gui.hpp"
#include "abi/clap/latency.hpp"
#include "abi/clap/note_ports.hpp"
#include "abi/clap/state.hpp"
#include "engine/utf8_text.hpp"
#include "hosting/block_audio.hpp"
#include "hosting/clap_block.hpp"
#include "hosting/clap_host.hpp"
#include "hosting/clap_library.hpp"
#include "hosting/clap_parameters.hpp"
#include "hosting/clap_streams.hpp"
#include "hosting/clap_utf8.hpp"
#include "hosting/editor_window.hpp"
#include "hosting/plugin_configuration.hpp"
#include "hosting/plugin_failure.hpp"
#include "hosting/plugin_fault.hpp"
#include "hosting/plugin_limits.hpp"
#include "hosting/process_gate.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velkaphon::rack {

namespace {

constexpr const char* kUnknownFailure = "The CLAP plugin failed.";
constexpr const char* kNoEditor = "Plugin has no embedded Windows editor; use parameters.";
constexpr const char* kAttachFailed = "CLAP editor attachment failed.";

// The field is read only up to its array size, so a name without a terminator stops at the array's
// end; invalid UTF-8 is replaced.
std::string fieldText(const char* field, std::size_t capacity) {
    return replaceInvalidUtf8(std::string_view(field, strnlen(field, capacity)));
}

// The teardown order follows CLAP: the editor is closed, processing stopped, the instance
// deactivated, then destroyed.
class ClapModule final : public HostedModule {
public:
    explicit ClapModule(const nlohmann::json& configuration) : configuration_(configuration) {
        const std::string path = configuration_.at("path").get<std::string>();
        // The library is acquired before the host and instance exist, so the factory is available
        // to create_plugin.
        library_ = acquireClapLibrary(path);
        host_ = makeClapHost(state_);
        const std::string pluginId = choosePluginId();
        createInstance(pluginId, true);
        if (stateRefused_) {
            // Whatever it read of the state goes with it: a fresh instance starts from defaults.
            destroyInstance();
            createInstance(pluginId, false);
        }
    }

    ~ClapModule() override {
        closeEditor();
        if (plugin_ == nullptr) {
            return;
        }
        // Only when no audio thread ended the run, as a host that never stops processing leaves it.
        if (processing_.load()) {
            // The teardown thread claims the audio-thread role for this call, so the host's thread
            // checks accept stop_processing.
            state_.audioThreadId.store(currentThreadId());
            callIgnoringFailure([this] { plugin_->stop_processing(plugin_); });
            state_.audioThreadId.store(0);
        }
        if (activated_) {
            callIgnoringFailure([this] { plugin_->deactivate(plugin_); });
        }
        callIgnoringFailure([this] { plugin_->destroy(plugin_); });
    }

    std::vector<PortSpec> inputs() const override { return block_.inputs.ports; }
    std::vector<PortSpec> outputs() const override { return block_.outputs.ports; }

    void prepare(const ProcessSpec& spec) override {
        runTranslatingFailure([&] { activate(spec); }, kUnknownFailure);
        // Only configured parameters with an id are applied, through setControl after activation.
        // They are clamped and queued for the first block.
        for (const ConfiguredParameter& parameter : configuredParameters(configuration_)) {
            if (parameter.id) {
                setControl(*parameter.id, parameter.value);
            }
        }
        // A fresh activation clears any restart request left by an earlier fault.
        state_.restartRequest.store(false);
    }

    // [audio]
    void process(BlockContext& context) noexcept override {
        // Blocks longer than the activated maximum would overrun the channel storage, so they are
        // silenced instead.
        if (state_.restartRequest.load(std::memory_order_relaxed) ||
            context.frames > maxBlockFrames_) {
            clearOutputBuses(context);
            return;
        }
        // A block due while the control thread flushes, as a host starting again may send one.
        if (!gate_.enterBlock()) {
            clearOutputBuses(context);
            return;
        }
        // The previous id is restored afterwards, so a nested or foreign caller keeps its own
        // role.
        const std::uint32_t previous = state_.audioThreadId.exchange(currentThreadId());
        // A thrown failure is recorded in fault_, and a restart is requested. Every later block is
        // then silenced until prepare runs again.
        if (!runRecordingFault(fault_, [&] { runBlock(context); })) {
            clearOutputBuses(context);
            state_.restartRequest.store(true);
        }
        state_.audioThreadId.store(previous);
        gate_.leaveBlock(true);
    }

    // [audio] stop_processing belongs here, in the last block of a graph or of a run of
    // audio, not in teardown on the control thread. Until the next block the control thread
    // may flush the parameters.
    void finishProcessing() noexcept override {
        if (!gate_.enterBlock()) {
            return;
        }
        // Without an earlier start_processing there is nothing to stop, and the gate is left
        // untouched.
        if (processing_.load(std::memory_order_relaxed)) {
            const std::uint32_t previous = state_.audioThreadId.exchange(currentThreadId());
            callIgnoringFailure([this] { plugin_->stop_processing(plugin_); });
            processing_.store(false);
            state_.audioThreadId.store(previous);
        }
        gate_.leaveBlock(false);
    }

    std::uint32_t latencySamples() const override { return latency_; }
    float level() const override { return 0.0f; }

    // [control, audio]
    void setControl(std::uint32_t index, double value) noexcept override {
        // The index is looked up as a CLAP parameter id. NaN or infinity is ignored, as is any
        // read-only parameter.
        if (!std::isfinite(value)) {
            return;
        }
        const std::optional<std::size_t> place = clapParameterPlace(block_, index);
        if (place && !block_.slots[*place].readOnly()) {
            const clap_param_info& info = block_.slots[*place].info;
            // Values are clamped to the parameter's range. For example, with a range of 0 to 1, a
            // value of 1.7 is stored as 1.0.
            block_.values.edit(*place, std::clamp(value, info.min_value, info.max_value));
        }
    }

    // [control] The saved state and values are the plug-in's newest: where no block can run, the
    // page's waiting edits and the plug-in's own waiting changes cross in a flush first, and values
    // the plug-in changed by itself are read again.
    nlohmann::json status() const override {
        if (state_.flushRequest.load() || block_.values.anyEditPending()) {
            flushParameters();
        }
        readChangedValues();
        nlohmann::json result = configuration_;
        nlohmann::json values = nlohmann::json::array();
        // Hidden parameters are saved too, by id, so a later load restores every value.
        for (std::uint32_t i = 0; i < block_.parameterCount; ++i) {
            const ClapParameterSlot& slot = block_.slots[i];
            values.push_back({{"id", slot.info.id}, {"value", block_.values.current(i)}});
        }
        result["parameters"] = std::move(values);
        // A refused state stays what the configuration holds, so that a save keeps it.
        if (!stateRefused_) {
            runTranslatingFailure([&] { saveState(result); }, kUnknownFailure);
        }
        return result;
    }

    std::vector<HostedParameter> parameters() const override {
        std::vector<HostedParameter> list;
        for (std::uint32_t i = 0; i < block_.parameterCount; ++i) {
            const ClapParameterSlot& slot = block_.slots[i];
            // Hidden parameters are left off the page but remain in the saved values.
            if (slot.hidden()) {
                continue;
            }
            list.push_back({slot.info.id, fieldText(slot.info.name, sizeof(slot.info.name)), "",
                            block_.values.current(i), slot.readOnly()});
        }
        return list;
    }

    // [control]
    bool openEditor(NativeWindowHandle parent, std::string& error) override {
        // Any open editor is torn down first, so at most one GUI exists per instance.
        closeEditor();
        try {
            return attachEditor(parent, error);
        } catch (...) {
            closeEditor();
            error = kAttachFailed;
            return false;
        }
    }

    // [control]
    void closeEditor() override {
        // hide comes before destroy, and each runs even if the other fails.
        if (editorOpen_ && gui_ != nullptr) {
            callIgnoringFailure([this] { gui_->hide(plugin_); });
            callIgnoringFailure([this] { gui_->destroy(plugin_); });
            editorOpen_ = false;
        }
    }

    // [control]
    void idle() override {
        // exchange clears the request, so one request gets one on_main_thread call.
        if (state_.callbackRequest.exchange(false)) {
            callIgnoringFailure([this] { plugin_->on_main_thread(plugin_); });
        }
        readChangedValues();
        if (state_.flushRequest.load()) {
            flushParameters();
        }
    }

    bool restartRequested() const override { return state_.restartRequest.load(); }
    std::optional<std::string> processFault() const override { return fault_.text(); }
    bool stateRefused() const override { return stateRefused_; }
    bool hasEventInput() const override { return notePortCount(true) > 0; }
    bool hasEventOutput() const override { return notePortCount(false) > 0; }

private:
    template <class Extension>
    const Extension* extension(const char* id) const {
        return static_cast<const Extension*>(plugin_->get_extension(plugin_, id));
    }

    std::string choosePluginId() {
        // A configured id wins; otherwise the factory's first descriptor is used and written back
        // into the configuration.
        std::string id = configuration_.value("pluginId", std::string());
        if (!id.empty()) {
            return id;
        }
        const clap_plugin_factory* factory = library_->factory;
        const clap_plugin_descriptor* first = factory->get_plugin_count(factory) > 0
                                                  ? factory->get_plugin_descriptor(factory, 0)
                                                  : nullptr;
        if (first == nullptr || first->id == nullptr) {
            fail("Empty CLAP factory.");
        }
        // The id is written into the patch, and the next build must find the plug-in by it.
        requireUtf8PluginId(first->id);
        id = first->id;
        configuration_["pluginId"] = id;
        return id;
    }

    // [control] A refused state leaves stateRefused_ set; every other failure throws.
    void createInstance(const std::string& pluginId, bool loadsState) {
        // host_ is passed by address and must stay at that address while the plug-in lives.
        plugin_ = library_->factory->create_plugin(library_->factory, &host_, pluginId.c_str());
        if (plugin_ == nullptr) {
            fail("CLAP creation failed.");
        }
        block_.plugin = plugin_;
        // If setup throws, the half-built instance is destroyed before the error goes on.
        runUndoingOnFailure([&] { setUpInstance(loadsState); }, [this] { destroyInstance(); },
                            kUnknownFailure);
    }

    void destroyInstance() {
        callIgnoringFailure([this] { plugin_->destroy(plugin_); });
        plugin_ = nullptr;
    }

    // Parameters are read before the state is loaded, so a loaded state's values replace the
    // defaults. If the state is refused, the values read at setup stay.
    void setUpInstance(bool loadsState) {
        if (!plugin_->init(plugin_)) {
            fail("CLAP init failed.");
        }
        readPorts();
        params_ = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
        gui_ = extension<clap_plugin_gui>(CLAP_EXT_GUI);
        readParameters();
        if (loadsState && configuration_.contains("state")) {
            stateRefused_ = !loadState();
            if (!stateRefused_) {
                readValues();
            }
        }
    }

    std::vector<PortSpec> readSide(bool isInput) {
        std::vector<PortSpec> ports;
        // Both port counts and widths are bounded by the plug-in limits before storage is sized
        // from them.
        const std::uint32_t count = audioPorts_->count(plugin_, isInput);
        if (count > kMaxPluginBuses) {
            fail("CLAP bus count exceeds 64.");
        }
        std::size_t channels = 0;
        for (std::uint32_t index = 0; index < count; ++index) {
            clap_audio_port_info info{};
            if (!audioPorts_->get(plugin_, index, isInput, &info) || info.channel_count < 1 ||
                info.channel_count > kMaxPluginBusChannels) {
                fail("Invalid CLAP port width.");
            }
            // The port's id is its index as text, so ports are identified by their position.
            ports.push_back({std::to_string(index), fieldText(info.name, sizeof(info.name)),
                             info.channel_count});
            channels += info.channel_count;
        }
        if (channels > kMaxPluginSideChannels) {
            fail("CLAP total channels exceed 512.");
        }
        return ports;
    }

    // A plug-in without the extension, as a note effect, has no audio ports.
    void readPorts() {
        audioPorts_ = extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
        block_.inputs.ports.clear();
        block_.outputs.ports.clear();
        if (audioPorts_ != nullptr) {
            block_.inputs.ports = readSide(true);
            block_.outputs.ports = readSide(false);
        }
    }

    void readParameters() {
        // Without the params extension, the count is zero and the slots and values are empty.
        const std::uint32_t count = params_ != nullptr ? params_->count(plugin_) : 0;
        if (count > kMaxPluginParameters) {
            fail("CLAP parameter count exceeds 4096.");
        }
        block_.slots = std::make_unique<ClapParameterSlot[]>(count);
        block_.values.reset(count);
        std::vector<std::uint32_t> ids;
        for (std::uint32_t index = 0; index < count; ++index) {
            ClapParameterSlot& slot = block_.slots[index];
            if (!params_->get_info(plugin_, index, &slot.info)) {
                fail("Invalid CLAP parameter.");
            }
            // A default that is not a number would be shown and saved as null.
            const double first =
                std::isfinite(slot.info.default_value) ? slot.info.default_value : 0.0;
            block_.values.hold(index, first, block_.values.clock());
            ids.push_back(slot.info.id);
        }
        // The id index is built before parameterCount is set, so clapParameterPlace can resolve
        // every id from the first block.
        block_.parameterIndex.build(ids);
        block_.parameterCount = count;
        readValues();
    }

    // [control]
    void readChangedValues() const {
        // exchange clears the request, so changes reported while reading raise a new request for
        // the next idle.
        if (state_.valuesRequest.exchange(false)) {
            callIgnoringFailure([this] { readValues(); });
        }
    }

    // [control] What the plug-in holds now, except where the page moved a
    // parameter since.
    void readValues() const {
        for (std::uint32_t i = 0; i < block_.parameterCount; ++i) {
            // The clock is read before the plug-in is asked, and that reading is passed to hold
            // with the value.
            const std::uint64_t asked = block_.values.clock();
            double value = 0.0;
            // A parameter with a pending page edit is skipped, so the edit is not overwritten
            // before it reaches the plug-in.
            if (!block_.values.editPending(i) &&
                params_->get_value(plugin_, block_.slots[i].info.id, &value) &&
                std::isfinite(value)) {
                block_.values.hold(i, value, asked);
            }
        }
    }

    // [control] Only while no run of audio goes on, and never beside a block: the page's
    // parameter changes and nothing else go in, the plug-in's own values come back. An activated
    // plug-in is flushed on its audio thread, which this one is for the call.
    void flushParameters() const {
        // No flush runs when a restart is pending or while the gate admits a block.
        if (params_ == nullptr || state_.restartRequest.load() || !gate_.enterFlush()) {
            return;
        }
        // The request is cleared before the flush, so one raised during it leads to another flush.
        state_.flushRequest.store(false);
        const std::uint32_t previous =
            state_.audioThreadId.exchange(activated_ ? currentThreadId() : 0);
        callIgnoringFailure([this] {
            block_.inputEvents.clear();
            block_.outputEvents.clear();
            queueParameterEvents(block_);
            params_->flush(plugin_, block_.inputEvents.input(), block_.outputEvents.output());
            storeOutputValues(block_);
        });
        state_.audioThreadId.store(previous);
        gate_.leaveFlush();
    }

    // False when the plug-in refuses the state; a state it cannot be given throws.
    bool loadState() {
        // The configured bytes are decoded before the extension is checked; either failure throws.
        const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
        const std::vector<std::uint8_t> bytes =
            pluginStateBytes(configuration_.at("state"), "Unsupported CLAP state.");
        if (state == nullptr) {
            fail("Unsupported CLAP state.");
        }
        ClapInputStream stream(bytes);
        return state->load(plugin_, stream.stream());
    }

    void activate(const ProcessSpec& spec) {
        block_.sampleRate = spec.sampleRate;
        maxBlockFrames_ = spec.maxBlockSize;
        // Ports are read again and storage is sized to the new maximum before activate, since the
        // plug-in may now report different ports.
        readPorts();
        block_.inputs.allocate(maxBlockFrames_);
        block_.outputs.allocate(maxBlockFrames_);
        // The minimum frame count is 1, because process accepts any block up to the maximum.
        if (!plugin_->activate(plugin_, block_.sampleRate, 1, maxBlockFrames_)) {
            fail("CLAP activation failed.");
        }
        activated_ = true;
        // steadyTime restarts at zero for each activation.
        block_.steadyTime = 0;
        block_.clapNoteDialect = prefersClapNotes();
        const auto* latency = extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
        // Latency is queried after activation and must stay within the plug-in limit.
        const std::uint32_t samples = latency != nullptr ? latency->get(plugin_) : 0;
        if (samples > kMaxPluginLatency) {
            fail("CLAP latency exceeds bound.");
        }
        latency_ = samples;
    }

    bool prefersClapNotes() const {
        const auto* notes = extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
        clap_note_port_info info{};
        // Only the first input note port is examined.
        if (notes == nullptr || notes->count(plugin_, true) == 0 ||
            !notes->get(plugin_, 0, true, &info)) {
            return false;
        }
        // The CLAP dialect is chosen only when MIDI is not also supported. For example, a port
        // offering both gets raw MIDI.
        return (info.supported_dialects & CLAP_NOTE_DIALECT_CLAP) != 0 &&
               (info.supported_dialects & CLAP_NOTE_DIALECT_MIDI) == 0;
    }

    std::uint32_t notePortCount(bool isInput) const {
        std::uint32_t count = 0;
        // A throwing plug-in counts as having no note ports.
        callIgnoringFailure([&] {
            if (const auto* notes = extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS)) {
                count = notes->count(plugin_, isInput);
            }
        });
        return count;
    }

    void saveState(nlohmann::json& result) const {
        const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
        // Without the extension, the configuration's existing "state" stays as it was.
        if (state == nullptr) {
            return;
        }
        ClapOutputStream stream;
        if (!state->save(plugin_, stream.stream())) {
            fail("CLAP state save failed.");
        }
        // The fresh bytes replace the configuration's state in the result.
        result["state"] = stream.bytes();
    }

    bool attachEditor(NativeWindowHandle parent, std::string& error) {
        if (gui_ == nullptr || !gui_->is_api_supported(plugin_, CLAP_WINDOW_API_WIN32, false) ||
            !gui_->create(plugin_, CLAP_WINDOW_API_WIN32, false)) {
            error = kNoEditor;
            return false;
        }
        // The flag is set right after create, so closeEditor destroys the GUI if a later step
        // fails.
        editorOpen_ = true;
        clap_window window{};
        window.api = CLAP_WINDOW_API_WIN32;
        window.win32 = parent;
        if (!gui_->set_parent(plugin_, &window) || !gui_->show(plugin_)) {
            closeEditor();
            error = kAttachFailed;
            return false;
        }
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        // Only a size the plug-in reports is applied to the parent window's client area.
        if (gui_->get_size(plugin_, &width, &height)) {
            resizeWindowClientArea(parent, static_cast<std::int32_t>(width),
                                   static_cast<std::int32_t>(height));
        }
        return true;
    }

    // [audio]
    void runBlock(BlockContext& context) {
        // Processing starts on the first block after activation or after finishProcessing. A
        // refusal silences this block, and the next block asks again.
        if (!processing_.load(std::memory_order_relaxed)) {
            if (!plugin_->start_processing(plugin_)) {
                clearOutputBuses(context);
                return;
            }
            processing_.store(true);
        }
        processClapBlock(block_, context);
    }

    nlohmann::json configuration_;
    // Kept until every other member is gone: the plug-in's code lives in it.
    std::shared_ptr<ClapLibrary> library_;
    // Mutable, with block_ and gate_: status hands the plug-in what waits for it before it saves
    // the state.
    mutable ClapHostState state_;
    // Handed to create_plugin by address, so the module must not be moved.
    clap_host host_{};
    const clap_plugin* plugin_ = nullptr;
    const clap_plugin_audio_ports* audioPorts_ = nullptr;
    const clap_plugin_params* params_ = nullptr;
    const clap_plugin_gui* gui_ = nullptr;
    mutable ClapBlock block_;
    mutable ProcessGate gate_;
    // Holds the text of the last block failure for processFault.
    PluginFault fault_;
    // Set by activate; larger blocks are refused in process.
    std::uint32_t maxBlockFrames_ = 0;
    std::uint32_t latency_ = 0;
    // Read by idle on the UI thread.
    std::atomic<bool> activated_{false};
    // Written on the audio thread, read by the teardown.
    std::atomic<bool> processing_{false};
    bool editorOpen_ = false;
    bool stateRefused_ = false;
};

} // namespace

// A failure in the constructor escapes as an exception, and no module is returned.
std::unique_ptr<Module> createClapModule(const nlohmann::json& configuration) {
    return std::make_unique<ClapModule>(configuration);
}

} // namespace velkaphon::rack
