/*
 * Turns a rack's graph definition into a PreparedGraph that the audio thread can run without
 * allocating. Each node is built and prepared through the module factory, and its ports are
 * checked. Cables become connections and dependency edges, and the nodes are ordered so every
 * source runs before its destinations; a cycle is refused. Path latencies are then summed along
 * that order, every output is delayed to the largest of them, and each buffer and delay line is
 * charged to a fixed memory budget. Memory is taken only after every check has passed, and any
 * failure throws std::invalid_argument with one of the texts below.
 */
#include "engine/graph_compiler.hpp"

#include "engine/graph_limits.hpp"
#include "engine/json_number.hpp"
#include "engine/run_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace velkaphon::rack {

namespace {

using nlohmann::json;

constexpr const char* kInvalidSpec = "Invalid sample rate or maximum block size";
constexpr const char* kOverCapacity = "Rack graph exceeds documented capacity";
constexpr const char* kBadNodeId = "Invalid or duplicate stable node ID";
constexpr const char* kUnknownModule = "Unknown module: ";
constexpr const char* kTooManyPorts = "Module has too many ports";
constexpr const char* kBadPort = "Invalid or duplicate module port";
constexpr const char* kChannelCapacity = "Graph channel capacity exceeded";
constexpr const char* kModuleLatency = "Module latency exceeds capacity";
constexpr const char* kMissingNode = "Cable references missing node: ";
constexpr const char* kMissingPort = "Cable references missing port: ";
constexpr const char* kWidthsDiffer = "Cable channel widths differ; use a Breakout/Matrix module";
constexpr const char* kMultipleSources =
    "Multiple sources on one port; use an explicit Summing module";
constexpr const char* kDuplicateEventCable = "Duplicate event cable";
constexpr const char* kOverBudget = "Prepared graph exceeds 256 MiB memory budget";
constexpr const char* kOutputsOverlap =
    "Output modules overlap host channels; use explicit Summing";
constexpr const char* kCycle = "Feedback cycles require an explicit delayed-feedback "
                               "implementation; cycles are rejected";
constexpr const char* kPathLatency = "Graph path latency exceeds capacity";
// A host input or output module's own texts, for a configuration its module did not refuse.
constexpr const char* kChannelsOutOfRange = "channels is outside supported capacity";
constexpr const char* kOffsetOutOfRange = "Host channel offset exceeds capacity";

// Every buffer and delay line is charged as frames times channels times this size.
constexpr std::uint64_t kSampleBytes = sizeof(float);

// Every byte the audio thread will use, counted in 64 bits so that no charge can wrap.
class MemoryBudget {
public:
    void charge(std::uint64_t bytes) {
        // Comparing against the room left, rather than used_ + bytes, keeps the test from
        // wrapping, and used_ never passes the budget, so the subtraction cannot wrap either. With
        // 200 MiB used, a 100 MiB charge exceeds the 56 MiB left and throws.
        if (bytes > kGraphMemoryBudget - used_) {
            throw std::invalid_argument(kOverBudget);
        }
        used_ += bytes;
    }

private:
    std::uint64_t used_ = 0;
};

// The host channels that an "input" or "output" node covers, from its configuration.
struct HostChannelRange {
    std::uint64_t offset = 0;
    std::uint64_t channels = 0;
};

// A missing key gives the fallback. A present value must be an integer that jsonInteger accepts
// between 0 and the largest uint32, or the given text is thrown. The 64-bit result lets offset
// plus channels be summed without wrapping.
std::uint64_t configuredCount(const json& configuration, const char* key, std::int64_t fallback,
                              const char* outOfRange) {
    const auto found = configuration.find(key);
    if (found == configuration.end()) {
        return static_cast<std::uint64_t>(fallback);
    }
    const auto value = jsonInteger(*found, 0, std::numeric_limits<std::uint32_t>::max());
    if (!value) {
        throw std::invalid_argument(outOfRange);
    }
    return static_cast<std::uint64_t>(*value);
}

HostChannelRange hostChannels(const json& configuration) {
    // Defaults are offset 0 and two channels: {"offset": 4} covers host channels 4 and 5.
    return {configuredCount(configuration, "offset", 0, kOffsetOutOfRange),
            configuredCount(configuration, "channels", 2, kChannelsOutOfRange)};
}

bool validNodeId(const std::string& id) {
    // The same test enqueueControl applies, so every node that compiles can be addressed by a
    // control message.
    return !id.empty() && id.size() <= kMaxNodeIdBytes && id.find('\0') == std::string::npos;
}

class GraphCompiler {
public:
    GraphCompiler(const GraphDefinition& definition, const ProcessSpec& spec,
                  const ModuleFactory& factory, std::uint32_t alignedInputChannels)
        : state_(std::make_unique<PreparedGraphState>()), factory_(factory) {
        // The definition is copied into the state, so the prepared graph keeps its own copy. A
        // null configuration becomes an empty object and passes addNode's object check; any other
        // non-object fails it.
        state_->definition = definition;
        state_->spec = spec;
        state_->alignedInput.channels = alignedInputChannels;
        for (NodeDefinition& node : state_->definition.nodes) {
            if (node.configuration.is_null()) {
                node.configuration = json::object();
            }
        }
    }

