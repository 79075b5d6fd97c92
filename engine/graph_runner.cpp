/*
 * Runs one block of a prepared graph on the audio thread. For each node in the stored run order,
 * it zeroes, copies or delays the audio its cables bring, routes events from source nodes or the
 * host, calls the module's process and records the node's peak. All buffers, rings and pending
 * lists live in the graph's PreparedGraphState, which this code indexes through per-node ranges
 * but never resizes. When host input and output may share memory, host output is silenced only
 * after the last host reader, or the input is copied first.
 */
#include "engine/graph_runner.hpp"

#include "engine/sample_peak.hpp"
#include "engine/wide_vectors.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

namespace velkaphon::rack {

namespace {

// Copies host input into the graph's own channels, zero-filling any the host lacks. The state's
// channel count decides how many are copied, so extra host channels are ignored. Each copy buffer
// must hold at least frames floats.
void copyHostInput(PreparedGraphState& state, BusSpan& hostInput, std::uint32_t frames) noexcept {
    const std::vector<float*>& copy = state.hostInputChannels;
    for (std::size_t c = 0; c < copy.size(); ++c) {
        const float* source = c < hostInput.channelCount && hostInput.channels != nullptr
                                  ? hostInput.channels[c]
                                  : nullptr;
        if (source != nullptr) {
            std::copy_n(source, frames, copy[c]);
        } else {
            std::fill_n(copy[c], frames, 0.0f);
        }
    }
    // The span is taken by reference, so from here on runGraph hands the copies to every node
    // instead of the shared host buffers.
    hostInput = {copy.data(), copy.size()};
}

// The address range that a bus's first `channels` buffers cover, empty when it has none.
struct AddressRange {
    // These defaults make an empty range, with first above last, so the overlap test in
    // hostBuffersMayAlias is false for it.
    std::uintptr_t first = UINTPTR_MAX;
    std::uintptr_t last = 0;

    void add(const float* channel, std::uint32_t frames) noexcept {
        const auto start = reinterpret_cast<std::uintptr_t>(channel);
        first = std::min(first, start);
        // last is one byte past the end: 256 frames at address 0x1000 give 0x1400.
        last = std::max(last, start + std::uintptr_t{frames} * sizeof(float));
    }
};

// Only the first min(channels, channelCount) channels count, and null channel pointers are
// skipped, so a bus without buffers gives the empty range.
AddressRange busRange(const BusSpan& bus, std::uint64_t channels, std::uint32_t frames) noexcept {
    AddressRange range;
    if (bus.channels == nullptr) {
        return range;
    }
    for (std::uint64_t c = 0; c < std::min(channels, bus.channelCount); ++c) {
        if (bus.channels[c] != nullptr) {
            range.add(bus.channels[c], frames);
        }
    }
    return range;
}

// A host may pass one buffer as both input and output. Interleaved allocations count as shared
// too, which only costs the safe path.
bool hostBuffersMayAlias(const BusSpan& hostInput, std::uint64_t readWidth,
                         const BusSpan& hostOutput, std::uint32_t frames) noexcept {
    const AddressRange in = busRange(hostInput, readWidth, frames);
    const AddressRange out = busRange(hostOutput, hostOutput.channelCount, frames);
    // This is a half-open overlap test on whole spans, so channels of one bus lying in the gaps of
    // the other also count as overlap.
    return in.first < out.last && out.first < in.last;
}

// Not a call into the C library: blocks are short and there are many channels.
void zeroChannel(float* channel, std::uint32_t frames) noexcept {
    // The fallback writes four floats per unaligned SSE store, then a scalar tail: 10 frames take
    // two stores for 0 to 7, then frames 8 and 9.
    if (kWideVectors) {
        wideZero(channel, frames);
        return;
    }
    std::uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        _mm_storeu_ps(channel + i, _mm_setzero_ps());
    }
    for (; i < frames; ++i) {
        channel[i] = 0.0f;
    }
}

// Channel by channel: each channel's ring is independent, so this matches going frame by frame.
void delayInto(AudioConnection& connection, const PortBusSpan& source,
               const PortBusSpan& destination, std::uint32_t frames) noexcept {
    const std::uint32_t delay = connection.delay;
    for (std::uint32_t ch = 0; ch < destination.channelCount; ++ch) {
        // Each channel owns delay floats at offset ch times delay. Every frame reads the oldest
        // sample before overwriting it, so output lags input by exactly delay frames.
        float* ring = connection.delayLine.data() + std::size_t{ch} * delay;
        const float* in = source.channels[ch];
        float* out = destination.channels[ch];
        // Every channel starts from the same stored position, which advances once per block below.
        // For example, delay 100, position 90 and 64 frames give 54.
        std::uint32_t position = connection.writePosition;
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[i] = ring[position];
            ring[position] = in[i];
            if (++position == delay) {
                position = 0;
            }
        }
    }
    // This modulo needs a delay above zero.
    connection.writePosition = (connection.writePosition + frames) % delay;
}

