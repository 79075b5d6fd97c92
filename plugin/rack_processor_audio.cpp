// RackProcessor's audio path: everything process does on the host's audio thread.

#include "engine/graph_limits.hpp"
#include "engine/note_velocity.hpp"
#include "plugin/rack_processor.hpp"

#include <algorithm>
#include <cmath>

namespace velkaphon::rack {

namespace {

// Caps how many host events are fetched per block; the loop also stops once the EventList is full.
constexpr std::int32_t kMaximumEventsLooked = 4096;
constexpr std::int32_t kMaximumQueuesLooked = 4096;
// Bypass points kept per block; later ones in the host's queues are dropped, so the array lives on
// the stack and nothing is allocated.
constexpr std::uint32_t kMaximumBypassPoints = 256;

using BypassPoints = std::array<BypassPoint, kMaximumBypassPoints>;

// [audio] The host's note-ons and note-offs inside the block, in offset order.
EventList readNotes(const vst3::ProcessData& data) {
    EventList events;
    // Without an event list the block has no notes; an empty list still lets the rack run.
    if (data.inputEvents == nullptr) {
        return events;
    }
    // Events stay in the order the host lists them; the loop stops at whichever of the host's
    // count, this cap or the list's capacity comes first.
    for (std::int32_t i = 0; i < kMaximumEventsLooked && i < data.inputEvents->getEventCount() &&
                             events.count < EventList::kCapacity;
         ++i) {
        vst3::Event event{};
        // Events that fail to read or fall outside the block, before zero or at numSamples and
        // beyond, are skipped rather than clamped.
        if (data.inputEvents->getEvent(i, event) != vst3::kResultOk || event.sampleOffset < 0 ||
            event.sampleOffset >= data.numSamples) {
            continue;
        }
        const auto offset = static_cast<std::uint32_t>(event.sampleOffset);
        if (event.type == vst3::Event::kNoteOnEvent) {
            // A note-on whose velocity is NaN is dropped: no velocity can be guessed for it.
            if (const auto velocity = noteOnVelocity(event.noteOn.velocity)) {
                // The status byte carries the channel's low four bits: a note-on on channel 3 at
                // pitch 60 becomes 0x93, 60.
                events.push({RackEventKind::NoteOn, offset,
                             static_cast<std::uint8_t>(0x90 | (event.noteOn.channel & 0x0F)),
                             static_cast<std::uint8_t>(event.noteOn.pitch & 0x7F), *velocity});
            }
        } else if (event.type == vst3::Event::kNoteOffEvent) {
            // Note-offs keep their velocity through noteOffVelocity; only note-ons can be dropped.
            events.push({RackEventKind::NoteOff, offset,
                         static_cast<std::uint8_t>(0x80 | (event.noteOff.channel & 0x0F)),
                         static_cast<std::uint8_t>(event.noteOff.pitch & 0x7F),
                         noteOffVelocity(event.noteOff.velocity)});
        }
    }
    return events;
}

// [audio] The "Bypass" points inside the block (its end included), sorted by offset;
// returns how many there are.
std::uint32_t readBypassPoints(const vst3::ProcessData& data, BypassPoints& points) {
    std::uint32_t count = 0;
    vst3::IParameterChanges* changes = data.inputParameterChanges;
    // No parameter changes gives zero points, so the bypass keeps its value from earlier blocks.
    if (changes == nullptr) {
        return 0;
    }
    for (std::int32_t i = 0; i < changes->getParameterCount() && i < kMaximumQueuesLooked; ++i) {
        vst3::IParamValueQueue* queue = changes->getParameterData(i);
        // Every queue for the Bypass id is read, so points from more than one queue are merged
        // before sorting.
        if (queue == nullptr || queue->getParameterId() != kBypassParameter) {
            continue;
        }
        for (std::int32_t p = 0; p < queue->getPointCount() && count < points.size(); ++p) {
            std::int32_t offset = 0;
            vst3::ParamValue value = 0.0;
            // Offsets up to numSamples inclusive are kept, so a point at the block's end survives;
            // values of 0.5 or more mean bypassed.
            if (queue->getPoint(p, offset, value) == vst3::kResultOk && offset >= 0 &&
                offset <= data.numSamples && std::isfinite(value)) {
                points[count++] = {static_cast<std::uint32_t>(offset), value >= 0.5};
            }
        }
    }
    // Insertion sort: stable, and nothing to allocate.
    for (std::uint32_t i = 1; i < count; ++i) {
        // Being stable, points at the same offset keep the host's order, so in renderSlices the
        // last of them is the one that holds.
        const BypassPoint point = points[i];
        std::uint32_t j = i;
        for (; j > 0 && points[j - 1].offset > point.offset; --j) {
            points[j] = points[j - 1];
        }
        points[j] = point;
    }
    return count;
}

// [audio] A count the host gives; one below zero gives nothing.
std::uint32_t hostCount(std::int32_t count) {
    // A negative count such as -1 becomes 0, so loops over it do not run.
    return count < 0 ? 0 : static_cast<std::uint32_t>(count);
}

// [audio] The channels of a host bus that the rack binds: what the host passes, up to what the
// rack has active there. The rest of an input is not read; the rest of an output is zeroed.
std::uint32_t boundChannels(const vst3::AudioBusBuffers& bus, std::uint32_t declared,
                            const std::atomic<bool>& active) {
    // An inactive bus binds nothing even when the host passes channels; otherwise a host passing 2
    // where the rack declares 6 binds 2.
    return active.load(std::memory_order_relaxed) ? std::min(hostCount(bus.numChannels), declared)
                                                  : 0;
}

// [audio]
template <class Sample>
void zeroHostChannel(Sample** rows, std::uint32_t channel, std::uint32_t frames) {
    // Host rows may be missing as a whole or per channel; either is skipped.
    if (rows != nullptr && rows[channel] != nullptr) {
        std::fill_n(rows[channel], frames, Sample(0));
    }
}

} // namespace

// Sets up the block's tables, notes, bypass points and transport, renders it slice by slice, then
// writes silence flags and zeros; bindBuses must run first because every later step reads its
// tables.
vst3::tresult VELKAPHON_VST3_CALL RackProcessor::process(vst3::ProcessData& data) {
    // Only what cannot be processed is refused: buses and channels beyond the rack's are not.
    if (data.numSamples < 0 || blockFrames_ == 0 ||
        static_cast<std::uint32_t>(data.numSamples) > blockFrames_ ||
        (data.inputs == nullptr && data.numInputs > 0) ||
        (data.outputs == nullptr && data.numOutputs > 0) ||
        (data.symbolicSampleSize != vst3::kSample32 &&
         data.symbolicSampleSize != vst3::kSample64)) {
        // A zero blockFrames_ refuses every block, as does any block longer than it.
        return vst3::kInvalidArgument;
    }
    bindBuses(data);
    const auto frames = static_cast<std::uint32_t>(data.numSamples);
    const TransportInfo transport = blockTransport(data.processContext, frames);
    // Notes are read once for the whole block and re-based per slice in renderSlice.
    const EventList events = readNotes(data);
    BypassPoints points{};
    const std::uint32_t pointCount = readBypassPoints(data, points);
    renderSlices(frames, transport, events, points.data(), pointCount);
    writeOutputs(data);
    return vst3::kResultOk;
}

// Every table is cleared first so that a bus the host drops or shrinks this block leaves no
// pointer from the last one.
void RackProcessor::bindBuses(const vst3::ProcessData& data) {
    wideSamples_ = data.symbolicSampleSize == vst3::kSample64;
    inputChannels_.fill(nullptr);
    outputChannels_.fill(nullptr);
    hostInputs_.fill(nullptr);
    hostWideOutputs_.fill(nullptr);
    sounding_.fill(false);
    boundOutputChannels_.fill(0);

    // base advances by the rack's declared count, not by the bound count, so a rack channel keeps
    // its flat index: with two stereo buses and one host channel on bus 0, bus 1 sits at 2 and 3
    // and index 1 stays null.
    std::uint32_t base = 0;
    const std::uint32_t inputBuses = std::min(hostCount(data.numInputs), kRackBusCount);
    for (std::uint32_t b = 0; b < inputBuses; ++b) {
        const vst3::AudioBusBuffers& bus = data.inputs[b];
        const std::uint32_t channels =
            boundChannels(bus, inputChannelCounts_[b], inputBusActive_[b]);
        for (std::uint32_t c = 0; c < channels; ++c) {
            // Each bound input gets its own row of sliceFrames_ floats in the scratch buffer, at
            // its flat index.
            inputChannels_[base + c] =
                inputScratch_.data() + static_cast<std::size_t>(base + c) * sliceFrames_;
            // A channel the host flags silent keeps a null host row, so renderSlice fills its row
            // with zeros instead of reading it.
            const bool silent = ((bus.silenceFlags >> c) & 1u) != 0;
            if (!silent && bus.channelBuffers32 != nullptr) {
                hostInputs_[base + c] = wideSamples_
                                            ? static_cast<const void*>(bus.channelBuffers64[c])
                                            : static_cast<const void*>(bus.channelBuffers32[c]);
            }
        }
        base += inputChannelCounts_[b];
    }

    base = 0;
    const std::uint32_t outputBuses = std::min(hostCount(data.numOutputs), kRackBusCount);
    for (std::uint32_t b = 0; b < outputBuses; ++b) {
        const vst3::AudioBusBuffers& bus = data.outputs[b];
        const std::uint32_t channels =
            boundChannels(bus, outputChannelCounts_[b], outputBusActive_[b]);
        boundOutputChannels_[b] = channels;
        for (std::uint32_t c = 0; c < channels; ++c) {
            if (wideSamples_) {
                // At 64 bits the rack renders into float scratch rows, which renderSlice widens
                // into the host's rows.
                outputChannels_[base + c] =
                    outputScratch_.data() + static_cast<std::size_t>(base + c) * sliceFrames_;
                hostWideOutputs_[base + c] =
                    bus.channelBuffers64 != nullptr ? bus.channelBuffers64[c] : nullptr;
            } else {
                // At 32 bits the rack writes straight into the host's row; renderSlice adds the
                // slice's offset.
                outputChannels_[base + c] =
                    bus.channelBuffers32 == nullptr ? nullptr : bus.channelBuffers32[c];
            }
        }
        base += outputChannelCounts_[b];
    }
}

TransportInfo RackProcessor::blockTransport(const vst3::ProcessContext* context,
                                            std::uint32_t frames) {
    TransportInfo transport;
    if (context != nullptr) {
        transport.playing = (context->state & vst3::ProcessContext::kPlaying) != 0;
        transport.recording = (context->state & vst3::ProcessContext::kRecording) != 0;
        // A tempo that is not flagged valid, not finite or not positive leaves TransportInfo's own
        // tempo.
        if ((context->state & vst3::ProcessContext::kTempoValid) != 0 &&
            std::isfinite(context->tempo) && context->tempo > 0.0) {
            transport.tempo = context->tempo;
        }
        if ((context->state & vst3::ProcessContext::kContTimeValid) != 0) {
            // Continuous time, when the host gives it, always sets the position.
            samplePosition_ = context->continousTimeSamples;
        } else if (transport.playing &&
                   (!wasPlaying_ ||
                    context->projectTimeSamples !=
                        lastProjectTime_ + static_cast<std::int64_t>(lastBlockFrames_))) {
            // Project time is taken only when play starts or it jumps: last block at 1000 with 256
            // frames expects 1256, so 1256 keeps the running count and 5000 resets it.
            samplePosition_ = context->projectTimeSamples;
        }
        // Recorded every block with a context, playing or not, for the next block's jump test.
        lastProjectTime_ = context->projectTimeSamples;
    }
    transport.samplePosition = samplePosition_;
    // The position runs on by the block's frames even while stopped or without a context.
    samplePosition_ += frames;
    lastBlockFrames_ = frames;
    wasPlaying_ = transport.playing;
    return transport;
}

void RackProcessor::renderSlices(std::uint32_t frames, const TransportInfo& transport,
                                 const EventList& events, const BypassPoint* points,
                                 std::uint32_t pointCount) {
    std::uint32_t position = 0;
    std::uint32_t next = 0;
    for (;;) {
        // A point takes effect from its offset; one at the block's end, for the next block.
        for (; next < pointCount && points[next].offset <= position; ++next) {
            // Several points at one offset are applied in order; the last decides.
            bypass_ = points[next].value;
        }
        if (position >= frames) {
            return;
        }
        // A slice never exceeds sliceFrames_, the scratch rows' length; with 512 frames, 256-frame
        // slices and a point at 100, slices are 0–100, 100–356 and 356–512.
        std::uint32_t end = std::min(frames, position + sliceFrames_);
        if (next < pointCount) {
            end = std::min(end, points[next].offset);
        }
        renderSlice(position, end - position, transport, events);
        position = end;
    }
}

void RackProcessor::renderSlice(std::uint32_t offset, std::uint32_t frames,
                                const TransportInfo& transport, const EventList& events) {
    // The host's input is copied first, so that a host rendering in place keeps it.
    for (std::uint32_t i = 0; i < inputChannelTotal_; ++i) {
        float* row = inputChannels_[i];
        if (row == nullptr) {
            continue;
        }
        if (hostInputs_[i] == nullptr) {
            // A silenced or unbound host row becomes zeros, so no slice sees stale samples.
            std::fill_n(row, frames, 0.0f);
        } else if (wideSamples_) {
            // 64-bit input is narrowed to float, starting at the slice's offset.
            const double* samples = static_cast<const double*>(hostInputs_[i]) + offset;
            std::transform(samples, samples + frames, row,
                           [](double sample) { return static_cast<float>(sample); });
        } else {
            std::copy_n(static_cast<const float*>(hostInputs_[i]) + offset, frames, row);
        }
    }
    // 32-bit hosts are rendered in place into their rows; 64-bit ones into the scratch rows.
    std::array<float*, kRackChannelLimit> outputs{};
    for (std::uint32_t i = 0; i < outputChannelTotal_; ++i) {
        // Scratch rows are reused from their start each slice; host rows are indexed at the
        // slice's offset.
        outputs[i] = outputChannels_[i] == nullptr ? nullptr
                     : wideSamples_                ? outputChannels_[i]
                                                   : outputChannels_[i] + offset;
    }

    // Bypassed too, the rack runs, so that its plug-ins, players and recorders see every note
    // and frame.
    EventList slice;
    for (std::uint32_t i = 0; i < events.count; ++i) {
        RackEvent event = events.events[i];
        // Only the notes inside this slice are passed, moved so their offsets count from the
        // slice's start.
        if (event.sampleOffset >= offset && event.sampleOffset < offset + frames) {
            event.sampleOffset -= offset;
            slice.push(event);
        }
    }
    TransportInfo sliceTransport = transport;
    // The slice's position is the block's position plus its offset.
    sliceTransport.samplePosition += offset;
    app_.processHostBlock(frames, {inputChannels_.data(), inputChannelTotal_},
                          {outputs.data(), outputChannelTotal_}, sliceTransport,
                          slice.events.data(), slice.count);
    // The bypass plays the main input as late as the rack plays it, so that a switch neither
    // skips nor repeats a sample, and silences every other output; its delay runs on in either
    // state.
    app_.alignHostInput(
        frames, {inputChannels_.data(), bypassChannels(inputChannelCounts_, outputChannelCounts_)},
        {outputs.data(), bypass_ ? outputChannelTotal_ : 0});

    for (std::uint32_t i = 0; i < outputChannelTotal_; ++i) {
        const float* rendered = outputs[i];
        if (rendered == nullptr) {
            continue;
        }
        // At 32 bits hostWideOutputs_ is null, so the loop only checks whether the channel
        // sounded.
        double* target = hostWideOutputs_[i] != nullptr ? hostWideOutputs_[i] + offset : nullptr;
        bool heard = false;
        for (std::uint32_t s = 0; s < frames; ++s) {
            // Any non-zero sample counts as sound, including the bypass's copy of the input.
            heard = heard || rendered[s] != 0.0f;
            if (target != nullptr) {
                target[s] = rendered[s];
            }
        }
        // Sounding accumulates over the block's slices; writeOutputs turns it into silence flags.
        sounding_[i] = sounding_[i] || heard;
    }
}

void RackProcessor::writeOutputs(vst3::ProcessData& data) {
    const auto frames = static_cast<std::uint32_t>(data.numSamples);
    std::uint32_t base = 0;
    // Every host output bus is visited, also those beyond kRackBusCount, whose channels are all
    // zeroed.
    for (std::uint32_t b = 0; b < hostCount(data.numOutputs); ++b) {
        vst3::AudioBusBuffers& bus = data.outputs[b];
        const std::uint32_t channels = hostCount(bus.numChannels);
        const std::uint32_t bound = b < kRackBusCount ? boundOutputChannels_[b] : 0;
        // Starts with every passed channel flagged silent: two channels give 0b11; 64 or more set
        // all bits.
        std::uint64_t silence = channels >= 64 ? ~0ull : (1ull << channels) - 1;
        for (std::uint32_t c = 0; c < bound; ++c) {
            if (sounding_[base + c]) {
                // Only a channel that sounded in some slice loses its silence bit.
                silence &= ~(1ull << c);
            }
        }
        // Only now: in place, these rows may be input rows the slices have read.
        for (std::uint32_t c = bound; c < channels; ++c) {
            if (wideSamples_) {
                zeroHostChannel(bus.channelBuffers64, c, frames);
            } else {
                zeroHostChannel(bus.channelBuffers32, c, frames);
            }
        }
        bus.silenceFlags = silence;
        // Advances by the declared count exactly as bindBuses did, so sounding_ is read at the
        // same flat indices.
        base += b < kRackBusCount ? outputChannelCounts_[b] : 0;
    }
}

} // namespace velkaphon::rack