    std::unique_ptr<PreparedGraph> compile() {
        // Nodes are built first because cables need their ports. The edge tables are sized only
        // once every node exists, and alignment needs the graph latency that computeLatency finds.
        for (std::uint32_t i = 0; i < definition().nodes.size(); ++i) {
            addNode(i);
        }
        successors_.resize(built_.size());
        inDegree_.assign(built_.size(), 0);
        for (const CableDefinition& cable : definition().cables) {
            addCable(cable);
        }
        for (const EventCableDefinition& cable : definition().eventCables) {
            addEventCable(cable);
        }
        checkOutputOverlap();
        placeInProcessingOrder();
        computeLatency();
        alignOutputs();
        chargeHostInput();
        chargeAlignedInput();
        // Every check has passed: only now does the graph take its memory.
        allocate();
        buildRunList(*state_);
        return std::make_unique<PreparedGraph>(std::move(state_));
    }

private:
    const GraphDefinition& definition() const { return state_->definition; }
    std::uint32_t maxBlock() const { return state_->spec.maxBlockSize; }

    void addNode(std::uint32_t index) {
        const NodeDefinition& node = definition().nodes[index];
        // The id is inserted only after it and the configuration have passed, so a second node
        // with the same id fails the emplace.
        if (!validNodeId(node.id) || !node.configuration.is_object() ||
            !indexById_.emplace(node.id, index).second) {
            throw std::invalid_argument(kBadNodeId);
        }
        PreparedNode prepared;
        prepared.id = node.id;
        prepared.definitionIndex = index;
        prepared.module = factory_(node);
        if (!prepared.module) {
            throw std::invalid_argument(kUnknownModule + node.type);
        }
        // Ports and latency are read only after prepare has seen the spec.
        prepared.module->prepare(state_->spec);
        prepared.inputPorts = prepared.module->inputs();
        prepared.outputPorts = prepared.module->outputs();
        validatePorts(prepared.inputPorts);
        validatePorts(prepared.outputPorts);
        // The one answer that was checked is the one used: a module must not change it later.
        const std::uint32_t latency = prepared.module->latencySamples();
        if (latency > kMaxLatencyFrames) {
            throw std::invalid_argument(kModuleLatency);
        }
        moduleLatency_.push_back(latency);
        built_.push_back(std::move(prepared));
        if (node.type == "input") {
            const HostChannelRange range = hostChannels(node.configuration);
            // Tracks the highest host channel any input node reaches: offset 2 with 2 channels
            // makes the width at least 4.
            hostInputWidth_ = std::max(hostInputWidth_, range.offset + range.channels);
        }
    }

    void validatePorts(const std::vector<PortSpec>& ports) {
        if (ports.size() > kMaxPortsPerList) {
            throw std::invalid_argument(kTooManyPorts);
        }
        for (std::size_t p = 0; p < ports.size(); ++p) {
            const PortSpec& port = ports[p];
            // Each port is checked only against the ports before it, so the first repeat is
            // caught; kMaxPortsPerList bounds this quadratic scan.
            const bool repeated =
                std::any_of(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(p),
                            [&](const PortSpec& earlier) { return earlier.id == port.id; });
            if (port.id.empty() || port.id.size() > kMaxPortIdBytes || repeated ||
                port.channels < 1 || port.channels > kMaxPortChannels) {
                throw std::invalid_argument(kBadPort);
            }
            // Counted across every node's inputs and outputs together. Each port also charges a
            // block buffer: 512 frames of a stereo port is 512 × 2 × 4 = 4096 bytes.
            channelsInAll_ += port.channels;
            if (channelsInAll_ > kMaxGraphChannels) {
                throw std::invalid_argument(kChannelCapacity);
            }
            budget_.charge(std::uint64_t{maxBlock()} * port.channels * kSampleBytes);
        }
    }