// Due events leave the pending list before new ones join it, so a full list refuses only what
// truly does not fit. Delivery order among equal offsets stays: this block's Start events, then
// delayed ones in arrival order.
void feedEventConnection(const EventList& sourceEvents, EventConnection& connection,
                         EventList& inputEvents, std::uint32_t frames) noexcept {
    // Events whose offset lies beyond the block are ignored.
    const auto arriving = [&](const RackEvent& event) {
        return event.sampleOffset < frames;
    };
    for (std::uint32_t e = 0; e < sourceEvents.count; ++e) {
        const RackEvent& event = sourceEvents.events[e];
        // Start events pass at once at their own offset.
        if (arriving(event) && event.kind == RackEventKind::Start) {
            inputEvents.push(event);
        }
    }
    std::uint32_t kept = 0;
    // Due entries go out at their remaining offset. The rest lose frames and are compacted to the
    // front in order.
    for (std::uint32_t p = 0; p < connection.pendingCount; ++p) {
        PendingEvent entry = connection.pending[p];
        if (entry.due >= frames) {
            entry.due -= frames;
            connection.pending[kept++] = entry;
        } else {
            RackEvent event = entry.event;
            event.sampleOffset = entry.due;
            inputEvents.push(event);
        }
    }
    connection.pendingCount = kept;
    for (std::uint32_t e = 0; e < sourceEvents.count; ++e) {
        const RackEvent& event = sourceEvents.events[e];
        if (!arriving(event) || event.kind == RackEventKind::Start) {
            continue;
        }
        // Offset 10 with delay 300 in a 256-frame block gives due 310, which is stored as 54 and
        // delivered at offset 54 next block.
        const std::uint32_t due = event.sampleOffset + connection.delay;
        if (due < frames) {
            RackEvent delayed = event;
            delayed.sampleOffset = due;
            inputEvents.push(delayed);
        } else if (connection.pendingCount == EventConnection::kCapacity) {
            // A full pending list counts a drop and never overwrites a waiting event.
            ++inputEvents.dropped;
        } else {
            connection.pending[connection.pendingCount++] = {event, due - frames};
        }
    }
}

// A node without event cables receives the host events inside the block. A node with cables
// receives only its cables' events, appended cable by cable and not sorted by offset. The list is
// cleared first so no event repeats.
void feedEvents(PreparedGraphState& state, const RunNode& node, EventList& inputEvents,
                std::uint32_t frames, const RackEvent* hostEvents,
                std::uint64_t hostEventCount) noexcept {
    inputEvents.clear();
    if (node.eventConnectionCount == 0) {
        for (std::uint64_t e = 0; e < hostEventCount; ++e) {
            if (hostEvents[e].sampleOffset < frames) {
                inputEvents.push(hostEvents[e]);
            }
        }
        return;
    }
    for (std::uint32_t k = 0; k < node.eventConnectionCount; ++k) {
        EventConnection& connection = node.eventConnections[k];
        feedEventConnection(state.outputEvents[connection.sourceNode], connection, inputEvents,
                            frames);
    }
}

// The steps run in this order: zeroing, then plain copies, then delayed cables. A copy with a peak
// target folds the block into that value through copyWithPeak. clearsSource zeroes the source
// after it has been read.
void feedAudio(PreparedGraphState& state, const RunNode& node, std::uint32_t frames) noexcept {
    for (std::uint32_t z = node.zeroed.begin; z < node.zeroed.end; ++z) {
        zeroChannel(state.zeroChannels[z], frames);
    }
    for (std::uint32_t k = node.copies.begin; k < node.copies.end; ++k) {
        const ChannelCopy& copy = state.channelCopies[k];
        if (copy.peak != nullptr) {
            *copy.peak = copyWithPeak(copy.source, copy.destination, frames, *copy.peak);
        } else {
            std::copy_n(copy.source, frames, copy.destination);
        }
        if (copy.clearsSource) {
            zeroChannel(copy.source, frames);
        }
    }
    for (std::uint32_t k = node.delayed.begin; k < node.delayed.end; ++k) {
        const DelayedCable& cable = state.delayedCables[k];
        delayInto(*cable.connection, *cable.source, *cable.destination, frames);
    }
}

// Channels that a cable copy meters add to this later, when their destination runs.
float meterNode(const PreparedGraphState& state, const RunNode& node,
                std::uint32_t frames) noexcept {
    // This is the peak over the node's slice of meterChannels, starting from 0.
    return channelsPeak(state.meterChannels.data() + node.metered.begin,
                        node.metered.end - node.metered.begin, frames, 0.0f);
}

} // namespace

