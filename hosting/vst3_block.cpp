/*
 * Runs one VST3 processing call for a rack block, and a call with no frames that only flushes
 * parameter edits. processVstBlock takes waiting rack edits into the input change queues, copies
 * sanitised inputs into the host's channel buffers, zeroes the outputs, widens to 64-bit when the
 * host uses it, and turns rack events into the plug-in's event list with a transport context. If
 * process fails the rack outputs are cleared; otherwise reported values are stored, outputs
 * narrowed and copied back, and note and transport events returned to the rack. flushVstParameters
 * re-marks refused changes as waiting.
 */
#include "hosting/vst3_block.hpp"

#include "engine/note_velocity.hpp"
#include "hosting/block_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velkaphon::rack {

using namespace vst3;
using VstHostImpl::Host;

namespace {

// One queue a parameter at most, and the parameters are at most as many as the queues.
void queueParameterChanges(Host& host) {
    // Cleared first so the count starts at 0 and the first taken edit fills queue 0.
    host.changes.clear();
    // Always answers true, so every waiting edit is taken; index is the parameterValues place,
    // mapped to the plug-in's id, with the point at offset 0 so it applies from the block's start.
    host.parameterValues.takeEdits([&host](std::size_t index, double value) {
        host.changes.queues[static_cast<std::size_t>(host.changes.count++)].set(
            host.parameters[index].id, value, 0);
        return true;
    });
}

// The processor's own values reach the page and the controller; a rack edit stored since the
// block took its values is newer and keeps its value. Each queue found its parameter when the
// processor asked for it.
void storeOutputValues(Host& host) {
    // Only the first point of each output queue is read.
    for (int32 q = 0; q < host.outputChanges.count; ++q) {
        ValueQueue& queue = host.outputChanges.queues[static_cast<std::size_t>(q)];
        int32 offset = 0;
        double value = 0.0;
        const std::optional<std::size_t> index = queue.place();
        // A queue is skipped when it has no place, the place lies beyond either table, it has no
        // first point, or the value is NaN or infinite.
        if (!index || *index >= host.parameterValues.size() ||
            *index >= host.parameterSlots.size() || queue.getPoint(0, offset, value) != kResultOk ||
            !std::isfinite(value)) {
            continue;
        }
        // A reported 1.2 is kept as 1.0; report answers false while a rack edit waits or was
        // stored since the take, and then the controller is not flagged.
        if (host.parameterValues.report(*index, std::clamp(value, 0.0, 1.0))) {
            host.parameterSlots[*index].pendingForController.store(true, std::memory_order_release);
        }
    }
}

void copyInputs(Host& host, const BlockContext& context) {
    for (std::size_t bus = 0; bus < host.inputBuses.size(); ++bus) {
        AudioBusBuffers& buffers = host.inputBuffers[bus];
        // Rebuilt each block: channel c sets bit 1 << c, so channel 2 adds 4, where
        // copyFiniteSamples answers true.
        buffers.silenceFlags = 0;
        for (std::uint32_t c = 0; c < host.inputBuses[bus].channels; ++c) {
            const float* source = viewChannel(context.inputs, context.inputCount, bus, c);
            // Channels sit in one flat table with a fixed stride per bus, so bus 1 channel 0 is
            // entry kMaxPluginBusChannels.
            float* target = host.inputChannels32[bus * kMaxPluginBusChannels + c];
            if (copyFiniteSamples(source, target, context.frames)) {
                buffers.silenceFlags |= std::uint64_t{1} << c;
            }
        }
    }
}

void zeroOutputs(Host& host, std::uint32_t frames) {
    for (std::size_t bus = 0; bus < host.outputBuses.size(); ++bus) {
        host.outputBuffers[bus].silenceFlags = 0;
        for (std::uint32_t c = 0; c < host.outputBuses[bus].channels; ++c) {
            const std::size_t entry = bus * kMaxPluginBusChannels + c;
            // Zeroed before process so any channel the plug-in leaves unwritten is copied out as
            // zeros; in 64-bit mode the 32-bit buffers are later overwritten by narrowOutputs.
            std::fill_n(host.outputChannels32[entry], frames, 0.0f);
            if (host.use64Bit) {
                std::fill_n(host.outputChannels64[entry], frames, 0.0);
            }
        }
    }
}

void widenInputs(Host& host, std::uint32_t frames) {
    for (std::size_t bus = 0; bus < host.inputBuses.size(); ++bus) {
        for (std::uint32_t c = 0; c < host.inputBuses[bus].channels; ++c) {
            const std::size_t entry = bus * kMaxPluginBusChannels + c;
            // Runs after copyInputs, so the 64-bit buffers receive the already sanitised 32-bit
            // samples.
            std::copy_n(host.inputChannels32[entry], frames, host.inputChannels64[entry]);
        }
    }
}

void narrowOutputs(Host& host, std::uint32_t frames) {
    for (std::size_t bus = 0; bus < host.outputBuses.size(); ++bus) {
        for (std::uint32_t c = 0; c < host.outputBuses[bus].channels; ++c) {
            const std::size_t entry = bus * kMaxPluginBusChannels + c;
            const double* wide = host.outputChannels64[entry];
            float* narrow = host.outputChannels32[entry];
            for (std::uint32_t i = 0; i < frames; ++i) {
                // Each sample is converted back to float before copyOutputs reads the 32-bit
                // buffers.
                narrow[i] = static_cast<float>(wide[i]);
            }
        }
    }
}

Event sysExEvent(const std::array<std::uint8_t, 7>& message) {
    Event event{};
    event.type = Event::kDataEvent;
    event.data.size = static_cast<uint32>(message.size());
    event.data.type = DataEvent::kMidiSysEx;
    // The event keeps a pointer into message, not a copy, so message must still exist when the
    // processor reads it.
    event.data.bytes = message.data();
    return event;
}

Event noteEvent(const RackEvent& rack, bool on) {
    Event event{};
    // Status 0x93 gives channel 3, and data1 0xC5 is masked to pitch 0x45.
    const auto channel = static_cast<int16>(rack.status & 0x0F);
    const auto pitch = static_cast<int16>(rack.data1 & 0x7F);
    if (on) {
        event.type = Event::kNoteOnEvent;
        event.noteOn = {
            channel, pitch, 0.0f, static_cast<float>(normalisedNoteOnVelocity(rack.data2)), 0, -1};
    } else {
        event.type = Event::kNoteOffEvent;
        event.noteOff = {channel, pitch, static_cast<float>(normalisedVelocity(rack.data2)), -1,
                         0.0f};
    }
    return event;
}

// False for kinds the plug-in is not given.
bool toVstEvent(const RackEvent& rack, Event& event) {
    // The high nibble matters only for the generic Midi kind.
    const std::uint8_t type = rack.status & 0xF0;
    switch (rack.kind) {
    case RackEventKind::Start:
        event = sysExEvent(kVstStartSysEx);
        return true;
    case RackEventKind::Stop:
    // Stop and Ended both become the same stop message.
    case RackEventKind::Ended:
        event = sysExEvent(kVstStopSysEx);
        return true;
    case RackEventKind::NoteOn:
        event = noteEvent(rack, true);
        return true;
    case RackEventKind::NoteOff:
        event = noteEvent(rack, false);
        return true;
    case RackEventKind::Midi:
        if (type == 0x90 || type == 0x80) {
            // Status 0x90 with data2 0 becomes a note-off; any other channel message is not given
            // to the plug-in.
            event = noteEvent(rack, type == 0x90 && rack.data2 > 0);
            return true;
        }
        return false;
    }
    // Reached only for a kind no case names.
    return false;
}

void fillInputEvents(VstEvents& list, const BlockContext& context) {
    list.count = 0;
    // Events past the list's capacity are dropped, in rack order.
    for (std::uint64_t i = 0; i < context.eventCount && list.count < VstEvents::kCapacity; ++i) {
        const RackEvent& rack = context.events[i];
        Event event{};
        // With 128 frames an event at offset 128 or later is dropped.
        if (rack.sampleOffset >= context.frames || !toVstEvent(rack, event)) {
            continue;
        }
        // Every event goes to bus 0 with no musical position and no flags.
        event.busIndex = 0;
        event.sampleOffset = static_cast<int32>(rack.sampleOffset);
        event.ppqPosition = 0.0;
        event.flags = 0;
        list.events[static_cast<std::size_t>(list.count++)] = event;
    }
}

ProcessContext transportContext(const Host& host, const TransportInfo& transport) {
    ProcessContext context{};
    // Musical time, tempo and continuous time are always marked valid; playing and recording are
    // added only when the transport says so.
    context.state = ProcessContext::kProjectTimeMusicValid | ProcessContext::kTempoValid |
                    ProcessContext::kContTimeValid;
    if (transport.playing) {
        context.state |= ProcessContext::kPlaying;
    }
    if (transport.recording) {
        context.state |= ProcessContext::kRecording;
    }
    context.sampleRate = host.sampleRate;
    context.projectTimeSamples = transport.samplePosition;
    context.continousTimeSamples = transport.samplePosition;
    // Quarter notes from samples: position 96000 at 48000 Hz and 120 BPM gives 96000 / 48000 * 120
    // / 60 = 4.0.
    context.projectTimeMusic =
        static_cast<double>(transport.samplePosition) / host.sampleRate * transport.tempo / 60.0;
    context.tempo = transport.tempo;
    return context;
}

void copyOutputs(Host& host, BlockContext& context) {
    for (std::uint64_t view = 0; view < context.outputCount; ++view) {
        const PortBusSpan& output = context.outputs[view];
        for (std::uint32_t c = 0; c < output.channelCount; ++c) {
            // Rack views beyond the plug-in's buses or channels are given a null source.
            const float* source = nullptr;
            if (view < host.outputBuses.size() && c < host.outputBuses[view].channels) {
                source = host.outputChannels32[view * kMaxPluginBusChannels + c];
            }
            copyFiniteSamples(source, output.channels[c], context.frames);
        }
    }
}

RackEvent noteOut(RackEventKind kind, std::uint8_t status, int16 channel, int16 pitch,
                  std::uint8_t velocity, std::uint32_t offset) {
    RackEvent event;
    event.kind = kind;
    event.sampleOffset = offset;
    // Status 0x90 with channel 3 becomes 0x93; the channel is masked to four bits.
    event.status = static_cast<std::uint8_t>(status | (channel & 0x0F));
    event.data1 = static_cast<std::uint8_t>(pitch & 0x7F);
    event.data2 = velocity;
    return event;
}

bool isTransportSysEx(const DataEvent& data, std::uint8_t which) {
    // Both selectors are checked against the start message's first five bytes, so only the sixth
    // byte tells start from stop.
    return data.type == DataEvent::kMidiSysEx && data.size == 7 && data.bytes != nullptr &&
           std::memcmp(data.bytes, kVstStartSysEx.data(), 5) == 0 && data.bytes[5] == which &&
           data.bytes[6] == 0xF7;
}

void passOutputEvents(const VstEvents& list, BlockContext& context) {
    // With no sink, every output event is dropped.
    if (context.outputEvents == nullptr) {
        return;
    }
    for (int32 i = 0; i < list.count; ++i) {
        const Event& event = list.events[static_cast<std::size_t>(i)];
        // Offsets that are negative or reach the block's end are dropped.
        if (event.sampleOffset < 0 ||
            static_cast<std::uint32_t>(event.sampleOffset) >= context.frames) {
            continue;
        }
        const auto offset = static_cast<std::uint32_t>(event.sampleOffset);
        RackEvent rack;
        rack.sampleOffset = offset;
        if (event.type == Event::kNoteOnEvent) {
            // A note-on whose velocity is NaN is dropped: no velocity can be guessed for it.
            const auto velocity = noteOnVelocity(event.noteOn.velocity);
            if (!velocity) {
                continue;
            }
            rack = noteOut(RackEventKind::NoteOn, 0x90, event.noteOn.channel, event.noteOn.pitch,
                           *velocity, offset);
        } else if (event.type == Event::kNoteOffEvent) {
            // Unlike a note-on, every note-off is passed on, since noteOffVelocity always yields a
            // velocity.
            rack = noteOut(RackEventKind::NoteOff, 0x80, event.noteOff.channel, event.noteOff.pitch,
                           noteOffVelocity(event.noteOff.velocity), offset);
        } else if (event.type == Event::kDataEvent && isTransportSysEx(event.data, 1)) {
            rack.kind = RackEventKind::Start;
        } else if (event.type == Event::kDataEvent && isTransportSysEx(event.data, 2)) {
            rack.kind = RackEventKind::Ended;
        } else {
            // Any other event type or data message is not passed to the rack.
            continue;
        }
        context.outputEvents->push(rack);
    }
}

} // namespace