    void makeBuses(const std::vector<PortSpec>& ports, std::vector<AudioBuffer>& buffers,
                   std::vector<PortBusSpan>& buses) const {
        // Both vectors are reserved first, so no element moves while each buffer's channel
        // pointers are taken into its bus.
        buffers.reserve(ports.size());
        buses.reserve(ports.size());
        for (const PortSpec& port : ports) {
            buffers.emplace_back(port.channels, maxBlock());
            buses.push_back({buffers.back().channelPointers.data(), port.channels});
        }
    }

    std::uint32_t nodeIndex(const std::string& id) const {
        const auto found = indexById_.find(id);
        if (found == indexById_.end()) {
            throw std::invalid_argument(kMissingNode + id);
        }
        return found->second;
    }

    static std::uint32_t portIndex(const std::vector<PortSpec>& ports, const std::string& id) {
        // Ports are unique by then, so the first match is the only one.
        for (std::uint32_t p = 0; p < ports.size(); ++p) {
            if (ports[p].id == id) {
                return p;
            }
        }
        throw std::invalid_argument(kMissingPort + id);
    }

    void link(std::uint32_t source, std::uint32_t destination) {
        // Two cables between the same pair add two edges and two in-degree counts, and Kahn's
        // algorithm removes both, so parallel cables still order correctly.
        successors_[source].push_back(destination);
        ++inDegree_[destination];
    }

    void addCable(const CableDefinition& cable) {
        const std::uint32_t source = nodeIndex(cable.from);
        const std::uint32_t destination = nodeIndex(cable.to);
        const std::uint32_t sourcePort = portIndex(built_[source].outputPorts, cable.output);
        PreparedNode& target = built_[destination];
        const std::uint32_t destinationPort = portIndex(target.inputPorts, cable.input);
        // Widths must match exactly. A destination port takes one source, while one source port
        // may feed many destinations. A cable from a node to itself leaves an in-degree that never
        // reaches zero, so it is refused as a cycle.
        if (built_[source].outputPorts[sourcePort].channels !=
            target.inputPorts[destinationPort].channels) {
            throw std::invalid_argument(kWidthsDiffer);
        }
        const bool taken =
            std::any_of(target.audioConnections.begin(), target.audioConnections.end(),
                        [&](const AudioConnection& existing) {
                            return existing.destinationPort == destinationPort;
                        });
        if (taken) {
            throw std::invalid_argument(kMultipleSources);
        }
        AudioConnection connection;
        connection.sourceNode = source;
        connection.sourcePort = sourcePort;
        connection.destinationPort = destinationPort;
        target.audioConnections.push_back(std::move(connection));
        link(source, destination);
    }

    void addEventCable(const EventCableDefinition& cable) {
        const std::uint32_t source = nodeIndex(cable.from);
        const std::uint32_t destination = nodeIndex(cable.to);
        PreparedNode& target = built_[destination];
        // Event cables have no ports: each source may reach a destination once, and each cable
        // charges the same fixed size.
        const bool duplicate = std::any_of(
            target.eventConnections.begin(), target.eventConnections.end(),
            [&](const EventConnection& existing) { return existing.sourceNode == source; });
        if (duplicate) {
            throw std::invalid_argument(kDuplicateEventCable);
        }
        budget_.charge(kEventCableBytes);
        target.eventConnections.emplace_back().sourceNode = source;
        link(source, destination);
    }

