#pragma once

#include "engine/event_list.hpp"
#include "engine/module.hpp"
#include "engine/prepared_graph.hpp"

#include <cstdint>

namespace velkaphon::rack {

// [audio] One block of one graph, with cable copies, delay lines, event routing and node
// peaks. A block of 0 frames or longer than the graph's maximum leaves the host output silent and
// advances nothing. Never allocates, locks or throws.
void runGraph(PreparedGraph& graph, std::uint32_t frames, BusSpan hostInput,
              const BusSpan& hostOutput, const TransportInfo& transport,
              const RackEvent* hostEvents, std::uint64_t hostEventCount) noexcept;

// [audio] The graph's aligned input channels of hostInput, delayed by the graph latency, into
// output; zeros in output's channels beyond them. A missing input channel is silence; the delay
// runs on where output has no channel. Like a block, frames of 0 or beyond the graph's maximum
// leave output silent and advance nothing.
void alignHostInput(PreparedGraph& graph, std::uint32_t frames, const BusSpan& hostInput,
                    const BusSpan& output) noexcept;

// [audio] Writes frames zeros to every host output channel that has a buffer.
void silenceHostOutput(const BusSpan& hostOutput, std::uint32_t frames) noexcept;

} // namespace velkaphon::rack
