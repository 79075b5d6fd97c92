// A CLAP plug-in for the tests. Each plug-in id of its factory shows one behaviour; build
// variants of this file break the entry itself (see CMakeLists.txt).

#include "abi/clap/audio_ports.hpp"
#include "abi/clap/entry.hpp"
#include "abi/clap/gui.hpp"
#include "abi/clap/latency.hpp"
#include "abi/clap/note_ports.hpp"
#include "abi/clap/params.hpp"
#include "abi/clap/state.hpp"
#include "abi/clap/thread_check.hpp"
#include "tests/plugins/clap_test_plugin/clap_test_probe.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// Marks the exported symbols so the host's loader can find them: dllexport on Windows, default
// visibility elsewhere, which keeps them visible even when the build hides symbols by default.
#define VELKAPHON_TEST_EXPORT __declspec(dllexport)
#else
#define VELKAPHON_TEST_EXPORT __attribute__((visibility("default")))
#endif

#ifndef VELKAPHON_CLAP_TEST_MAJOR
// Build variants override these defaults from the compiler command line; this one becomes the
// major number of the entry's CLAP version, so a variant can present an entry of another major.
#define VELKAPHON_CLAP_TEST_MAJOR 1
#endif
#ifndef VELKAPHON_CLAP_TEST_INIT_RESULT
// Value that initEntry hands back, so a variant can make the entry's init fail while still
// counting and logging the call.
#define VELKAPHON_CLAP_TEST_INIT_RESULT true
#endif
#ifndef VELKAPHON_CLAP_TEST_HAS_FACTORY
// When 0, entryFactory answers no id at all, not even the plug-in factory.
#define VELKAPHON_CLAP_TEST_HAS_FACTORY 1
#endif
#ifdef VELKAPHON_CLAP_TEST_BAD_ID
// This variant puts a byte that is not UTF-8 into the id as well as the name; otherwise only the
// name carries such bytes.
#define VELKAPHON_CLAP_TEST_BAD_TEXT_ID "velkaphon.test.bad-\xFF-id"
#else
#define VELKAPHON_CLAP_TEST_BAD_TEXT_ID "velkaphon.test.bad-text"
#endif
#ifndef VELKAPHON_CLAP_TEST_ENTRY_NAME
// Name of the exported entry object, so a variant can rename it and leave the library without the
// usual symbol.
#define VELKAPHON_CLAP_TEST_ENTRY_NAME clap_entry
#endif

