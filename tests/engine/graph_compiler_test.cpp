/*
 * Checks compileGraph's validation, processing order, latency alignment and memory budget by
 * feeding it GraphDefinitions built from scripted test modules. TestModuleFactory supplies each
 * node's module from a TestModuleSetup registered under the node ids used in the definitions, and
 * records creations, prepares and destructions so a test can see how far compilation got before a
 * refusal. failure turns a compile into the text of its std::invalid_argument, or "no error", so
 * refusals are compared by exact message while other exception types still escape. Successful
 * compiles are inspected through PreparedGraph::state(), whose nodes are listed in processing
 * order.
 */
#include "engine/builtin.hpp"
#include "engine/graph_compiler.hpp"
#include "engine/media_module.hpp"
#include "tests/engine/test_module.hpp"
#include "tests/support/allocation_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkaphon::rack {
namespace {

using nlohmann::json;
using testing::cable;
using testing::node;
using testing::port;
using testing::TestModuleFactory;
using testing::TestModuleSetup;

constexpr const char* kBudget = "Prepared graph exceeds 256 MiB memory budget";
constexpr const char* kCycle = "Feedback cycles require an explicit delayed-feedback "
                               "implementation; cycles are rejected";

// Only std::invalid_argument is turned into its message; any other exception type propagates to
// the calling test.
std::string failure(const GraphDefinition& definition, TestModuleFactory& modules,
                    const ProcessSpec& spec = {}) {
    try {
        compileGraph(definition, spec, modules.factory());
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no error";
}

TestModuleSetup through(std::uint32_t channels, std::uint32_t latency = 0) {
    TestModuleSetup setup;
    setup.inputs = {port("in", channels)};
    setup.outputs = {port("out", channels)};
    // A single latency answer, so the module reports this latency when it is asked.
    setup.latencyAnswers = {latency};
    return setup;
}

TestModuleSetup source(std::uint32_t channels, std::uint32_t latency = 0) {
    TestModuleSetup setup;
    setup.outputs = {port("out", channels)};
    setup.latencyAnswers = {latency};
    return setup;
}

TestModuleSetup sink(std::uint32_t channels) {
    TestModuleSetup setup;
    setup.inputs = {port("in", channels)};
    return setup;
}

// Throws std::out_of_range with the id when no prepared node has it, which fails the test loudly
// instead of reading a bad reference.
const PreparedNode& findNode(const PreparedGraph& graph, const std::string& id) {
    for (const PreparedNode& prepared : graph.state().nodes) {
        if (prepared.id == id) {
            return prepared;
        }
    }
    throw std::out_of_range(id);
}

// Ids in the graph's processing order, not in definition order.
std::vector<std::string> order(const PreparedGraph& graph) {
    std::vector<std::string> ids;
    for (const PreparedNode& prepared : graph.state().nodes) {
        ids.push_back(prepared.id);
    }
    return ids;
}

TEST(GraphCompilerLimits, SampleRateAndBlockSizeBoundsAreInclusive) {
    TestModuleFactory modules;
    // Both ends of each range are accepted: 8000 and 384000 Hz, blocks of 1 and 4096 frames.
    for (const ProcessSpec spec : {ProcessSpec{8000.0, 1}, ProcessSpec{384000.0, 4096}}) {
        EXPECT_EQ(failure({}, modules, spec), "no error") << spec.sampleRate;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const ProcessSpec spec :
         {ProcessSpec{7999.9, 512}, ProcessSpec{384000.1, 512}, ProcessSpec{nan, 512},
          ProcessSpec{infinity, 512}, ProcessSpec{48000.0, 0}, ProcessSpec{48000.0, 4097}}) {
        EXPECT_EQ(failure({}, modules, spec), "Invalid sample rate or maximum block size")
            << spec.sampleRate << " " << spec.maxBlockSize;
    }
}

TEST(GraphCompilerLimits, CountsAreRefusedBeforeAnyModuleIsMade) {
    TestModuleFactory modules;
    GraphDefinition tooMany;
    tooMany.nodes.assign(129, node("unknown"));
    // The invalid spec is reported even with 129 nodes, so the spec is checked before the node
    // count.
    EXPECT_EQ(failure(tooMany, modules, {7000.0, 512}),
              "Invalid sample rate or maximum block size");
    EXPECT_EQ(failure(tooMany, modules), "Rack graph exceeds documented capacity");

    GraphDefinition cables;
    cables.cables.assign(4097, cable("a", "out", "b", "in"));
    EXPECT_EQ(failure(cables, modules), "Rack graph exceeds documented capacity");
    // 4096 cables pass the count check and fail only at the lookup of node a, so 4096 is the
    // inclusive limit.
    cables.cables.resize(4096);
    EXPECT_EQ(failure(cables, modules), "Cable references missing node: a");

    GraphDefinition events;
    events.eventCables.assign(4097, {"a", "b"});
    EXPECT_EQ(failure(events, modules), "Rack graph exceeds documented capacity");
    // No module was created by any of these refusals.
    EXPECT_EQ(modules.created(), 0);
}

TEST(GraphCompilerNodes, EmptyDefinitionCompilesWithoutNodesOrLatency) {
    TestModuleFactory modules;
    const auto graph = compileGraph({}, {44100.0, 256}, modules.factory());
    EXPECT_TRUE(graph->state().nodes.empty());
    EXPECT_EQ(graphLatency(*graph), 0u);
    // With no input module there is no host input copy at all.
    EXPECT_EQ(graph->state().hostInputBuffer, nullptr);
    EXPECT_EQ(graph->state().spec.sampleRate, 44100.0);
    EXPECT_EQ(graph->state().spec.maxBlockSize, 256u);
}

TEST(GraphCompilerNodes, NullConfigurationBecomesAnObjectAndOthersAreRefused) {
    TestModuleFactory modules;
    modules.add("a", source(1));
    // A null configuration is accepted and stored as an empty object.
    GraphDefinition definition{{node("a", "test", json())}, {}, {}};
    const auto graph = compileGraph(definition, {}, modules.factory());
    EXPECT_EQ(graph->state().definition.nodes[0].configuration, json::object());

    for (const json& configuration : {json(3), json::array(), json("x"), json(true)}) {
        definition.nodes[0].configuration = configuration;
        // Non-object configurations share the node-id refusal message.
        EXPECT_EQ(failure(definition, modules), "Invalid or duplicate stable node ID")
            << configuration.dump();
    }
}

TEST(GraphCompilerNodes, IdsAreOneToOneHundredTwentyEightBytesUniqueAndWithoutNul) {
    TestModuleFactory modules;
    const std::string longest(128, 'n');
    modules.add(longest, source(1));
    modules.add("a", source(1));
    EXPECT_EQ(failure({{node(longest)}, {}, {}}, modules), "no error");

    // 129 bytes, the empty string and an id holding a NUL byte are all refused.
    for (const std::string& id : {std::string(129, 'n'), std::string(), std::string("a\0b", 3)}) {
        EXPECT_EQ(failure({{node(id)}, {}, {}}, modules), "Invalid or duplicate stable node ID")
            << id.size();
    }
    EXPECT_EQ(failure({{node("a"), node("a")}, {}, {}}, modules),
              "Invalid or duplicate stable node ID");
    // The first "a" was made before the second was refused, and is gone again.
    EXPECT_EQ(modules.log().alive.load(), 0);
    // The refused node's module was destroyed, leaving none alive.
    EXPECT_EQ(modules.log().destroyed.back(), "a");
}

TEST(GraphCompilerNodes, FactoryAndPrepareFailuresPassThroughUnchanged) {
    TestModuleFactory modules;
    modules.add("a", source(1));
    TestModuleSetup failing = source(1);
    failing.prepareError = "Plugin would not load.";
    modules.add("b", failing);
    // The factory's own refusal for an unknown type reaches the caller as it was thrown.
    EXPECT_EQ(failure({{node("a"), node("x", "vst9")}, {}, {}}, modules), "Unknown module: vst9");

    try {
        compileGraph({{node("a"), node("b")}, {}, {}}, {}, modules.factory());
        FAIL() << "prepare's exception was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Plugin would not load.");
    }
    // b was prepared exactly once before its error was passed on.
    EXPECT_EQ(modules.record("b").prepares, 1);

    const ModuleFactory throwing = [](const NodeDefinition&) -> std::unique_ptr<Module> {
        throw std::logic_error("factory broke");
    };
    EXPECT_THROW(compileGraph({{node("a")}, {}, {}}, {}, throwing), std::logic_error);
    // An empty ModuleFactory throws std::bad_function_call when called, which also passes through
    // unchanged.
    EXPECT_THROW(compileGraph({{node("a")}, {}, {}}, {}, ModuleFactory()), std::bad_function_call);
    // Every module made before these failures has been destroyed.
    EXPECT_EQ(modules.log().alive.load(), 0);
}

TEST(GraphCompilerPorts, ListsAndPortsAreValidatedInputsFirst) {
    TestModuleFactory modules;
    TestModuleSetup many;
    for (int p = 0; p < 128; ++p) {
        many.inputs.push_back(port("in" + std::to_string(p), 1));
    }
    modules.add("many", many);
    EXPECT_EQ(failure({{node("many")}, {}, {}}, modules), "no error");

    // 129 inputs exceed the 128-port limit that the 128 inputs above met exactly.
    many.inputs.push_back(port("in128", 1));
    modules.add("tooMany", many);
    EXPECT_EQ(failure({{node("tooMany")}, {}, {}}, modules), "Module has too many ports");

    // A bad input port is found before an output list that is too long.
    TestModuleSetup badInput;
    badInput.inputs = {port("in", 0)};
    badInput.outputs = many.inputs;
    modules.add("badInput", badInput);
    EXPECT_EQ(failure({{node("badInput")}, {}, {}}, modules), "Invalid or duplicate module port");

    // In turn: empty name, 129-byte name, repeated name, 65 channels and 0 channels.
    const std::vector<std::vector<PortSpec>> badLists = {
        {port("", 1)},
        {port(std::string(129, 'p'), 1)},
        {port("a", 1), port("a", 2)},
        {port("a", 65)},
        {port("a", 0)},
    };
    for (std::size_t i = 0; i < badLists.size(); ++i) {
        TestModuleSetup setup;
        setup.outputs = badLists[i];
        const std::string id = "bad" + std::to_string(i);
        modules.add(id, setup);
        EXPECT_EQ(failure({{node(id)}, {}, {}}, modules), "Invalid or duplicate module port") << i;
    }

    TestModuleSetup fine;
    // The largest accepted port: a 128-byte name and 64 channels.
    fine.inputs = {port(std::string(128, 'p'), 64)};
    fine.outputs = {port(std::string(128, 'p'), 1)};
    modules.add("fine", fine);
    EXPECT_EQ(failure({{node("fine")}, {}, {}}, modules), "no error");
}

TEST(GraphCompilerPorts, ChannelCapacityIsRefusedAtTheFirstPortPastTheLimit) {
    TestModuleFactory modules;
    GraphDefinition definition;
    for (int i = 0; i < 128; ++i) {
        const std::string id = "n" + std::to_string(i);
        modules.add(id, through(64));
        definition.nodes.push_back(node(id));
    }
    // Each through(64) node holds 128 channels, 64 in and 64 out; a block of one frame keeps the
    // memory budget from being reached first.
    EXPECT_EQ(failure(definition, modules, {48000.0, 1}), "Graph channel capacity exceeded");
    // 64 modules make exactly 8192 channels; the 65th one's input port passes them.
    EXPECT_EQ(modules.created(), 65);

    // 64 nodes at 128 channels reach 8192 exactly, which is still accepted.
    definition.nodes.resize(64);
    EXPECT_EQ(failure(definition, modules, {48000.0, 1}), "no error");
}

TEST(GraphCompilerCables, ErrorsComeInTheirOrder) {
    TestModuleFactory modules;
    modules.add("a", source(2));
    modules.add("b", sink(2));
    modules.add("m", sink(1));
    const auto compile = [&](std::vector<CableDefinition> cables) {
        return failure({{node("a"), node("b"), node("m")}, std::move(cables), {}}, modules);
    };
    // Checks run source node, target node, source port, target port, then width, each case here
    // passing the earlier checks.
    EXPECT_EQ(compile({cable("x", "out", "y", "in")}), "Cable references missing node: x");
    EXPECT_EQ(compile({cable("a", "out", "y", "in")}), "Cable references missing node: y");
    EXPECT_EQ(compile({cable("a", "left", "b", "right")}), "Cable references missing port: left");
    EXPECT_EQ(compile({cable("a", "out", "b", "right")}), "Cable references missing port: right");
    // Ids compare byte for byte.
    EXPECT_EQ(compile({cable("a", "Out", "b", "in")}), "Cable references missing port: Out");
    // A 2-channel output into a 1-channel input is refused.
    EXPECT_EQ(compile({cable("a", "out", "m", "in")}),
              "Cable channel widths differ; use a Breakout/Matrix module");

    modules.add("c", source(1));
    modules.add("d", source(2));
    const GraphDefinition twoIntoOne{{node("a"), node("b"), node("c"), node("d")},
                                     {cable("a", "out", "b", "in"), cable("c", "out", "b", "in")},
                                     {}};
    // c's 1-channel source fails the width check before the second source into b.in is noticed.
    EXPECT_EQ(failure(twoIntoOne, modules),
              "Cable channel widths differ; use a Breakout/Matrix module");
    GraphDefinition matching = twoIntoOne;
    // d is 2 channels wide, so the width check passes and the two sources into one port are
    // refused.
    matching.cables[1].from = "d";
    EXPECT_EQ(failure(matching, modules),
              "Multiple sources on one port; use an explicit Summing module");
}

TEST(GraphCompilerCables, EventCablesAreLookedUpAndMayNotRepeat) {
    TestModuleFactory modules;
    modules.add("a", source(1));
    modules.add("b", sink(1));
    const auto compile = [&](std::vector<EventCableDefinition> cables) {
        return failure({{node("a"), node("b")}, {}, std::move(cables)}, modules);
    };
    EXPECT_EQ(compile({{"x", "y"}}), "Cable references missing node: x");
    EXPECT_EQ(compile({{"a", "y"}}), "Cable references missing node: y");
    // The same event cable listed twice is refused, even in the same direction.
    EXPECT_EQ(compile({{"a", "b"}, {"a", "b"}}), "Duplicate event cable");
    // a to b and back forms a cycle, so event cables count toward cycle detection.
    EXPECT_EQ(compile({{"a", "b"}, {"b", "a"}}), kCycle);
}

TEST(GraphCompilerCables, ASelfCableIsACycle) {
    TestModuleFactory modules;
    modules.add("loop", through(2));
    EXPECT_EQ(failure({{node("loop")}, {cable("loop", "out", "loop", "in")}, {}}, modules), kCycle);
    EXPECT_EQ(failure({{node("loop")}, {}, {{"loop", "loop"}}}, modules), kCycle);
}

TEST(GraphCompilerCables, OutputModulesMayNotShareHostChannels) {
    TestModuleFactory modules;
    modules.add("left", sink(2));
    modules.add("right", sink(2));
    const auto compile = [&](const json& first, const json& second) {
        return failure({{node("left", "output", first), node("right", "output", second)}, {}, {}},
                       modules);
    };
    // left covers host channels 0 and 1, right starts at 1, so channel 1 is shared.
    EXPECT_EQ(compile({{"offset", 0}}, {{"offset", 1}}),
              "Output modules overlap host channels; use explicit Summing");
    EXPECT_EQ(compile({{"offset", 0}}, {{"offset", 2}}), "no error");
    // left covers only channel 3, which right, starting at 2, also covers.
    EXPECT_EQ(compile({{"offset", 3}, {"channels", 1}}, {{"offset", 2}}),
              "Output modules overlap host channels; use explicit Summing");
    // Without offsets both modules start at channel 0 and overlap.
    EXPECT_EQ(compile(json::object(), json::object()),
              "Output modules overlap host channels; use explicit Summing");
}

TEST(GraphCompilerOrder, UnconnectedNodesKeepDefinitionOrder) {
    TestModuleFactory modules;
    modules.add("P", through(1));
    modules.add("Q", through(1));
    modules.add("R", through(1));
    const GraphDefinition loose{{node("P"), node("Q"), node("R")}, {}, {}};
    EXPECT_EQ(order(*compileGraph(loose, {}, modules.factory())),
              (std::vector<std::string>{"P", "Q", "R"}));

    GraphDefinition linked = loose;
    linked.cables = {cable("R", "out", "P", "in")};
    const auto graph = compileGraph(linked, {}, modules.factory());
    // The cable puts R before P; unconnected Q keeps its place ahead of both.
    EXPECT_EQ(order(*graph), (std::vector<std::string>{"Q", "R", "P"}));
    // definitionIndex still points at the node's position in the definition.
    EXPECT_EQ(findNode(*graph, "P").definitionIndex, 0u);
    EXPECT_EQ(findNode(*graph, "R").definitionIndex, 2u);
    // Sources are named by processing position once the order is known.
    EXPECT_EQ(findNode(*graph, "P").audioConnections[0].sourceNode, 1u);
}

TEST(GraphCompilerOrder, ModulesAreDestroyedInProcessingOrder) {
    TestModuleFactory modules;
    modules.add("P", through(1));
    modules.add("Q", through(1));
    modules.add("R", through(1));
    auto graph = compileGraph(
        {{node("P"), node("Q"), node("R")}, {cable("R", "out", "P", "in")}, {{"P", "Q"}}}, {},
        modules.factory());
    // R feeds P by audio and P feeds Q by event, so both kinds of cable order nodes.
    EXPECT_EQ(order(*graph), (std::vector<std::string>{"R", "P", "Q"}));
    graph.reset();
    // Destruction follows the processing order, not definition order.
    EXPECT_EQ(modules.log().destroyed, (std::vector<std::string>{"R", "P", "Q"}));
}

TEST(GraphCompilerLatency, ShorterParallelPathsAreDelayedOnTheirCables) {
    TestModuleFactory modules;
    TestModuleSetup p = source(1);
    p.outputs = {port("a", 1), port("b", 1)};
    modules.add("P", p);
    modules.add("R", through(1, 64));
    TestModuleSetup q;
    q.inputs = {port("fromP", 1), port("fromR", 1)};
    q.latencyAnswers = {5};
    modules.add("Q", q);
    const auto graph = compileGraph({{node("P"), node("Q"), node("R")},
                                     {cable("P", "a", "Q", "fromP"), cable("P", "b", "R", "in"),
                                      cable("R", "out", "Q", "fromR")},
                                     {}},
                                    {}, modules.factory());
    const PreparedNode& qNode = findNode(*graph, "Q");
    ASSERT_EQ(qNode.audioConnections.size(), 2u);
    // The direct path from P has 0 latency against R's 64, so its cable is delayed by 64 frames
    // with a one-channel line of 64 samples.
    EXPECT_EQ(qNode.audioConnections[0].delay, 64u);
    EXPECT_EQ(qNode.audioConnections[0].delayLine.size(), 64u);
    EXPECT_EQ(qNode.audioConnections[1].delay, 0u);
    EXPECT_TRUE(qNode.audioConnections[1].delayLine.empty());
    // 64 frames of aligned input plus Q's own 5 give 69.
    EXPECT_EQ(qNode.pathLatency, 69u);
    EXPECT_EQ(findNode(*graph, "R").pathLatency, 64u);
    // Without an output module the graph itself has no latency.
    EXPECT_EQ(graphLatency(*graph), 0u);
}

TEST(GraphCompilerLatency, OutputModulesAreAlignedToTheGraphLatency) {
    TestModuleFactory modules;
    modules.add("fast", source(2, 10));
    modules.add("slow", source(2, 30));
    modules.add("out1", sink(2));
    modules.add("out2", sink(2));
    const auto graph =
        compileGraph({{node("fast"), node("slow"), node("out1", "output"),
                       node("out2", "output", {{"offset", 2}})},
                      {cable("fast", "out", "out1", "in"), cable("slow", "out", "out2", "in")},
                      {{"fast", "out1"}, {"slow", "out2"}}},
                     {}, modules.factory());
    // The graph latency is the slowest path into an output module, here slow's 30.
    EXPECT_EQ(graphLatency(*graph), 30u);
    const PreparedNode& first = findNode(*graph, "out1");
    const PreparedNode& second = findNode(*graph, "out2");
    EXPECT_EQ(first.pathLatency, 30u);
    EXPECT_EQ(second.pathLatency, 30u);
    // fast's 10 is raised to 30 with a 20-frame delay; the line holds 20 frames of 2 channels, 40
    // samples.
    EXPECT_EQ(first.audioConnections[0].delay, 20u);
    EXPECT_EQ(first.audioConnections[0].delayLine.size(), 40u);
    // The event cable from fast is delayed by the same 20 frames as its audio.
    EXPECT_EQ(first.eventConnections[0].delay, 20u);
    EXPECT_EQ(second.audioConnections[0].delay, 0u);
    EXPECT_EQ(second.eventConnections[0].delay, 0u);
}

TEST(GraphCompilerLatency, EventSourcesNeverRaiseTheAlignmentPoint) {
    TestModuleFactory modules;
    modules.add("late", source(1, 100));
    modules.add("early", source(1, 0));
    modules.add("slow", source(1, 50));
    modules.add("d", sink(1));
    modules.add("e", sink(1));
    const auto graph =
        compileGraph({{node("late"), node("early"), node("slow"), node("d"), node("e")},
                      {cable("early", "out", "d", "in"), cable("slow", "out", "e", "in")},
                      {{"late", "d"}, {"early", "e"}}},
                     {}, modules.factory());
    // d's audio comes from early at 0, so late's 100 is not waited for and d's path latency stays
    // 0.
    EXPECT_EQ(findNode(*graph, "d").eventConnections[0].delay, 0u);
    EXPECT_EQ(findNode(*graph, "d").pathLatency, 0u);
    // e aligns to slow's 50 on its audio input, so the event from early at 0 is delayed by 50.
    EXPECT_EQ(findNode(*graph, "e").eventConnections[0].delay, 50u);
}

TEST(GraphCompilerLatency, ModuleAndPathLatencyLimits) {
    TestModuleFactory modules;
    modules.add("max", source(1, 1048576));
    modules.add("over", source(1, 1048577));
    modules.add("one", through(1, 1));
    modules.add("zero", through(1, 0));
    // 1048576 is accepted both as a module latency and as a path latency.
    EXPECT_EQ(
        failure({{node("max"), node("zero")}, {cable("max", "out", "zero", "in")}, {}}, modules),
        "no error");
    EXPECT_EQ(failure({{node("over")}, {}, {}}, modules), "Module latency exceeds capacity");
    // 1048576 plus one frame from the next module exceeds the path limit.
    EXPECT_EQ(
        failure({{node("max"), node("one")}, {cable("max", "out", "one", "in")}, {}}, modules),
        "Graph path latency exceeds capacity");
}

TEST(GraphCompilerLatency, TheLatencyThatWasCheckedIsTheOneUsed) {
    TestModuleFactory modules;
    TestModuleSetup changing = source(1);
    // The second answer is the uint32 maximum; the results of 10 show the first answer is the one
    // kept.
    changing.latencyAnswers = {10, std::numeric_limits<std::uint32_t>::max()};
    modules.add("changing", changing);
    modules.add("out", sink(1));
    const auto graph = compileGraph(
        {{node("changing"), node("out", "output")}, {cable("changing", "out", "out", "in")}, {}},
        {}, modules.factory());
    EXPECT_EQ(findNode(*graph, "changing").pathLatency, 10u);
    EXPECT_EQ(graphLatency(*graph), 10u);
}

// Four 64-channel port buffers of one frame take 1024 bytes; the 64-channel delay line of the
// short path takes 256 bytes a frame of delay.
GraphDefinition delayedPair(TestModuleFactory& modules, std::uint32_t longLatency) {
    modules.add("long", source(64, longLatency));
    modules.add("short", source(64));
    TestModuleSetup join;
    join.inputs = {port("a", 64), port("b", 64)};
    modules.add("join", join);
    return {{node("long"), node("short"), node("join")},
            {cable("long", "out", "join", "a"), cable("short", "out", "join", "b")},
            {}};
}

TEST(GraphCompilerBudget, AChargeThatExactlyFillsTheBudgetIsAllowed) {
    TestModuleFactory modules;
    // At one frame a block the ports take 1024 bytes, leaving 268434432 of 268435456; at 256 bytes
    // a frame that is exactly 1048572 frames of delay on the short path.
    const GraphDefinition exact = delayedPair(modules, 1048572);
    const auto graph = compileGraph(exact, {48000.0, 1}, modules.factory());
    // The delay line holds 64 samples per frame of delay.
    EXPECT_EQ(findNode(*graph, "join").audioConnections[1].delayLine.size(), 64u * 1048572u);
}

TEST(GraphCompilerBudget, OneFrameMoreOfDelayIsRefused) {
    TestModuleFactory modules;
    // One more frame adds 256 bytes past the budget; nothing made before the refusal is left
    // alive.
    EXPECT_EQ(failure(delayedPair(modules, 1048573), modules, {48000.0, 1}), kBudget);
    EXPECT_EQ(modules.log().alive.load(), 0);
}

TEST(GraphCompilerBudget, AFullLengthDelayLineDoesNotFitBesideThePortBuffers) {
    TestModuleFactory modules;
    // At the module latency limit the delay line alone leaves no room for the port buffers.
    EXPECT_EQ(failure(delayedPair(modules, 1048576), modules, {48000.0, 1}), kBudget);
}

// Two one-channel port buffers of 4096 frames take 32768 bytes; the host input copy 16384 bytes a
// channel, so a width of 16382 fills the rest exactly, unless an event cable took 10256 of it.
TEST(GraphCompilerBudget, EventCablesAreChargedBeforeTheHostInputCopy) {
    TestModuleFactory modules;
    modules.add("in", source(1));
    modules.add("sink", sink(1));
    GraphDefinition definition{
        {node("in", "input", {{"channels", 1}, {"offset", 16381}}), node("sink")}, {}, {}};
    const auto graph = compileGraph(definition, {48000.0, 4096}, modules.factory());
    // 16382 channels at 16384 bytes each are 268402688 bytes, which with the 32768 bytes of ports
    // is exactly 256 MiB.
    EXPECT_EQ(graph->state().hostInputBuffer->samples.size(), 16382u * 4096u);

    definition.eventCables = {{"in", "sink"}};
    // With the event cable charged first, the same host copy no longer fits and the budget refusal
    // is reported.
    EXPECT_EQ(failure(definition, modules, {48000.0, 4096}), kBudget);
}

std::unique_ptr<Module> mediaOrBuiltin(const NodeDefinition& node) {
    // Media modules are tried first; a node they do not make goes to the builtins.
    if (auto media = createMediaModule(node)) {
        return media;
    }
    return createBuiltin(node);
}

// Recorders' rings are not charged, so one mono recorder per input of a 64-channel interface fits;
// a patch that is refused is refused before any ring or port buffer is allocated.
TEST(GraphCompilerBudget, RecorderRingsAreNotChargedAndNothingBigIsAllocatedBeforeARefusal) {
    struct Case {
        const char* type;
        int count;
        json configuration;
        std::uint32_t maxBlock;
        const char* expected;
    };
    // 64 rings of 4 MiB fill 256 MiB beside their ports. 65 recorders or summing nodes of 128
    // channels pass 8192 channels with 1 MiB port buffers, well inside the budget.
    const Case cases[] = {
        {"recorder", 64, {{"channels", 1}}, 4096, "no error"},
        {"recorder", 65, {{"channels", 64}}, 4096, "Graph channel capacity exceeded"},
        {"summing", 65, {{"channels", 64}, {"inputs", 1}}, 4096, "Graph channel capacity exceeded"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.type) + " x" + std::to_string(test.count));
        GraphDefinition definition;
        for (int n = 0; n < test.count; ++n) {
            definition.nodes.push_back(
                node("n" + std::to_string(n), test.type, test.configuration));
        }
        std::string message = "no error";
        // Tracks allocations during the compile so a refusal can be shown to have happened before
        // any large buffer was made.
        testing::AllocationCounter counter;
        try {
            compileGraph(definition, {48000.0, test.maxBlock}, mediaOrBuiltin);
        } catch (const std::invalid_argument& error) {
            message = error.what();
        }
        EXPECT_EQ(message, test.expected);
        if (message != "no error") {
            // A refused patch never allocated a single block of 256 KiB or more.
            EXPECT_LT(counter.largestAllocation(), std::size_t{256} * 1024);
        }
    }
}

