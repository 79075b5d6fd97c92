/*
 * Runs one block of a hosted CLAP plug-in. processClapBlock copies the rack's input audio into the
 * block's own channel storage and clears the output storage. It queues pending parameter edits,
 * then note events, then fills the transport. After the plug-in's process call it copies the audio
 * back and stores the parameter values the plug-in reported. It also turns the plug-in's note
 * output into rack events. ClapSide::allocate must have sized the storage for at least
 * context.frames before any block runs.
 */
#include "hosting/clap_block.hpp"

#include "abi/clap/process.hpp"
#include "engine/note_velocity.hpp"
#include "hosting/block_audio.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace velkaphon::rack {

namespace {

// Every event here goes in the core event space with zero flags; time is the sample offset inside
// the block.
clap_event_header headerOf(std::uint32_t size, std::uint16_t type, std::uint32_t time) {
    return {size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

// Input storage is filled only for the plug-in's own ports and channels, read through viewChannel
// by port and channel number.
void copyInputs(ClapBlock& block, const BlockContext& context) {
    for (std::size_t port = 0; port < block.inputs.ports.size(); ++port) {
        for (std::uint32_t c = 0; c < block.inputs.ports[port].channels; ++c) {
            copyFiniteSamples(viewChannel(context.inputs, context.inputCount, port, c),
                              block.inputs.channel(port, c), context.frames);
        }
    }
    // Outputs are zeroed for this block's frames, so a plug-in that leaves a buffer untouched
    // gives silence rather than the previous block's samples.
    for (std::vector<float>& channel : block.outputs.storage) {
        std::fill_n(channel.data(), context.frames, 0.0f);
    }
}

// Chooses the event form per block: the CLAP dialect if activation found the plug-in takes only
// that, otherwise raw three-byte MIDI.
void queueNote(ClapBlock& block, const RackEvent& rack) {
    if (block.clapNoteDialect) {
        const std::uint8_t type = rack.status & 0xF0;
        if (type != 0x80 && type != 0x90) {
            return;
        }
        // This follows the MIDI convention that a note-on with velocity 0 is a note-off. For
        // example, status 0x93 with data2 0 becomes a CLAP note-off on channel 3.
        const bool on = type == 0x90 && (rack.data2 & 0x7F) > 0;
        clap_event_note event{};
        event.header = headerOf(sizeof(event), on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF,
                                rack.sampleOffset);
        // -1 leaves the note id unspecified, so the plug-in matches the note by port, channel and
        // key.
        event.note_id = -1;
        event.port_index = 0;
        event.channel = static_cast<std::int16_t>(rack.status & 0x0F);
        event.key = static_cast<std::int16_t>(rack.data1 & 0x7F);
        event.velocity = normalisedVelocity(rack.data2);
        block.inputEvents.push(&event.header);
        return;
    }
    // In the MIDI path every status is passed on unchanged, including controllers and pitch bend,
    // not only notes.
    clap_event_midi event{};
    event.header = headerOf(sizeof(event), CLAP_EVENT_MIDI, rack.sampleOffset);
    event.port_index = 0;
    event.data[0] = rack.status;
    event.data[1] = rack.data1;
    event.data[2] = rack.data2;
    block.inputEvents.push(&event.header);
}

// Parameter events are already queued, so they claim buffer space first; once kCapacity is
// reached, the remaining notes of this block are dropped.
void queueNotes(ClapBlock& block, const BlockContext& context) {
    for (std::uint64_t i = 0;
         i < context.eventCount && block.inputEvents.size() < ClapEventBuffer::kCapacity; ++i) {
        const RackEvent& rack = context.events[i];
        const bool isNote = rack.kind == RackEventKind::Midi ||
                            rack.kind == RackEventKind::NoteOn ||
                            rack.kind == RackEventKind::NoteOff;
        // Events whose offset lies at or past the block's end are skipped rather than clamped,
        // since CLAP event times must fall inside the block.
        if (isNote && rack.sampleOffset < context.frames) {
            queueNote(block, rack);
        }
    }
}

// Each block sends tempo and both timelines, derived from the rack's sample position and the
// activated sample rate.
void fillTransport(ClapBlock& block, const TransportInfo& transport) {
    clap_event_transport& out = block.transport;
    out = {};
    out.header = headerOf(sizeof(out), CLAP_EVENT_TRANSPORT, 0);
    out.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
    if (transport.playing) {
        out.flags |= CLAP_TRANSPORT_IS_PLAYING;
    }
    if (transport.recording) {
        out.flags |= CLAP_TRANSPORT_IS_RECORDING;
    }
    out.tempo = transport.tempo;
    // For example, samplePosition 96000 at 48000 Hz gives 2 seconds. At tempo 120 that is 2 × 120
    // / 60 = 4 beats. Both are then scaled by the CLAP fixed-point factors.
    const double seconds = static_cast<double>(transport.samplePosition) / block.sampleRate;
    out.song_pos_seconds =
        static_cast<clap_sectime>(seconds * static_cast<double>(CLAP_SECTIME_FACTOR));
    out.song_pos_beats = static_cast<clap_beattime>(seconds * transport.tempo / 60.0 *
                                                    static_cast<double>(CLAP_BEATTIME_FACTOR));
}

// Context output view n is read from the plug-in's output port n, channel by channel, for the
// block's frames.
void copyOutputs(const ClapBlock& block, BlockContext& context) {
    for (std::uint64_t view = 0; view < context.outputCount; ++view) {
        const PortBusSpan& output = context.outputs[view];
        for (std::uint32_t c = 0; c < output.channelCount; ++c) {
            copyFiniteSamples(block.outputs.channel(view, c), output.channels[c], context.frames);
        }
    }
}

// Nothing for a note-on whose velocity is NaN: no velocity can be guessed for it.
std::optional<RackEvent> noteOut(const clap_event_note& note) {
    // Any header type other than note-on is treated as note-off; takeOutputEvents only passes
    // those two types in.
    const bool on = note.header.type == CLAP_EVENT_NOTE_ON;
    const std::optional<std::uint8_t> velocity =
        on ? noteOnVelocity(note.velocity) : noteOffVelocity(note.velocity);
    if (!velocity) {
        return std::nullopt;
    }
    RackEvent rack;
    rack.kind = on ? RackEventKind::NoteOn : RackEventKind::NoteOff;
    rack.sampleOffset = note.header.time;
    // A negative CLAP channel, the wildcard, becomes MIDI channel 0; other channels keep their low
    // four bits.
    const std::uint8_t channel =
        note.channel < 0 ? 0 : static_cast<std::uint8_t>(note.channel & 0x0F);
    rack.status = static_cast<std::uint8_t>((on ? 0x90 : 0x80) | channel);
    rack.data1 = static_cast<std::uint8_t>(note.key & 0x7F);
    rack.data2 = *velocity;
    return rack;
}

// Audio comes first; this then forwards core MIDI and note events to the rack's event output.
// Parameter values are read separately by storeOutputValues, and every other type is ignored.
void takeOutputEvents(ClapBlock& block, BlockContext& context) {
    for (std::uint32_t i = 0; i < block.outputEvents.size(); ++i) {
        const clap_event_header* header = block.outputEvents.get(i);
        if (header->space_id != CLAP_CORE_EVENT_SPACE_ID) {
            continue;
        }
        // With no rack event output, or with a time outside this block, the event is dropped.
        if (context.outputEvents == nullptr || header->time >= context.frames) {
            continue;
        }
        // The size is checked before the header is cast to the larger struct, so a short event is
        // never read past its end.
        if (header->type == CLAP_EVENT_MIDI && header->size >= sizeof(clap_event_midi)) {
            const auto& midi = *reinterpret_cast<const clap_event_midi*>(header);
            RackEvent rack;
            rack.kind = RackEventKind::Midi;
            rack.sampleOffset = header->time;
            rack.status = midi.data[0];
            rack.data1 = midi.data[1];
            rack.data2 = midi.data[2];
            context.outputEvents->push(rack);
        } else if ((header->type == CLAP_EVENT_NOTE_ON || header->type == CLAP_EVENT_NOTE_OFF) &&
                   header->size >= sizeof(clap_event_note)) {
            const auto& note = *reinterpret_cast<const clap_event_note*>(header);
            // A note with a wildcard key of -1 has no MIDI key and yields nothing.
            const std::optional<RackEvent> rack = note.key >= 0 ? noteOut(note) : std::nullopt;
            if (rack) {
                context.outputEvents->push(*rack);
            }
        }
    }
}

} // namespace

// Builds, per port, the channel pointers and the clap_audio_buffer that names them; data64 stays
// null, so only 32-bit audio is offered.
void ClapSide::allocate(std::uint32_t maxFrames) {
    buffers.assign(ports.size(), clap_audio_buffer{});
    storage.clear();
    // pointers is sized to the port count up front, so its inner vectors never move while buffers
    // take their data() addresses.
    pointers.assign(ports.size(), {});
    for (std::size_t port = 0; port < ports.size(); ++port) {
        for (std::uint32_t c = 0; c < ports[port].channels; ++c) {
            storage.emplace_back(maxFrames, 0.0f);
            // The pointer stays valid as storage grows, because moving an inner vector during
            // reallocation keeps its heap buffer.
            pointers[port].push_back(storage.back().data());
        }
        // The buffer is set only after all of the port's channel pointers are pushed, so its data
        // pointer is final.
        buffers[port] = {pointers[port].data(), nullptr, ports[port].channels, 0, 0};
    }
}

// Each pending edit becomes one CLAP param-value event at time 0, so it applies from the start of
// the block or flush.
void queueParameterEvents(ClapBlock& block) noexcept {
    block.values.takeEdits([&block](std::size_t place, double value) {
        const ClapParameterSlot& slot = block.slots[place];
        clap_event_param_value event{};
        // The wildcard note, port, channel and key of -1 set the parameter for the whole plug-in,
        // not for one voice.
        event.header = headerOf(sizeof(event), CLAP_EVENT_PARAM_VALUE, 0);
        event.param_id = slot.info.id;
        event.cookie = slot.info.cookie;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        // The push result goes back to takeEdits, which learns whether the buffer accepted the
        // event.
        return block.inputEvents.push(&event.header);
    });
}

// A rack edit stored since the block took its values is newer than the plug-in's own value and
// keeps its place.
void storeOutputValues(ClapBlock& block) noexcept {
    for (std::uint32_t i = 0; i < block.outputEvents.size(); ++i) {
        const clap_event_header* header = block.outputEvents.get(i);
        if (header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
            header->type != CLAP_EVENT_PARAM_VALUE ||
            header->size < sizeof(clap_event_param_value)) {
            continue;
        }
        const auto& value = *reinterpret_cast<const clap_event_param_value*>(header);
        // Non-finite values are not stored, so no NaN or infinity reaches the saved values.
        if (!std::isfinite(value.value)) {
            continue;
        }
        // Ids the index does not know are ignored.
        if (const std::optional<std::size_t> place = clapParameterPlace(block, value.param_id)) {
            block.values.report(*place, value.value);
        }
    }
}

// A place is given only if it lies inside both the parameter count and the value table, so a stale
// index entry cannot reach past either.
std::optional<std::size_t> clapParameterPlace(const ClapBlock& block, clap_id id) noexcept {
    const std::optional<std::size_t> place = block.parameterIndex.find(id);
    return place && *place < block.parameterCount && *place < block.values.size() ? place
                                                                                  : std::nullopt;
}

// The order matters: inputs and events are prepared before the call, and outputs are read only
// after a call that did not fail.
void processClapBlock(ClapBlock& block, BlockContext& context) {
    copyInputs(block, context);
    block.inputEvents.clear();
    block.outputEvents.clear();
    // Parameter edits go in before notes, so a note at any offset already sees the new values.
    queueParameterEvents(block);
    queueNotes(block, context);
    fillTransport(block, context.transport);

    clap_process call{};
    call.steady_time = static_cast<std::int64_t>(block.steadyTime);
    call.frames_count = context.frames;
    call.transport = &block.transport;
    call.audio_inputs = block.inputs.buffers.data();
    call.audio_outputs = block.outputs.buffers.data();
    call.audio_inputs_count = static_cast<std::uint32_t>(block.inputs.buffers.size());
    call.audio_outputs_count = static_cast<std::uint32_t>(block.outputs.buffers.size());
    call.in_events = block.inputEvents.input();
    call.out_events = block.outputEvents.output();
    // steadyTime advances before the call, so it moves on by the block's length even if the call
    // fails or throws.
    block.steadyTime += context.frames;
    // On an error, neither audio, values nor events of this block reach the rack.
    if (block.plugin->process(block.plugin, &call) == CLAP_PROCESS_ERROR) {
        clearOutputBuses(context);
        return;
    }
    // Values are stored before events are taken, but both read the same output buffer, which is
    // cleared only at the next block.
    copyOutputs(block, context);
    storeOutputValues(block);
    takeOutputEvents(block, context);
}

} // namespace velkaphon::rack
