#include "app/project_file.hpp"
#include "app/rack_application.hpp"
#include "tests/app/rack_test_modules.hpp"
#include "tests/hosting/clap_module_test_support.hpp"
#include "tests/hosting/vst_module_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkaphon::rack {
namespace {

using nlohmann::json;
using testing::chain;
using testing::clapConfiguration;
using testing::ClapTestProbe;
using testing::FakeModuleLog;
using testing::fakeModules;
using testing::HeldClapPlugin;
using testing::HeldVstPlugin;
using testing::pluginChain;
using testing::refusal;
using testing::request;
using testing::Vst3CallLog;
using testing::Vst3TestBlock;
using testing::Vst3TestClass;
using testing::Vst3TestStep;
using testing::vstConfiguration;

namespace fs = std::filesystem;

// The test plug-in's gain class between the input and a recorder; the real hosting makes it.
json pluginPatch() {
    const json take = {{"path", "C:/Takes/take.wav"}};
    return {{"schema", 1},
            {"nodes",
             {{{"id", "input"}, {"type", "input"}, {"configuration", {{"channels", 2}}}},
              {{"id", "fx"},
               {"type", "vst3"},
               {"configuration", vstConfiguration(Vst3TestClass::Gain)}},
              {{"id", "rec"}, {"type", "recorder"}, {"configuration", take}},
              {{"id", "output"}, {"type", "output"}, {"configuration", {{"channels", 2}}}}}},
            {"cables",
             {{{"from", "input"}, {"output", "out"}, {"to", "fx"}, {"input", "0"}},
              {{"from", "fx"}, {"output", "0"}, {"to", "rec"}, {"input", "in"}},
              {{"from", "rec"}, {"output", "out"}, {"to", "output"}, {"input", "in"}}}}};
}

// A control tick, then four host blocks.
void runBlocks(RackApplication& target) {
    target.onControlTick();
    float samples[64] = {};
    float* rows[] = {samples, samples};
    for (int block = 0; block < 4; ++block) {
        target.processHostBlock(64, {rows, 2}, {rows, 2}, {}, nullptr, 0);
    }
}

// The status value of node fx's parameter, or -1 when it has none.
double parameterValue(RackApplication& target, std::uint32_t id) {
    const json status = target.status();
    for (const json& entry : status["parameters"]["fx"]) {
        if (entry["id"] == id) {
            return entry["value"].get<double>();
        }
    }
    return -1.0;
}

// A project written to disk and opened in a new plug-in rack with the real hosting.
class SavedProject {
public:
    explicit SavedProject(RackApplication& rack)
        : folder_(fs::temp_directory_path() / "velkaphon-rack-plugin-test") {
        fs::create_directories(folder_);
        writeProjectFile(file(), rack.projectDocument());
    }
    ~SavedProject() { fs::remove_all(folder_); }
    fs::path file() const { return folder_ / "plugin.vkrack"; }
    std::unique_ptr<RackApplication> reopen(ModuleFactory overrides = {}) const {
        auto reopened =
            std::make_unique<RackApplication>(true, platformAudioSystem(), std::move(overrides));
        reopened->restoreProject(readProjectFile(file()));
        return reopened;
    }

private:
    fs::path folder_;
};

class RackPlugin : public ::testing::Test {
protected:
    RackPlugin() {
        rack.handleCommand(request("graph", pluginPatch()));
        // An edit in the plug-in's own editor, which reaches its processor in the next block.
        EXPECT_EQ(plugin.probe().performEdit(1000, 0.75), vst3::kResultOk);
        runBlocks(rack);
    }
    static double editedValue(RackApplication& target) { return parameterValue(target, 1000); }