namespace velkaphon::rack::testing {
namespace {

// One probe for the whole library: every instance and entry function adds to its counters and
// last-seen values, and the test reads it through velkaphon_clap_test_probe, so counts add up
// across all instances.
ClapTestProbe probe;

// Opens, appends and closes the file on each call, so every line is on disk even if the library is
// unmapped right after; with the variable unset or empty nothing is written, and a failed open is
// ignored.
void log(const std::string& line) {
    const char* path = std::getenv(kClapTestLogVariable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Runs when the library is mapped and when it is unmapped.
struct LoadMarker {
    // As a static object, its constructor logs before any entry function can run and its
    // destructor after the last one.
    LoadMarker() { log("load"); }
    ~LoadMarker() { log("unload"); }
} loadMarker;

// The fixed traits of one plug-in id; the table below sets only what differs from these defaults,
// and each instance points at one entry for its whole life.
struct Behaviour {
    const char* id;
    const char* name;
    // Gates only whether the audio-ports extension is offered; renderAudio still writes whatever
    // outputs the host passes.
    bool hasAudioPorts = true;
    std::uint32_t inputChannels = 2; // one input port of this width; none when 0
    std::uint32_t outputChannels = 2;
    std::uint32_t parameterCount = 0; // ids 100, 101, ...; the second is read-only
    // Makes parameterInfo flag the last parameter as hidden, for example index 599 of the 600.
    bool hidesLastParameter = false;
    // Also raises the range to 0..2 and the default to 1.0, so the default leaves the audio as it
    // is.
    bool gain = false; // the first parameter scales the audio
    // Offers the latency extension; the gain plug-in offers it with the default 0 samples, the
    // latency plug-in with 64.
    bool hasLatency = false;
    std::uint32_t latency = 0;
    // The preferred dialect is MIDI when this mask has the MIDI bit, otherwise CLAP.
    std::uint32_t noteDialects = 0; // one note port each way when not 0
    // Offers the state extension; rejectsState then makes loadState refuse every stream.
    bool hasState = false;
    bool rejectsState = false;
    bool hasGui = false;
    bool processFails = false; // while the probe says so
    // initPlugin still records its thread and runs fully, then returns false.
    bool initFails = false;
    // Asks the host for a restart on every process call, before any failure check.
    bool requestsRestart = false;
    bool echoesEvents = false; // and adds a MIDI event just past the block
    // process throws after it has recorded the block in the probe, so the test can still see the
    // call.
    bool throwsInProcess = false;
    // Loads a preset of its own in on_main_thread and reports its read-only parameter from
    // process; keeps the call log.
    bool ownPresets = false;
};

// Parameter ids are this plus the index; parameterIndex maps them back, for example 101 to index
// 1.
constexpr std::uint32_t kFirstParameterId = 100;

// Order matters: descriptors.list and createPlugin use the same indices, and descriptorAt relies
// on the text-id entry being last.
const Behaviour kBehaviours[] = {
    {.id = "velkaphon.test.gain",
     .name = "Test Gain",
     .parameterCount = 1,
     .gain = true,
     .hasLatency = true,
     .hasState = true},
    {.id = "velkaphon.test.latency", .name = "Test Latency", .hasLatency = true, .latency = 64},
    {.id = "velkaphon.test.note-echo",
     .name = "Test Note Echo",
     .inputChannels = 0,
     .noteDialects = CLAP_NOTE_DIALECT_CLAP,
     .echoesEvents = true},
    {.id = "velkaphon.test.midi-echo",
     .name = "Test MIDI Echo",
     .inputChannels = 0,
     .noteDialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI,
     .echoesEvents = true},
    {.id = "velkaphon.test.many-params",
     .name = "Test Many Parameters",
     .parameterCount = 600,
     .hidesLastParameter = true},
    {.id = "velkaphon.test.rejects-state",
     .name = "Test Rejects State",
     .hasState = true,
     .rejectsState = true},
    {.id = "velkaphon.test.gui", .name = "Test Editor", .hasGui = true},
    {.id = "velkaphon.test.process-error", .name = "Test Process Error", .processFails = true},
    {.id = "velkaphon.test.requests-restart",
     .name = "Test Requests Restart",
     .requestsRestart = true},
    {.id = "velkaphon.test.no-audio-ports", .name = "Test No Audio Ports", .hasAudioPorts = false},
    {.id = "velkaphon.test.throws", .name = "Test Throws", .throwsInProcess = true},
    {.id = "velkaphon.test.init-fails", .name = "Test Init Fails", .initFails = true},
    {.id = "velkaphon.test.own-presets",
     .name = "Test Own Presets",
     .parameterCount = 2,
     .noteDialects = CLAP_NOTE_DIALECT_MIDI,
     .hasState = true,
     .ownPresets = true},
    // A text that is not UTF-8, as careless plug-ins hand over.
    {.id = VELKAPHON_CLAP_TEST_BAD_TEXT_ID, .name = "Bad \xFF\xC3 Name \xE2\x82"},
};
// 14 with the table as it stands, so the default factory lists 15 slots.
constexpr std::uint32_t kBehaviourCount = sizeof(kBehaviours) / sizeof(kBehaviours[0]);

// Null-terminated, as CLAP requires of a feature list; all ids share it.
const char* const kFeatures[] = {"audio-effect", nullptr};

// Built at load time from kBehaviours, so list[i] describes kBehaviours[i] and createPlugin can
// hand out &list[i] for a matched id.
struct Descriptors {
    clap_plugin_descriptor list[kBehaviourCount];

    Descriptors() {
        for (std::uint32_t i = 0; i < kBehaviourCount; ++i) {
            // Same vendor, version and features for every id; the empty strings fill the url,
            // manual, support and description fields.
            list[i] = {kClapVersion,
                       kBehaviours[i].id,
                       kBehaviours[i].name,
                       "VELKAPHON Tests",
                       "",
                       "",
                       "",
                       "1.0.0",
                       "",
                       kFeatures};
        }
    }
} descriptors;

#ifdef VELKAPHON_CLAP_TEST_PLUGIN_COUNT
// A variant that sets a count lists that many slots with no null gap.
constexpr std::uint32_t kPluginCount = VELKAPHON_CLAP_TEST_PLUGIN_COUNT;
#else
// One slot more than there are behaviours, for the null slot descriptorAt puts in.
constexpr std::uint32_t kPluginCount = kBehaviourCount + 1;
#endif

// The variant whose first plug-in is the one with the text id starts the behaviours there.
#ifdef VELKAPHON_CLAP_TEST_TEXT_ID_FIRST
constexpr std::uint32_t kFirstBehaviour = kBehaviourCount - 1;
#else
// Offset into the table for the first slot; only the repeating path of descriptorAt uses it.
constexpr std::uint32_t kFirstBehaviour = 0;
#endif

// The factory lists the behaviours in order with a null slot before the last one, so that a scan
// must go on past it. Variants of a given count repeat the behaviours instead.
const clap_plugin_descriptor* descriptorAt(std::uint32_t index) {
    // Also answers the out-of-range indices a host may ask for with null instead of reading past
    // the list.
    if (index >= kPluginCount) {
        return nullptr;
    }
    // Repeating path: with a count of 30 and 14 behaviours, index 15 gives (15 + 0) % 14 = 1, the
    // latency plug-in; in the text-id-first variant index 0 gives 13, the text-id entry.
    if (kPluginCount != kBehaviourCount + 1) {
        return &descriptors.list[(index + kFirstBehaviour) % kBehaviourCount];
    }
    // With 14 behaviours, last is 13: indices 0 to 12 give the same entries, 13 gives null, and 14
    // gives entry 13.
    const std::uint32_t last = kBehaviourCount - 1;
    if (index == last) {
        return nullptr;
    }
    // Only indices 0 to 12 and 14 reach here; the second case maps index 14 back to the last
    // entry.
    return &descriptors.list[index < last ? index : last];
}

struct Instance {
    clap_plugin plugin{};
    const Behaviour* behaviour = nullptr;
    const clap_host* host = nullptr;
    // One value per parameter, indexed by id minus 100; sized at creation, and loadState only
    // swaps in a vector of the same size.
    std::vector<double> values;
    // Set by activate and startProcessing and their counterparts; flushParameters reads both to
    // record how the host calls flush.
    bool active = false;
    bool processing = false;
    // Where the next block should start; activate resets it to 0, and runOwnPresets flags a block
    // that starts earlier.
    std::int64_t nextSteadyTime = 0;
    // Set only by runOwnPresets; stopProcessing counts a call from any other thread as off the
    // audio thread.
    std::thread::id processThread;
    // The first value moved in the plug-in's own window, not yet reported to the host.
    bool windowChangeWaits = false;
};

// The most recent instance, while it lives.
Instance* lastInstance = nullptr;

// Recovers the Instance that createPlugin put into plugin_data; every callback goes through this.
Instance& instanceOf(const clap_plugin* plugin) {
    return *static_cast<Instance*>(plugin->plugin_data);
}

const Behaviour& behaviourOf(const clap_plugin* plugin) {
    return *instanceOf(plugin).behaviour;
}

// Asks the host each time; the result is null when the host has no thread-check extension, and
// callers test it before use.
const clap_host_thread_check* threadCheckOf(const Instance& instance) {
    return static_cast<const clap_host_thread_check*>(
        instance.host->get_extension(instance.host, CLAP_EXT_THREAD_CHECK));
}

// The middle of the 0..1 range for ordinary parameters, and unity gain within 0..2 for the gain
// plug-in.
double defaultValue(const Behaviour& behaviour) {
    return behaviour.gain ? 1.0 : 0.5;
}

// The first test comes first so the unsigned subtraction cannot wrap: id 99 gives -1, id 100 gives
// 0, and id 100 plus the count gives -1.
int parameterIndex(const Instance& instance, clap_id id) {
    if (id < kFirstParameterId || id - kFirstParameterId >= instance.values.size()) {
        return -1;
    }
    return static_cast<int>(id - kFirstParameterId);
}

// Parameters.

std::uint32_t parameterCount(const clap_plugin* plugin) {
    // Same count the instance's values were sized with, so every listed id has a value.
    return behaviourOf(plugin).parameterCount;
}

bool parameterInfo(const clap_plugin* plugin, std::uint32_t index, clap_param_info* info) {
    const Behaviour& behaviour = behaviourOf(plugin);
    if (index >= behaviour.parameterCount) {
        return false;
    }
    *info = {};
    info->id = kFirstParameterId + index;
    // Index 1 is read-only in every behaviour that has two or more parameters, which are the
    // many-parameters and own-presets plug-ins.
    info->flags = CLAP_PARAM_IS_AUTOMATABLE | (index == 1 ? CLAP_PARAM_IS_READONLY : 0);
    if (behaviour.hidesLastParameter && index + 1 == behaviour.parameterCount) {
        info->flags |= CLAP_PARAM_IS_HIDDEN;
    }
    // Only the gain plug-in is named Gain, and it has one parameter; the others get names such as
    // Parameter 0.
    const std::string name = behaviour.gain ? "Gain" : "Parameter " + std::to_string(index);
    // snprintf cuts the name to the fixed field and always ends it with a terminator.
    std::snprintf(info->name, sizeof(info->name), "%s", name.c_str());
    info->min_value = 0.0;
    info->max_value = behaviour.gain ? 2.0 : 1.0;
    // While the probe says values are unknown, the default is NaN and parameterValue refuses, so
    // the host gets no usable value from either.
    info->default_value =
        probe.valuesUnknown ? std::numeric_limits<double>::quiet_NaN() : defaultValue(behaviour);
    return true;
}

bool parameterValue(const clap_plugin* plugin, clap_id id, double* value) {
    const Instance& instance = instanceOf(plugin);
    const int index = parameterIndex(instance, id);
    // Unknown ids and the unknown-values switch both make the host's query fail without touching
    // value.
    if (index < 0 || probe.valuesUnknown) {
        return false;
    }
    *value = instance.values[static_cast<std::size_t>(index)];
    return true;
}

// No value-to-text or text-to-value conversion: the host has to format and parse values itself.
bool noText(const clap_plugin*, clap_id, double, char*, std::uint32_t) {
    return false;
}

bool noValue(const clap_plugin*, clap_id, const char*, double*) {
    return false;
}

// Skips events outside the core space and every event other than a parameter value; values for
// unknown ids are dropped, and known ones are stored as sent, with no clamping to the range.
void applyParameterEvents(Instance& instance, const clap_input_events* in) {
    for (std::uint32_t i = 0; i < in->size(in); ++i) {
        const clap_event_header* header = in->get(in, i);
        if (header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
            header->type != CLAP_EVENT_PARAM_VALUE) {
            continue;
        }
        const auto* event = reinterpret_cast<const clap_event_param_value*>(header);
        const int index = parameterIndex(instance, event->param_id);
        if (index >= 0) {
            instance.values[static_cast<std::size_t>(index)] = event->value;
        }
    }
}

// False when the host has no thread-check extension, so callers treat that host as calling off the
// audio thread.
bool onAudioThread(const Instance& instance) {
    const clap_host_thread_check* check = threadCheckOf(instance);
    return check != nullptr && check->is_audio_thread(instance.host);
}

// The call log counts every parameter event and note the plug-in is handed.
void logInputEvents(const clap_input_events* in) {
    for (std::uint32_t i = 0; i < in->size(in); ++i) {
        const std::uint16_t type = in->get(in, i)->type;
        if (type == CLAP_EVENT_PARAM_VALUE) {
            ++probe.parameterEventsSeen;
        } else if (type == CLAP_EVENT_MIDI || type == CLAP_EVENT_NOTE_ON ||
                   type == CLAP_EVENT_NOTE_OFF) {
            ++probe.notesSeen;
        }
    }
}

// Tells the host the parameter's new value, which the plug-in set by itself.
void reportValue(const clap_output_events* out, clap_id id, double value) {
    // Time 0 puts the report at the start of the block; the -1 fields leave the value unbound to
    // any note, port, channel or key, and a refused push is ignored.
    clap_event_param_value report{};
    report.header = {sizeof(report), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    report.param_id = id;
    report.note_id = -1;
    report.port_index = -1;
    report.channel = -1;
    report.key = -1;
    report.value = value;
    out->try_push(out, &report.header);
}

// Sends the pending change once and clears the flag, so the flush or process call that comes next
// sends nothing more.
void reportWindowChange(Instance& instance, const clap_output_events* out) {
    if (instance.windowChangeWaits) {
        instance.windowChangeWaits = false;
        reportValue(out, kFirstParameterId, instance.values[0]);
    }
}

// Installed into the probe by velkaphon_clap_test_probe; acts as if the user moved the first
// parameter in the plug-in's window, then asks for a flush so the report leaves with the next
// flush or process call.
void changeInLastWindow(double value) {
    Instance* instance = lastInstance;
    // Does nothing once the last instance is destroyed, or when it has no parameters.
    if (instance == nullptr || instance->values.empty()) {
        return;
    }
    instance->values[0] = value;
    instance->windowChangeWaits = true;
    const auto* params = static_cast<const clap_host_params*>(
        instance->host->get_extension(instance->host, CLAP_EXT_PARAMS));
    params->request_flush(instance->host);
}

// Host's flush outside or alongside process: records how it was called, applies incoming values,
// runs the probe's hook, then reports a pending window change.
void flushParameters(const clap_plugin* plugin, const clap_input_events* in,
                     const clap_output_events* out) {
    Instance& instance = instanceOf(plugin);
    // Both flags only ever turn on, so one flush in the wrong state stays visible for the rest of
    // the test.
    probe.flushWhileProcessing = probe.flushWhileProcessing || instance.processing;
    probe.flushWhileActiveOffAudioThread =
        probe.flushWhileActiveOffAudioThread || (instance.active && !onAudioThread(instance));
    if (instance.behaviour->ownPresets) {
        ++probe.flushCalls;
        logInputEvents(in);
    }
    // Incoming values are applied before the hook and the window report, so a window change made
    // in the hook wins over them.
    applyParameterEvents(instance, in);
    if (probe.duringProcess != nullptr) {
        probe.duringProcess();
    }
    reportWindowChange(instance, out);
}

// Field order of clap_plugin_params: count, info, value, value to text, text to value, flush.
constexpr clap_plugin_params kParams{parameterCount, parameterInfo, parameterValue,
                                     noText,         noValue,       flushParameters};

// Audio and note ports.

std::uint32_t audioPortCount(const clap_plugin* plugin, bool isInput) {
    const Behaviour& behaviour = behaviourOf(plugin);
    // One port per direction with any channels: the note-echo plug-in, with 0 input channels, has
    // only an output port.
    return (isInput ? behaviour.inputChannels : behaviour.outputChannels) != 0 ? 1 : 0;
}

bool audioPort(const clap_plugin* plugin, std::uint32_t index, bool isInput,
               clap_audio_port_info* info) {
    if (index >= audioPortCount(plugin, isInput)) {
        return false;
    }
    const Behaviour& behaviour = behaviourOf(plugin);
    *info = {};
    info->id = 0;
    std::snprintf(info->name, sizeof(info->name), "%s", isInput ? "Main In" : "Main Out");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = isInput ? behaviour.inputChannels : behaviour.outputChannels;
    // Only a two-channel port gets the stereo type; other widths get no type.
    info->port_type = info->channel_count == 2 ? CLAP_PORT_STEREO : nullptr;
    // No in-place pairing, so the host keeps separate input and output buffers.
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

constexpr clap_plugin_audio_ports kAudioPorts{audioPortCount, audioPort};

// One note port each way for any instance, but the extension is offered only when the behaviour
// names dialects.
std::uint32_t notePortCount(const clap_plugin*, bool) {
    return 1;
}

bool notePort(const clap_plugin* plugin, std::uint32_t index, bool isInput,
              clap_note_port_info* info) {
    if (index != 0) {
        return false;
    }
    const std::uint32_t dialects = behaviourOf(plugin).noteDialects;
    *info = {};
    info->supported_dialects = dialects;
    // The own-presets plug-in supports only MIDI and prefers it; the note-echo plug-in gets CLAP.
    info->preferred_dialect =
        (dialects & CLAP_NOTE_DIALECT_MIDI) != 0 ? CLAP_NOTE_DIALECT_MIDI : CLAP_NOTE_DIALECT_CLAP;
    std::snprintf(info->name, sizeof(info->name), "%s", isInput ? "Notes In" : "Notes Out");
    return true;
}

constexpr clap_plugin_note_ports kNotePorts{notePortCount, notePort};

// Latency and state.

std::uint32_t latencyOf(const clap_plugin* plugin) {
    return behaviourOf(plugin).latency;
}

constexpr clap_plugin_latency kLatency{latencyOf};

// The state is the parameter values, 8 bytes each.
bool saveState(const clap_plugin* plugin, const clap_ostream* stream) {
    const Instance& instance = instanceOf(plugin);
    const auto size = static_cast<std::uint64_t>(instance.values.size() * sizeof(double));
    return size == 0 ||
           stream->write(stream, instance.values.data(), size) == static_cast<std::int64_t>(size);
}

// Reads into a separate vector, so a short or failed read leaves the current values as they were;
// the stream must yield the whole size in one read.
bool loadState(const clap_plugin* plugin, const clap_istream* stream) {
    Instance& instance = instanceOf(plugin);
    if (instance.behaviour->rejectsState) {
        return false;
    }
    std::vector<double> values(instance.values.size());
    const auto size = static_cast<std::int64_t>(values.size() * sizeof(double));
    if (size != 0 &&
        stream->read(stream, values.data(), static_cast<std::uint64_t>(size)) != size) {
        return false;
    }
    instance.values = values;
    return true;
}

constexpr clap_plugin_state kState{saveState, loadState};

// An embedded editor that exists only as counters.

bool embeddedWin32(const clap_plugin*, const char* api, bool isFloating) {
    return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_WIN32) == 0 && !isFloating;
}

bool preferredApi(const clap_plugin*, const char** api, bool* isFloating) {
    *api = CLAP_WINDOW_API_WIN32;
    *isFloating = false;
    return true;
}

// Counts only editors it agrees to create.
bool createGui(const clap_plugin* plugin, const char* api, bool isFloating) {
    if (!embeddedWin32(plugin, api, isFloating)) {
        return false;
    }
    ++probe.guiCreated;
    return true;
}

void destroyGui(const clap_plugin*) {
    ++probe.guiDestroyed;
}

bool guiSize(const clap_plugin*, std::uint32_t* width, std::uint32_t* height) {
    *width = 320;
    *height = 200;
    return true;
}

bool refuseScale(const clap_plugin*, double) {
    return false;
}

// Fills the resize query of the gui table, so the host sees an editor of fixed size.
bool cannot(const clap_plugin*) {
    return false;
}

bool noHints(const clap_plugin*, clap_gui_resize_hints*) {
    return false;
}

bool noAdjust(const clap_plugin*, std::uint32_t*, std::uint32_t*) {
    return false;
}

bool noResize(const clap_plugin*, std::uint32_t, std::uint32_t) {
    return false;
}

// Counts every parent set, even those it refuses for a null window or another api.
bool attach(const clap_plugin*, const clap_window* window) {
    ++probe.guiParentSets;
    return window != nullptr && window->api != nullptr &&
           std::strcmp(window->api, CLAP_WINDOW_API_WIN32) == 0;
}

bool noTransient(const clap_plugin*, const clap_window*) {
    return false;
}

void ignoreTitle(const clap_plugin*, const char*) {}

bool showGui(const clap_plugin*) {
    ++probe.guiShown;
    return true;
}

bool hideGui(const clap_plugin*) {
    ++probe.guiHidden;
    return true;
}

// Field order of clap_plugin_gui: api support, preferred api, create, destroy, scale, size, can
// resize, hints, adjust, set size, parent, transient, title, show, hide.
constexpr clap_plugin_gui kGui{embeddedWin32, preferredApi, createGui,   destroyGui, refuseScale,
                               guiSize,       cannot,       noHints,     noAdjust,   noResize,
                               attach,        noTransient,  ignoreTitle, showGui,    hideGui};

// The instance.

bool initPlugin(const clap_plugin* plugin) {
    // Runs in full before the initFails check, so the probe records the thread even for the
    // failing plug-in.
    Instance& instance = instanceOf(plugin);
    if (const clap_host_thread_check* check = threadCheckOf(instance)) {
        // Holds the answer from the latest init only; it is left as it was when the host has no
        // thread check.
        probe.initOnMainThread = check->is_main_thread(instance.host);
    }
    // Asks for a flush from init, so the test can see when the host first calls flush on this
    // instance.
    if (instance.behaviour->ownPresets) {
        const auto* params = static_cast<const clap_host_params*>(
            instance.host->get_extension(instance.host, CLAP_EXT_PARAMS));
        params->request_flush(instance.host);
    }
    return !instance.behaviour->initFails;
}

// Clears lastInstance only when it is this one, so the window hook cannot reach freed memory; an
// older live instance does not take its place.
void destroyPlugin(const clap_plugin* plugin) {
    ++probe.pluginsDestroyed;
    if (lastInstance == &instanceOf(plugin)) {
        lastInstance = nullptr;
    }
    delete &instanceOf(plugin);
}

// The minimum frame count is ignored; only the rate and the maximum go to the probe.
bool activate(const clap_plugin* plugin, double sampleRate, std::uint32_t,
              std::uint32_t maxFrames) {
    Instance& instance = instanceOf(plugin);
    instance.active = true;
    // Each activation starts a new timeline, so a block at 0 after reactivation is not taken as
    // going back.
    instance.nextSteadyTime = 0;
    ++probe.activateCalls;
    probe.lastActivateSampleRate = sampleRate;
    probe.lastActivateMaxFrames = maxFrames;
    return true;
}

void deactivate(const clap_plugin* plugin) {
    instanceOf(plugin).active = false;
    ++probe.deactivateCalls;
}

bool startProcessing(const clap_plugin* plugin) {
    instanceOf(plugin).processing = true;
    ++probe.startProcessingCalls;
    return true;
}

// Counts the call as off the audio thread when either the host denies it is on the audio thread or
// the thread differs from the one that last ran the own-presets process.
void stopProcessing(const clap_plugin* plugin) {
    Instance& instance = instanceOf(plugin);
    instance.processing = false;
    ++probe.stopProcessingCalls;
    if (!onAudioThread(instance) || std::this_thread::get_id() != instance.processThread) {
        ++probe.stopProcessingOffAudioThread;
    }
}

void reset(const clap_plugin*) {}

// Pairs each output port with the input port of the same index; channels without input are
// silenced, and gain is the first parameter only for the gain plug-in, so gain 0.5 on a sample of
// 0.8 gives 0.4f.
void renderAudio(const Instance& instance, const clap_process* process) {
    const double gain = instance.behaviour->gain ? instance.values[0] : 1.0;
    for (std::uint32_t port = 0; port < process->audio_outputs_count; ++port) {
        const clap_audio_buffer& output = process->audio_outputs[port];
        const clap_audio_buffer* input =
            port < process->audio_inputs_count ? &process->audio_inputs[port] : nullptr;
        for (std::uint32_t channel = 0; channel < output.channel_count; ++channel) {
            const bool hasInput = input != nullptr && channel < input->channel_count;
            for (std::uint32_t frame = 0; frame < process->frames_count; ++frame) {
                const double sample = hasInput ? input->data32[channel][frame] : 0.0;
                output.data32[channel][frame] = static_cast<float>(sample * gain);
            }
        }
    }
}

// Keeps at most the first 8 events; slots past the current count, and the note or MIDI fields of
// other event types, keep what an earlier block left there.
void recordInputEvents(const clap_input_events* in) {
    for (std::uint32_t i = 0; i < in->size(in) && i < 8; ++i) {
        const clap_event_header* header = in->get(in, i);
        probe.lastEventTypes[i] = header->type;
        probe.lastEventTimes[i] = header->time;
        if (header->type == CLAP_EVENT_MIDI) {
            const auto* midi = reinterpret_cast<const clap_event_midi*>(header);
            // Copies the three data bytes of the MIDI event.
            std::memcpy(probe.lastMidiBytes[i], midi->data, 3);
        } else if (header->type == CLAP_EVENT_NOTE_ON || header->type == CLAP_EVENT_NOTE_OFF) {
            const auto* note = reinterpret_cast<const clap_event_note*>(header);
            probe.lastNoteKeys[i] = note->key;
            probe.lastNoteVelocities[i] = note->velocity;
        }
    }
}

// Value onMainThread gives the first parameter when the own preset loads.
constexpr double kPresetValue = 0.25;
// Value the own-presets plug-in gives its read-only second parameter and reports from process.
constexpr double kReportedValue = 0.125;

// The call log's part of process; asks for on_main_thread once, as a preset browser would, and
// reports a new value of the read-only parameter once.
void runOwnPresets(Instance& instance, const clap_process* process) {
    logInputEvents(process->in_events);
    instance.processThread = std::this_thread::get_id();
    // Stays set once the timeline goes back: after a block at 0 of 256 frames, the next must start
    // at 256 or later, so one at 128 sets it.
    probe.steadyTimeWentBack =
        probe.steadyTimeWentBack || process->steady_time < instance.nextSteadyTime;
    instance.nextSteadyTime = process->steady_time + process->frames_count;
    if (instance.values[1] == kReportedValue) {
        return;
    }
    instance.values[1] = kReportedValue;
    reportValue(process->out_events, kFirstParameterId + 1, kReportedValue);
    // Leads to onMainThread, where the preset loads.
    instance.host->request_callback(instance.host);
}

// The probe's run during process, and its own value for the first parameter.
void moveOwnValue(Instance& instance, const clap_process* process) {
    if (probe.duringProcess != nullptr) {
        probe.duringProcess();
    }
    if (probe.ownValue < 0.0 || instance.values.empty()) {
        return;
    }
    instance.values[0] = probe.ownValue;
    reportValue(process->out_events, kFirstParameterId, probe.ownValue);
}

// Notes go back with their velocity narrowed to float, as a plug-in that keeps it in float
// sends it.
void echoEvents(const clap_process* process) {
    for (std::uint32_t i = 0; i < probe.lastInputEventCount; ++i) {
        const clap_event_header* header = process->in_events->get(process->in_events, i);
        if (header->type == CLAP_EVENT_NOTE_ON || header->type == CLAP_EVENT_NOTE_OFF) {
            clap_event_note note = *reinterpret_cast<const clap_event_note*>(header);
            // Velocity travels as a double; the round trip through float drops the precision float
            // cannot hold.
            note.velocity = static_cast<float>(note.velocity);
            process->out_events->try_push(process->out_events, &note.header);
        } else {
            process->out_events->try_push(process->out_events, header);
        }
    }
    clap_event_midi late{};
    late.header = {sizeof(late), process->frames_count, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI,
                   0};
    late.data[0] = 0x90;
    late.data[1] = 1;
    late.data[2] = 1;
    process->out_events->try_push(process->out_events, &late.header);
}

// Records the block in the probe first, then fails on purpose where the behaviour says, then
// applies events, own changes and echoes, and renders audio last.
clap_process_status process(const clap_plugin* plugin, const clap_process* process) {
    Instance& instance = instanceOf(plugin);
    ++probe.processCalls;
    probe.lastFrames = process->frames_count;
    probe.lastSteadyTime = process->steady_time;
    probe.lastTransportFlags = process->transport != nullptr ? process->transport->flags : 0;
    probe.lastTempo = process->transport != nullptr ? process->transport->tempo : 0.0;
    // Must be set before echoEvents, which reads this count.
    probe.lastInputEventCount = process->in_events->size(process->in_events);
    probe.lastSongPosBeats = process->transport != nullptr ? process->transport->song_pos_beats : 0;
    probe.lastSongPosSeconds =
        process->transport != nullptr ? process->transport->song_pos_seconds : 0;
    // -1 marks a block with no input port, no input channel or no frames.
    probe.lastFirstInputSample = process->audio_inputs_count > 0 &&
                                         process->audio_inputs[0].channel_count > 0 &&
                                         process->frames_count > 0
                                     ? process->audio_inputs[0].data32[0][0]
                                     : -1.0f;
    recordInputEvents(process->in_events);
    if (instance.behaviour->throwsInProcess) {
        throw std::runtime_error("The CLAP test plug-in failed on purpose.");
    }
    if (const clap_host_thread_check* check = threadCheckOf(instance)) {
        probe.processOnAudioThread = check->is_audio_thread(instance.host);
    }
    if (instance.behaviour->requestsRestart) {
        instance.host->request_restart(instance.host);
    }
    // Fails only while the behaviour and the probe both ask for it, so a test can turn the error
    // off and on.
    if (instance.behaviour->processFails && probe.processFails) {
        return CLAP_PROCESS_ERROR;
    }
    // Host values go in first, so the probe's own value and a window change in the same block
    // override them, and renderAudio then uses the newest gain.
    applyParameterEvents(instance, process->in_events);
    moveOwnValue(instance, process);
    reportWindowChange(instance, process->out_events);
    if (instance.behaviour->ownPresets) {
        runOwnPresets(instance, process);
    }
    if (instance.behaviour->echoesEvents) {
        echoEvents(process);
    }
    renderAudio(instance, process);
    return CLAP_PROCESS_CONTINUE;
}

// Each extension is offered only when the behaviour has it; for example params needs a non-zero
// count, so the gain plug-in has it and the latency plug-in does not.
const void* pluginExtension(const clap_plugin* plugin, const char* id) {
    const Behaviour& behaviour = behaviourOf(plugin);
    const auto is = [id](const char* name) {
        return std::strcmp(id, name) == 0;
    };
    if (is(CLAP_EXT_AUDIO_PORTS) && behaviour.hasAudioPorts) {
        return &kAudioPorts;
    }
    if (is(CLAP_EXT_PARAMS) && behaviour.parameterCount != 0) {
        return &kParams;
    }
    if (is(CLAP_EXT_LATENCY) && behaviour.hasLatency) {
        return &kLatency;
    }
    if (is(CLAP_EXT_NOTE_PORTS) && behaviour.noteDialects != 0) {
        return &kNotePorts;
    }
    if (is(CLAP_EXT_STATE) && behaviour.hasState) {
        return &kState;
    }
    if (is(CLAP_EXT_GUI) && behaviour.hasGui) {
        return &kGui;
    }
    return nullptr;
}

// The preset-loading plug-in loads its preset here and tells the host its values changed.
void onMainThread(const clap_plugin* plugin) {
    ++probe.mainThreadCalls;
    Instance& instance = instanceOf(plugin);
    if (!instance.behaviour->ownPresets) {
        return;
    }
    instance.values[0] = kPresetValue;
    const auto* params = static_cast<const clap_host_params*>(
        instance.host->get_extension(instance.host, CLAP_EXT_PARAMS));
    if (params != nullptr) {
        params->rescan(instance.host, CLAP_PARAM_RESCAN_VALUES);
    }
}

// The factory.

std::uint32_t pluginCount(const clap_plugin_factory*) {
    // Includes the null slot in the default build, so a host scanning up to this count meets it
    // before the last entry.
    return kPluginCount;
}

const clap_plugin_descriptor* pluginDescriptor(const clap_plugin_factory*, std::uint32_t index) {
    return descriptorAt(index);
}

// Matches the id against the table, not the factory slots, so the null slot and repeated slots do
// not matter; an unknown id gives null and the probe is not touched.
const clap_plugin* createPlugin(const clap_plugin_factory*, const clap_host* host,
                                const char* pluginId) {
    for (std::uint32_t i = 0; i < kBehaviourCount; ++i) {
        if (std::strcmp(pluginId, kBehaviours[i].id) != 0) {
            continue;
        }
        auto* instance = new Instance;
        instance->behaviour = &kBehaviours[i];
        instance->host = host;
        // Every parameter starts at the behaviour's default.
        instance->values.assign(kBehaviours[i].parameterCount, defaultValue(kBehaviours[i]));
        // Field order of clap_plugin: descriptor, data, init, destroy, activate, deactivate, start
        // and stop processing, reset, process, extension, main-thread callback.
        instance->plugin = {
            &descriptors.list[i], instance,        initPlugin,     destroyPlugin, activate,
            deactivate,           startProcessing, stopProcessing, reset,         process,
            pluginExtension,      onMainThread};
        ++probe.pluginsCreated;
        // The newest instance takes over the window hook, even when an older one still lives.
        lastInstance = instance;
        return &instance->plugin;
    }
    return nullptr;
}

constexpr clap_plugin_factory kFactory{pluginCount, pluginDescriptor, createPlugin};

// The entry.

bool initEntry(const char* path) {
    ++probe.initCalls;
    log(std::string("init ") + path);
    return VELKAPHON_CLAP_TEST_INIT_RESULT;
}

void deinitEntry() {
    // Slow, as real plug-ins are, so that a host that lets a new init overtake it is caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++probe.deinitCalls;
    log("deinit");
}

// Logs every id asked for, so the log shows which factories the host looked up.
const void* entryFactory(const char* id) {
    log(std::string("factory ") + id);
    if (VELKAPHON_CLAP_TEST_HAS_FACTORY && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) {
        return &kFactory;
    }
    return nullptr;
}

} // namespace
} // namespace velkaphon::rack::testing

extern "C" {

// A const object at namespace scope has internal linkage in C++, so this extern declaration with
// the export mark is what keeps the entry visible to the loader.
VELKAPHON_TEST_EXPORT extern const velkaphon::rack::clap_plugin_entry
    VELKAPHON_CLAP_TEST_ENTRY_NAME;
// The first version number comes from the build variant; the other two are fixed.
const velkaphon::rack::clap_plugin_entry VELKAPHON_CLAP_TEST_ENTRY_NAME = {
    {VELKAPHON_CLAP_TEST_MAJOR, 2, 10},
    velkaphon::rack::testing::initEntry,
    velkaphon::rack::testing::deinitEntry,
    velkaphon::rack::testing::entryFactory,
};

// Installs the window hook on every call and hands out the single probe, through which the test
// reads counters and sets its switches.
VELKAPHON_TEST_EXPORT velkaphon::rack::testing::ClapTestProbe* velkaphon_clap_test_probe() {
    velkaphon::rack::testing::probe.changeInWindow = velkaphon::rack::testing::changeInLastWindow;
    return &velkaphon::rack::testing::probe;
}
}