    void checkOutputOverlap() const {
        std::vector<HostChannelRange> claimed;
        for (const NodeDefinition& node : definition().nodes) {
            if (node.type != "output") {
                continue;
            }
            const HostChannelRange range = hostChannels(node.configuration);
            for (const HostChannelRange& earlier : claimed) {
                // Ranges are half-open. Output A at offset 0 with 2 channels covers 0 and 1; B at
                // offset 1 overlaps, since 1 < 2 and 0 < 3, while B at offset 2 does not. A range
                // of zero channels never overlaps.
                if (range.offset < earlier.offset + earlier.channels &&
                    earlier.offset < range.offset + range.channels) {
                    throw std::invalid_argument(kOutputsOverlap);
                }
            }
            claimed.push_back(range);
        }
    }

    // Kahn's algorithm with a first-in first-out queue, so unconnected nodes keep definition order.
    void placeInProcessingOrder() {
        std::deque<std::uint32_t> queue;
        for (std::uint32_t i = 0; i < built_.size(); ++i) {
            if (inDegree_[i] == 0) {
                queue.push_back(i);
            }
        }
        std::vector<std::uint32_t> order;
        order.reserve(built_.size());
        while (!queue.empty()) {
            const std::uint32_t taken = queue.front();
            queue.pop_front();
            order.push_back(taken);
            for (const std::uint32_t next : successors_[taken]) {
                if (--inDegree_[next] == 0) {
                    queue.push_back(next);
                }
            }
        }
        // Nodes on or behind a cycle never reach in-degree zero, so fewer come out than went in.
        if (order.size() < built_.size()) {
            throw std::invalid_argument(kCycle);
        }
        position_.resize(built_.size());
        state_->nodes.reserve(built_.size());
        for (const std::uint32_t index : order) {
            // position_ maps a definition index to the node's place in processing order, which
            // computeLatency uses to rewrite connection sources.
            position_[index] = static_cast<std::uint32_t>(state_->nodes.size());
            state_->nodes.push_back(std::move(built_[index]));
        }
        // The moved-from entries are dropped; from here on only state_->nodes holds the nodes.
        built_.clear();
    }

    void computeLatency() {
        std::vector<PreparedNode>& nodes = state_->nodes;
        // In processing order every source's pathLatency is final before a destination reads it.
        // Each connection's source index is rewritten from definition index to position here, and
        // only here.
        for (PreparedNode& node : nodes) {
            std::uint64_t maxIn = 0;
            for (AudioConnection& connection : node.audioConnections) {
                connection.sourceNode = position_[connection.sourceNode];
                maxIn = std::max<std::uint64_t>(maxIn, nodes[connection.sourceNode].pathLatency);
            }
            for (EventConnection& connection : node.eventConnections) {
                connection.sourceNode = position_[connection.sourceNode];
                const std::uint64_t source = nodes[connection.sourceNode].pathLatency;
                // Event sources are not counted in maxIn, so one later than the audio inputs gets
                // no delay rather than a negative one.
                connection.delay = static_cast<std::uint32_t>(maxIn > source ? maxIn - source : 0);
            }
            for (AudioConnection& connection : node.audioConnections) {
                // With sources A at latency 0 and B at 64, and a node latency of 32, maxIn is 64:
                // A's cable is delayed 64, B's 0, and the node's path latency is 96.
                connection.delay =
                    static_cast<std::uint32_t>(maxIn - nodes[connection.sourceNode].pathLatency);
            }
            const std::uint64_t own = moduleLatency_[node.definitionIndex];
            if (maxIn + own > kMaxLatencyFrames) {
                throw std::invalid_argument(kPathLatency);
            }
            // A node without audio inputs has just its own latency. The graph latency is the
            // largest over output nodes and stays 0 without them.
            node.pathLatency = static_cast<std::uint32_t>(maxIn + own);
            if (isOutput(node)) {
                state_->latency = std::max(state_->latency, node.pathLatency);
            }
        }
    }

    void alignOutputs() {
        for (PreparedNode& node : state_->nodes) {
            if (isOutput(node)) {
                // Outputs at path latencies 32 and 96 make a graph latency of 96, so every cable
                // into the first gains 64 frames and both reach the host together.
                const std::uint32_t extra = state_->latency - node.pathLatency;
                for (AudioConnection& connection : node.audioConnections) {
                    connection.delay += extra;
                }
                for (EventConnection& connection : node.eventConnections) {
                    connection.delay += extra;
                }
                node.pathLatency = state_->latency;
            }
            for (AudioConnection& connection : node.audioConnections) {
                // Every audio connection, not only those into outputs, charges its delay line as
                // channels times delay samples.
                const std::uint64_t samples =
                    std::uint64_t{node.inputPorts[connection.destinationPort].channels} *
                    connection.delay;
                budget_.charge(samples * kSampleBytes);
            }
        }
    }