void processVstBlock(Host& host, VstEvents& inputEvents, VstEvents& outputEvents,
                     BlockContext& context) {
    // Edits are queued first, so those waiting now reach the plug-in in this very block.
    queueParameterChanges(host);
    copyInputs(host, context);
    zeroOutputs(host, context.frames);
    if (host.use64Bit) {
        widenInputs(host, context.frames);
    }
    fillInputEvents(inputEvents, context);
    // The plug-in appends to this list, so it must start empty each block.
    outputEvents.count = 0;

    ProcessContext transport = transportContext(host, context.transport);
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = host.use64Bit ? kSample64 : kSample32;
    data.numSamples = static_cast<int32>(context.frames);
    data.numInputs = host.inputBusCount;
    data.numOutputs = host.outputBusCount;
    data.inputs = host.inputBuffers.data();
    data.outputs = host.outputBuffers.data();
    data.inputParameterChanges = &host.changes;
    // Cleared before the call so storeOutputValues reads only values from this call.
    host.outputChanges.clear();
    data.outputParameterChanges = &host.outputChanges;
    data.inputEvents = &inputEvents;
    data.outputEvents = &outputEvents;
    data.processContext = &transport;
    // On failure nothing the plug-in wrote is stored or copied: the rack outputs are cleared
    // instead.
    if (host.processor->process(data) != kResultOk) {
        clearOutputBuses(context);
        return;
    }
    // Done before the outputs are narrowed and copied; neither step depends on it.
    storeOutputValues(host);
    if (host.use64Bit) {
        narrowOutputs(host, context.frames);
    }
    copyOutputs(host, context);
    passOutputEvents(outputEvents, context);
}

void flushVstParameters(Host& host) {
    // Same take as a block, so the edits leave the waiting bits and are ranked with a new block
    // number.
    queueParameterChanges(host);
    host.outputChanges.clear();
    ProcessData data;
    // Only the sample size and the two change lists are set here; the call carries no audio
    // buffers or events.
    data.symbolicSampleSize = host.use64Bit ? kSample64 : kSample32;
    data.inputParameterChanges = &host.changes;
    data.outputParameterChanges = &host.outputChanges;
    if (host.processor->process(data) == kResultOk) {
        storeOutputValues(host);
        return;
    }
    // A plug-in that refuses a call of no frames may have skipped its changes: the next block
    // sends them again.
    for (int32 q = 0; q < host.changes.count; ++q) {
        // Each refused queue is traced back to its place by id; an id vstParameterIndex does not
        // find is skipped.
        const ParamID id = host.changes.queues[static_cast<std::size_t>(q)].getParameterId();
        if (const std::optional<std::size_t> index = vstParameterIndex(host, id)) {
            host.parameterValues.editRefused(*index);
        }
    }
}

} // namespace velkaphon::rack