TEST(GraphCompilerHostInput, WidthCoversEveryInputModule) {
    TestModuleFactory modules;
    modules.add("in1", source(2));
    modules.add("in2", source(4));
    const auto graph = compileGraph({{node("in1", "input", {{"channels", 2}, {"offset", 3}}),
                                      node("in2", "input", {{"channels", 4}})},
                                     {},
                                     {}},
                                    {48000.0, 32}, modules.factory());
    ASSERT_NE(graph->state().hostInputBuffer, nullptr);
    // in1 covers channels 3 and 4 and in2 covers 0 to 3, so the copy is 5 channels wide.
    EXPECT_EQ(graph->state().hostInputChannels.size(), 5u);
    EXPECT_EQ(graph->state().hostInputBuffer->samples.size(), 5u * 32u);
    // Channels are laid out one after another, each block size long, so channel 1 starts 32
    // samples in.
    EXPECT_EQ(graph->state().hostInputChannels[1],
              graph->state().hostInputBuffer->samples.data() + 32);
}

TEST(GraphCompilerHostInput, HostChannelSumsDoNotWrap) {
    TestModuleFactory modules;
    modules.add("in", source(2));
    // In 32 bits 2 + 4294967295 would wrap to a one-channel buffer.
    EXPECT_EQ(failure({{node("in", "input", {{"offset", 4294967295u}})}, {}, {}}, modules),
              kBudget);
    // A negative offset is refused before any width is computed.
    EXPECT_EQ(failure({{node("in", "input", {{"offset", -1}})}, {}, {}}, modules),
              "Host channel offset exceeds capacity");
    // A channel count that does not fit in 32 bits is refused by name.
    EXPECT_EQ(failure({{node("in", "input", {{"channels", 4294967296u}})}, {}, {}}, modules),
              "channels is outside supported capacity");
}

} // namespace
} // namespace velkaphon::rack