    void chargeHostInput() {
        // One block buffer as wide as the highest host channel any input node covers.
        budget_.charge(std::uint64_t{maxBlock()} * hostInputWidth_ * kSampleBytes);
    }

    void chargeAlignedInput() {
        // Holds the graph latency in frames for each aligned input channel, so alignHostInput
        // keeps the host input in step with the outputs.
        budget_.charge(std::uint64_t{state_->alignedInput.channels} * state_->latency *
                       kSampleBytes);
    }

    void allocate() {
        for (PreparedNode& node : state_->nodes) {
            makeBuses(node.inputPorts, node.inputBuffers, node.inputBuses);
            makeBuses(node.outputPorts, node.outputBuffers, node.outputBuses);
            for (AudioConnection& connection : node.audioConnections) {
                const std::size_t channels = node.inputPorts[connection.destinationPort].channels;
                // Zero-filled, so each delayed path gives silence for its first delay frames.
                connection.delayLine.assign(channels * connection.delay, 0.0f);
            }
            node.module->allocateStorage();
        }
        // A width of 0 means no input node covers a host channel, and no input buffer is made.
        if (hostInputWidth_ != 0) {
            const auto width = static_cast<std::uint32_t>(hostInputWidth_);
            state_->hostInputBuffer = std::make_unique<AudioBuffer>(width, maxBlock());
            state_->hostInputChannels = state_->hostInputBuffer->channelPointers;
        }
        AlignedInput& aligned = state_->alignedInput;
        aligned.delayLine.assign(std::size_t{aligned.channels} * state_->latency, 0.0f);
    }

    bool isOutput(const PreparedNode& node) const {
        // The definition is never reordered, so a node's definition index still finds its type
        // after sorting.
        return definition().nodes[node.definitionIndex].type == "output";
    }

    // Moved into the PreparedGraph at the end of compile, so each compiler compiles once.
    std::unique_ptr<PreparedGraphState> state_;
    // Held by reference; the compiler lives only for the call in compileGraph.
    const ModuleFactory& factory_;
    MemoryBudget budget_;
    std::uint64_t channelsInAll_ = 0;
    std::uint64_t hostInputWidth_ = 0;
    std::unordered_map<std::string, std::uint32_t> indexById_;
    // Nodes in definition order until the processing order is known.
    std::vector<PreparedNode> built_;
    // Indexed by definition index: addNode pushes in definition order.
    std::vector<std::uint32_t> moduleLatency_;
    // These two are indexed by definition index and are used only to find the processing order.
    std::vector<std::vector<std::uint32_t>> successors_;
    std::vector<std::uint32_t> inDegree_;
    std::vector<std::uint32_t> position_;
};

void checkLimits(const GraphDefinition& definition, const ProcessSpec& spec) {
    // Runs before any module is made. A NaN rate fails the isfinite test before any range
    // comparison.
    if (!std::isfinite(spec.sampleRate) || spec.sampleRate < kMinSampleRate ||
        spec.sampleRate > kMaxSampleRate || spec.maxBlockSize < 1 ||
        spec.maxBlockSize > kMaxBlockFrames) {
        throw std::invalid_argument(kInvalidSpec);
    }
    if (definition.nodes.size() > kMaxGraphNodes || definition.cables.size() > kMaxGraphCables ||
        definition.eventCables.size() > kMaxGraphEventCables) {
        throw std::invalid_argument(kOverCapacity);
    }
}

} // namespace

std::unique_ptr<PreparedGraph> compileGraph(const GraphDefinition& definition,
                                            const ProcessSpec& spec, const ModuleFactory& factory,
                                            std::uint32_t alignedInputChannels) {
    checkLimits(definition, spec);
    // A throw at any step destroys the state and every module built so far.
    return GraphCompiler(definition, spec, factory, alignedInputChannels).compile();
}

std::uint32_t graphLatency(const PreparedGraph& graph) noexcept {
    // Frames by which every output lags its input, 0 for a graph without outputs.
    return graph.state().latency;
}

} // namespace velkaphon::rack