// Channels without a buffer are skipped.
void silenceHostOutput(const BusSpan& hostOutput, std::uint32_t frames) noexcept {
    if (hostOutput.channels == nullptr) {
        return;
    }
    for (std::uint64_t c = 0; c < hostOutput.channelCount; ++c) {
        if (hostOutput.channels[c] != nullptr) {
            zeroChannel(hostOutput.channels[c], frames);
        }
    }
}

void alignHostInput(PreparedGraph& graph, std::uint32_t frames, const BusSpan& hostInput,
                    const BusSpan& output) noexcept {
    PreparedGraphState& state = graph.state();
    AlignedInput& aligned = state.alignedInput;
    const bool runs = frames >= 1 && frames <= state.spec.maxBlockSize;
    const auto channelOf = [](const BusSpan& bus, std::uint64_t c) {
        return bus.channels != nullptr && c < bus.channelCount ? bus.channels[c] : nullptr;
    };
    // When the block runs, only channels beyond the aligned ones are zeroed here. Otherwise every
    // output channel is zeroed, and the ring and write position are left as they were.
    for (std::uint64_t c = runs ? aligned.channels : 0; c < output.channelCount; ++c) {
        if (float* out = channelOf(output, c)) {
            zeroChannel(out, frames);
        }
    }
    if (!runs) {
        return;
    }
    const std::uint32_t delay = state.latency;
    for (std::uint32_t c = 0; c < aligned.channels; ++c) {
        const float* in = channelOf(hostInput, c);
        float* out = channelOf(output, c);
        // With no latency, the input is copied straight across, and nothing is done when output
        // and input are the same buffer.
        if (delay == 0) {
            if (out != nullptr && in == nullptr) {
                zeroChannel(out, frames);
            } else if (out != nullptr && out != in) {
                std::copy_n(in, frames, out);
            }
            continue;
        }
        // Same ring layout as the cable delays. The ring advances even when out is null, so the
        // delay keeps running.
        float* ring = aligned.delayLine.data() + std::size_t{c} * delay;
        std::uint32_t position = aligned.writePosition;
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Read first: the output may be the input's own row.
            const float sample = in != nullptr ? in[i] : 0.0f;
            if (out != nullptr) {
                out[i] = ring[position];
            }
            ring[position] = sample;
            if (++position == delay) {
                position = 0;
            }
        }
    }
    // This guard avoids a modulo by zero.
    if (delay != 0) {
        aligned.writePosition = (aligned.writePosition + frames) % delay;
    }
}

void runGraph(PreparedGraph& graph, std::uint32_t frames, BusSpan hostInput,
              const BusSpan& hostOutput, const TransportInfo& transport,
              const RackEvent* hostEvents, std::uint64_t hostEventCount) noexcept {
    PreparedGraphState& state = graph.state();
    // No node runs, so no ring, pending list or peak advances.
    if (frames < 1 || frames > state.spec.maxBlockSize) {
        silenceHostOutput(hostOutput, frames);
        return;
    }
    // Host input is read in place unless a shared host buffer would be silenced or written
    // before a node reads it.
    std::size_t silenceAt = 0;
    // With hostReadersFirst set, silencing moves to the position just after the last host reader;
    // otherwise the input is copied. silenceAt 0 silences before the first node.
    if (state.hostInputBuffer &&
        hostBuffersMayAlias(hostInput, state.hostInputChannels.size(), hostOutput, frames)) {
        if (state.hostReadersFirst) {
            silenceAt = state.afterLastHostReader;
        } else {
            copyHostInput(state, hostInput, frames);
        }
    }
    const std::size_t count = state.run.size();
    for (std::size_t p = 0; p < count; ++p) {
        if (p == silenceAt) {
            silenceHostOutput(hostOutput, frames);
        }
        RunNode& node = state.run[p];
        feedAudio(state, node, frames);
        // Starting from the node's stored context each block keeps one block's fields from leaking
        // into the next. eventCount keeps the stored value when no events can arrive.
        BlockContext context = node.context;
        context.frames = frames;
        context.transport = transport;
        context.hostInput = hostInput;
        context.hostOutput = hostOutput;
        context.outputEvents->clear();
        if (node.eventConnectionCount != 0 || hostEventCount != 0) {
            EventList& inputEvents = state.inputEvents[p];
            feedEvents(state, node, inputEvents, frames, hostEvents, hostEventCount);
            context.eventCount = inputEvents.count;
        }
        node.module->process(context);
        // Metering is skipped when the module declares that its level is the node peak.
        node.peak = node.levelIsPeak ? node.module->level() : meterNode(state, node, frames);
        if (node.sourcePeak != nullptr) {
            *node.sourcePeak = std::max(*node.sourcePeak, node.peak);
        }
    }
    // This covers silencing after the last node, including an empty run where silenceAt stays 0.
    if (silenceAt == count) {
        silenceHostOutput(hostOutput, frames);
    }
}

} // namespace velkaphon::rack