    HeldVstPlugin plugin;
    FakeModuleLog log;
    // Only the recorder is a stand-in; "vst3" goes to the real hosting.
    ModuleFactory recorderOnly = [this](const NodeDefinition& node) -> std::unique_ptr<Module> {
        return node.type == "recorder" ? fakeModules(log)(node) : nullptr;
    };
    RackApplication rack{true, platformAudioSystem(), recorderOnly};
};

TEST_F(RackPlugin, TheEditedStateSurvivesRecord) {
    ASSERT_DOUBLE_EQ(editedValue(rack), 0.75);
    rack.handleCommand(request("record"));
    EXPECT_DOUBLE_EQ(editedValue(rack), 0.75);
    const json stored = rack.handleCommand(request("state"))["project"]["graph"]["nodes"][1];
    EXPECT_TRUE(stored["configuration"].contains("componentState"));
}

TEST_F(RackPlugin, TheEditedStateSurvivesANewRate) {
    rack.configure({96000.0, 512});
    EXPECT_DOUBLE_EQ(editedValue(rack), 0.75);
    EXPECT_EQ(rack.status()["sampleRate"], 96000.0);
}

TEST_F(RackPlugin, TheEditedStateSurvivesASaveAndRestore) {
    const SavedProject project(rack);
    FakeModuleLog otherLog;
    const auto reopened =
        project.reopen([&](const NodeDefinition& node) -> std::unique_ptr<Module> {
            return node.type == "recorder" ? fakeModules(otherLog)(node) : nullptr;
        });
    runBlocks(*reopened);
    EXPECT_DOUBLE_EQ(editedValue(*reopened), 0.75);
}

TEST_F(RackPlugin, ASeparateControllersOwnStateSurvivesAPatchEditAndASaveAndLoad) {
    const json patch = pluginChain("vst3", vstConfiguration(Vst3TestClass::SeparateController));
    rack.handleCommand(request("graph", patch));
    plugin.probe().setViewZoom(0.25);
    Vst3CallLog log;
    rack.handleCommand(request("graph", patch));
    EXPECT_EQ(log.count("setState Test Controller 0.250000"), 1);
    const SavedProject project(rack);
    std::ifstream file(project.file());
    const json stored = json::parse(file)["graph"]["nodes"][1]["configuration"];
    EXPECT_EQ(stored["controllerState"], json({86, 75, 84, 86, 0, 0, 0, 0, 0, 0, 208, 63}));

    const auto reopened = project.reopen();
    EXPECT_EQ(log.count("setState Test Controller 0.250000"), 2);
    EXPECT_EQ(reopened->projectDocument()["graph"]["nodes"][1]["configuration"]["controllerState"],
              stored["controllerState"]);
}

TEST_F(RackPlugin, WithAudioStoppedTheNewestValueReachesTheProcessorInTheFirstBlock) {
    rack.stop();
    for (int move = 1; move <= 1500; ++move) {
        ASSERT_EQ(
            rack.handleCommand(request(
                "parameter", {{"node", "fx"}, {"parameter", 1000}, {"value", move / 1500.0}})),
            json::object())
            << move;
    }
    const json stored = rack.handleCommand(request("state"))["project"]["graph"]["nodes"][1];
    EXPECT_EQ(stored["configuration"]["parameters"],
              json::parse(R"([{"id": 1000, "value": 1.0}])"));
    float samples[64] = {};
    float* rows[] = {samples, samples};
    rack.processHostBlock(64, {rows, 2}, {rows, 2}, {}, nullptr, 0);
    const Vst3TestBlock& block = plugin.probe().lastBlock;
    ASSERT_EQ(block.changeCount, 1);
    EXPECT_EQ(block.changeIds[0], 1000u);
    EXPECT_DOUBLE_EQ(block.changeValues[0], 1.0);
}

// The test CLAP plug-in loads a preset of its own (0.25 for parameter 100) from its first block.
TEST(RackClapPlugin, APresetLoadedInsideThePluginSurvivesAPatchEditAndASaveAndLoad) {
    HeldClapPlugin plugin;
    plugin.probe() = ClapTestProbe{};
    RackApplication rack(true, platformAudioSystem());
    // The page keeps sending the plug-in's first configuration, without state or values.
    const json patch = pluginChain("clap", clapConfiguration("velkaphon.test.own-presets"));
    rack.handleCommand(request("graph", patch));
    runBlocks(rack);
    rack.onControlTick();
    ASSERT_EQ(parameterValue(rack, 100), 0.25);

    rack.handleCommand(request("graph", patch));
    EXPECT_EQ(parameterValue(rack, 100), 0.25);
    runBlocks(rack);
    rack.onControlTick();
    EXPECT_EQ(parameterValue(rack, 100), 0.25);

    const SavedProject project(rack);
    const auto reopened = project.reopen();
    EXPECT_EQ(parameterValue(*reopened, 100), 0.25);
    runBlocks(*reopened);
    reopened->onControlTick();
    EXPECT_EQ(parameterValue(*reopened, 100), 0.25);
    EXPECT_EQ(plugin.probe().mainThreadCalls, 1u);
}

// node fx's first parameter as the status shows it, in the saved project and after a rebuild.
json firstValueEverywhere(RackApplication& target) {
    const json shown = target.status()["parameters"]["fx"][0]["value"];
    const json saved = target.projectDocument()["graph"]["nodes"][1]["configuration"];
    return {shown, saved["parameters"][0]["value"]};
}

// A plug-in answering NaN for a value gets its default in its place, 0 when the default is NaN
// too; a project saved with a null value opens, and the plug-in keeps its own value.
TEST(RackPluginValues, AValueThatIsNotANumberNeverBreaksAProject) {
    HeldVstPlugin vst;
    HeldClapPlugin clap;
    clap.probe() = ClapTestProbe{};
    struct Row {
        const char* name;
        json patch;
        std::function<void(bool)> notANumber;
        double value;
    };
    const json vstGain = pluginChain("vst3", vstConfiguration(Vst3TestClass::Gain));
    json savedWithNull = vstGain;
    savedWithNull["nodes"][1]["configuration"]["parameters"] = {{{"id", 1000}, {"value", nullptr}}};
    const Row rows[] = {
        {"a VST3 value", vstGain, [&](bool on) { vst.probe().valuesNotANumber = on; }, 0.5},
        {"a VST3 value and default", vstGain,
         [&](bool on) {
             vst.probe().valuesNotANumber = on;
             vst.probe().defaultsNotANumber = on;
         },
         0.0},
        {"a CLAP value that cannot be read, and its default",
         pluginChain("clap", clapConfiguration("velkaphon.test.gain")),
         [&](bool on) { clap.probe().valuesUnknown = on; }, 0.0},
        {"a VST3 value saved as null", savedWithNull, [](bool) {}, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.notANumber(true);
        RackApplication rack(true, platformAudioSystem());
        rack.handleCommand(request("graph", row.patch));
        const json everywhere = json::array({row.value, row.value});
        EXPECT_EQ(firstValueEverywhere(rack), everywhere);
        rack.handleCommand(request("graph", row.patch));
        EXPECT_EQ(firstValueEverywhere(rack), everywhere);
        const SavedProject project(rack);
        EXPECT_EQ(firstValueEverywhere(*project.reopen()), everywhere);
        row.notANumber(false);
    }
}

// The first sample node fx gives for an input of 0.5 in a host block.
float played(RackApplication& target) {
    std::vector<float> input(64, 0.5f);
    std::vector<float> output(64, 0.0f);
    float* inputs[] = {input.data(), input.data()};
    float* outputs[] = {output.data(), output.data()};
    target.processHostBlock(64, {inputs, 2}, {outputs, 2}, {}, nullptr, 0);
    return output[0];
}

// The first value in the state of the saved project's node fx: VST3 after its magic and count.
double savedStateValue(const fs::path& file, bool isVst) {
    std::ifstream stream(file);
    const json configuration = json::parse(stream)["graph"]["nodes"][1]["configuration"];
    const std::vector<std::uint8_t> bytes = configuration[isVst ? "componentState" : "state"];
    double value = 0.0;
    std::memcpy(&value, bytes.data() + (isVst ? 8 : 0), sizeof value);
    return value;
}

// An edit made while no audio runs, from the page or in the plug-in's own window, is played
// after a save and its reopening, and after a rebuild. Where no run of audio goes on (before the
// first block, once the host's audio thread has ended it, or once the host has deactivated the
// rack, whichever thread ended the run) the edit reaches the plug-in before
// its state is captured; where blocks stopped without the run ending, the saved value, newer than
// the state, is given to the plug-in again.
TEST(RackPluginEdits, AnEditMadeWhileNoAudioRunsIsSavedAndPlayed) {
    HeldVstPlugin vst;
    HeldClapPlugin clap;
    clap.probe() = ClapTestProbe{};
    enum class Stop { BeforeAnyBlock, RunEnded, RunGoingOn, Deactivated };
    struct Row {
        const char* name;
        bool isVst;
        bool inWindow;
        Stop stop;
        // A control tick before the save, after which the page shows the edit.
        bool tick;
    };
    const Row rows[] = {
        {"VST3, page, before any block", true, false, Stop::BeforeAnyBlock, false},
        {"VST3, page, run ended", true, false, Stop::RunEnded, false},
        {"VST3, page, run going on", true, false, Stop::RunGoingOn, false},
        {"VST3, window, run ended", true, true, Stop::RunEnded, false},
        {"VST3, window, run going on", true, true, Stop::RunGoingOn, false},
        {"CLAP, page, before any block", false, false, Stop::BeforeAnyBlock, false},
        {"CLAP, page, run ended", false, false, Stop::RunEnded, false},
        {"CLAP, window, before any block", false, true, Stop::BeforeAnyBlock, false},
        {"CLAP, window, run ended, a tick", false, true, Stop::RunEnded, true},
        {"VST3, window, deactivated", true, true, Stop::Deactivated, false},
        {"CLAP, window, deactivated", false, true, Stop::Deactivated, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // VST3 Gain scales by twice its normalised value, CLAP gain by its value.
        const std::uint32_t id = row.isVst ? 1000 : 100;
        const double edit = row.isVst ? 0.9 : 1.5;
        const auto expected = static_cast<float>(0.5 * edit * (row.isVst ? 2 : 1));
        const json patch = row.isVst
                               ? pluginChain("vst3", vstConfiguration(Vst3TestClass::Gain))
                               : pluginChain("clap", clapConfiguration("velkaphon.test.gain"));
        RackApplication rack(true, platformAudioSystem());
        rack.handleCommand(request("graph", patch));
        if (row.stop != Stop::BeforeAnyBlock) {
            runBlocks(rack);
            if (row.stop == Stop::RunEnded) {
                rack.requestStop();
            } else if (row.stop == Stop::Deactivated) {
                rack.finishHostRun();
                rack.stop();
            } else {
                rack.stop();
            }
        }
        if (!row.inWindow) {
            rack.handleCommand(
                request("parameter", {{"node", "fx"}, {"parameter", id}, {"value", edit}}));
        } else if (row.isVst) {
            EXPECT_EQ(vst.probe().performEdit(id, edit), vst3::kResultOk);
        } else {
            clap.probe().changeInWindow(edit);
        }
        if (row.tick) {
            rack.onControlTick();
            EXPECT_EQ(parameterValue(rack, id), edit);
        }

        const SavedProject project(rack);
        const double captured = savedStateValue(project.file(), row.isVst);
        EXPECT_EQ(captured, row.stop == Stop::RunGoingOn ? 0.5 : edit);
        EXPECT_FLOAT_EQ(played(*project.reopen()), expected);
        rack.handleCommand(request("graph", patch));
        EXPECT_FLOAT_EQ(played(rack), expected);
    }
    EXPECT_FALSE(clap.probe().flushWhileProcessing);
    EXPECT_FALSE(clap.probe().flushWhileActiveOffAudioThread);
}

TEST(RackClapPlugin, AStateThePluginRefusesStaysInTheProjectByteForByteAndTheProjectOpens) {
    json configuration = clapConfiguration("velkaphon.test.rejects-state");
    configuration["state"] = {0, 255, 7};
    const json patch = pluginChain("clap", configuration);
    const std::string notice = "Plugin fx refused its saved state and starts from its defaults; "
                               "the saved state stays in the project.";
    RackApplication rack(true, platformAudioSystem());
    EXPECT_EQ(rack.handleCommand(request("graph", patch))["status"]["error"], notice);
    // An edit carries the refused bytes over and builds again.
    EXPECT_EQ(rack.handleCommand(request("graph", patch))["status"]["error"], notice);
    const json saved = rack.projectDocument()["graph"]["nodes"][1]["configuration"]["state"];
    EXPECT_EQ(saved.dump(), "[0,255,7]");

    const SavedProject project(rack);
    const auto reopened = project.reopen();
    EXPECT_EQ(reopened->status()["error"], notice);
    EXPECT_EQ(reopened->projectDocument()["graph"]["nodes"][1]["configuration"]["state"], saved);
}

// A plug-in whose state capture fails is saved with the state it was last known by: the one it
// was built from, or the one an edit carried over.
TEST(RackVstPlugin, APluginThatCannotGiveItsStateIsSavedWithItsLastKnownOneAndNamed) {
    struct Row {
        bool throws;
        bool edited;
    };
    for (const Row row : {Row{true, false}, Row{false, true}}) {
        HeldVstPlugin plugin;
        json configuration = vstConfiguration(Vst3TestClass::Gain);
        configuration["componentState"] = testing::vst3TestState({0.25, 0.5}, {1, 2, 3});
        const json patch = pluginChain("vst3", configuration);
        RackApplication rack(true, platformAudioSystem());
        rack.handleCommand(request("graph", patch));
        if (row.edited) {
            EXPECT_EQ(plugin.probe().performEdit(1000, 0.75), vst3::kResultOk);
            runBlocks(rack);
            rack.handleCommand(request("graph", patch));
        }
        plugin.probe().failAt = Vst3TestStep::GetState;
        plugin.probe().throwOnFailure = row.throws;

        const SavedProject project(rack);
        std::ifstream file(project.file());
        EXPECT_EQ(json::parse(file)["graph"]["nodes"][1]["configuration"]["componentState"],
                  json(testing::vst3TestState({row.edited ? 0.75 : 0.25, 0.5}, {1, 2, 3})))
            << row.throws;
        EXPECT_EQ(rack.status()["error"], "Plugin fx could not give its current state; its last "
                                          "known state was saved instead.")
            << row.throws;
    }
}

// A VST3 plug-in that settles its latency in a block is restarted at the next tick, and the
// patch's latency follows it without a rebuild by hand.
TEST(RackVstPlugin, ALatencyChangedInABlockIsFollowedAtTheNextTick) {
    HeldVstPlugin plugin;
    RackApplication rack(true, platformAudioSystem());
    rack.handleCommand(
        request("graph", pluginChain("vst3", vstConfiguration(Vst3TestClass::Programs))));
    ASSERT_EQ(rack.latency(), 480u);
    runBlocks(rack);
    rack.handleCommand(
        request("parameter", {{"node", "fx"}, {"parameter", 1003}, {"value", 0.25}}));
    // The block takes the change before a tick hands it to the controller, whose values the
    // test plug-in shares with its processor.
    float samples[64] = {};
    float* rows[] = {samples, samples};
    rack.processHostBlock(64, {rows, 2}, {rows, 2}, {}, nullptr, 0);
    rack.onControlTick();
    EXPECT_EQ(rack.latency(), 240u);
    EXPECT_EQ(rack.status()["error"],
              "Plugin fx asked for new ports or latency and was restarted.");
    EXPECT_EQ(parameterValue(rack, 1003), 0.25);
}

// Run once by the test plug-ins' next process call.
std::function<void()> duringNextProcess;

void runDuringNextProcess() {
    if (duringNextProcess) {
        std::exchange(duringNextProcess, nullptr)();
    }
}

// While audio runs, a page edit reaches a hosted plug-in once: made as a block runs, before fx
// takes its values, it is sent in that block, and fx's own change after it stays.
TEST(RackVstPlugin, APageEditReachesAPluginOnceWhileAudioRuns) {
    HeldVstPlugin plugin;
    RackApplication rack(true, platformAudioSystem());
    json patch = chain({{"pre", "vst3"}, {"fx", "vst3"}});
    for (const int node : {1, 2}) {
        patch["nodes"][node]["configuration"] = vstConfiguration(Vst3TestClass::Gain);
        patch["cables"][node - 1]["input"] = "0";
        patch["cables"][node]["output"] = "0";
    }
    rack.handleCommand(request("graph", patch));
    runBlocks(rack);

    bool edited = false;
    duringNextProcess = [&] {
        rack.handleCommand(
            request("parameter", {{"node", "fx"}, {"parameter", 1000}, {"value", 0.9}}));
        edited = true;
    };
    plugin.probe().duringProcess = &runDuringNextProcess;
    plugin.probe().ownValue = 0.2;
    float samples[64] = {};
    float* rows[] = {samples, samples};
    rack.processHostBlock(64, {rows, 2}, {rows, 2}, {}, nullptr, 0);
    ASSERT_TRUE(edited);
    EXPECT_EQ(plugin.probe().lastBlock.changeCount, 1);

    plugin.probe().duringProcess = nullptr;
    plugin.probe().ownValue = -1.0;
    rack.processHostBlock(64, {rows, 2}, {rows, 2}, {}, nullptr, 0);
    EXPECT_EQ(plugin.probe().lastBlock.changeCount, 0);
    EXPECT_EQ(parameterValue(rack, 1000), 0.2);
}

// The host's audio thread asks the rack to stop after its last block, as a VST3 host's
// setProcessing(false) does.
TEST(RackClapPluginThreads,
     AStopOnTheHostsAudioThreadStopsProcessingThereAndTheNextRunStartsAgain) {
    HeldClapPlugin plugin;
    plugin.probe() = ClapTestProbe{};
    {
        RackApplication rack(true, platformAudioSystem());
        rack.handleCommand(
            request("graph", pluginChain("clap", clapConfiguration("velkaphon.test.own-presets"))));
        const auto runAndStop = [&rack] {
            std::thread host([&rack] {
                runBlocks(rack);
                rack.requestStop();
            });
            host.join();
        };
        runAndStop();
        EXPECT_EQ(plugin.probe().stopProcessingCalls, 1u);
        runAndStop();
        EXPECT_EQ(plugin.probe().startProcessingCalls, 2u);
        EXPECT_EQ(plugin.probe().stopProcessingCalls, 2u);
        // A graph that never runs, and the stopped one it replaces, go without another stop.
        rack.handleCommand(
            request("graph", pluginChain("clap", clapConfiguration("velkaphon.test.own-presets"))));
    }
    const ClapTestProbe& log = plugin.probe();
    EXPECT_EQ(log.stopProcessingCalls, 2u);
    EXPECT_EQ(log.stopProcessingOffAudioThread, 0u);
    EXPECT_EQ(log.activateCalls, 2u);
    EXPECT_EQ(log.deactivateCalls, 2u);
}

TEST_F(RackPlugin, ThePortsDescriptionListsThePluginsParameters) {
    const json ports = rack.handleCommand(request("state"))["ports"]["fx"];
    ASSERT_TRUE(ports["parameters"].is_array());
    ASSERT_FALSE(ports["parameters"].empty());
    EXPECT_EQ(ports["parameters"][0]["id"], 1000);
    EXPECT_TRUE(ports.contains("eventInput"));
    EXPECT_TRUE(ports.contains("eventOutput"));
}

TEST_F(RackPlugin, InspectDescribesAPluginFileAndRefusesOthers) {
    const json entries = rack.handleCommand(request("inspect", {{"path", VELKAPHON_TEST_VST3}}));
    ASSERT_TRUE(entries.is_array());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0]["format"], "VST3");
    EXPECT_EQ(entries[0]["path"], VELKAPHON_TEST_VST3);
    EXPECT_EQ(refusal(rack, request("inspect", {{"path", "C:/Plugins/Old.dll"}})),
              "Choose a Windows x64 VST3 or CLAP plugin. VST2/AU/AAX are not supported in this "
              "release.");
}

} // namespace
} // namespace velkaphon::rack
