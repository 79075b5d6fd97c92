/*
 * Tests how RackApplication rebuilds a patch when a plug-in asks for a restart, how a plug-in's
 * live state is carried across edits, how refused saved states are reported, and how recorders are
 * armed, disarmed and block edits while a take runs. The fixture loads a chain with a "vst3" node
 * fx and a "recorder" node rec, then edits fx's parameter 99 so that the live componentState (5.0)
 * differs from the stored 1.0. node() reads a configuration back through the "state" command, and
 * askRestart sends parameter 98, which makes the plug-in ask for a restart. The clock is the
 * fixture's own `now`, so tests move time by hand, and fxMade counts the fx instances the fake log
 * has seen created.
 */
#include "app/rack_application.hpp"
#include "tests/app/rack_test_modules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace velkaphon::rack {
namespace {

using nlohmann::json;
using testing::chain;
using testing::FakeModuleLog;
using testing::fakeModules;
using testing::refusal;
using testing::request;

class RackRebuild : public ::testing::Test {
protected:
    // The graph goes in first so that the parameter edit finds a live fx instance; chain puts fx
    // and rec at indices 1 and 2 of "nodes".
    RackRebuild() {
        patch = chain({{"fx", "vst3"}, {"rec", "recorder"}});
        patch["nodes"][1]["configuration"] = {{"path", "C:/Plugins/Echo.vst3"},
                                              {"classId", "00112233445566778899AABBCCDDEEFF"},
                                              {"componentState", 1.0}};
        patch["nodes"][2]["configuration"] = {{"path", "C:/Takes/take.wav"}};
        rack.handleCommand(request("graph", patch));
        // An edit in the plug-in's own editor, which the stored patch knows nothing of.
        rack.handleCommand(
            request("parameter", {{"node", "fx"}, {"parameter", 99}, {"value", 5.0}}));
    }
    // Each call sends a fresh "state" command, so it reads the configuration as of the latest
    // rebuild; an id no node carries gives a null json.
    json node(const std::string& id) {
        const json state = rack.handleCommand(request("state"));
        for (const json& entry : state["project"]["graph"]["nodes"]) {
            if (entry["id"] == id) {
                return entry["configuration"];
            }
        }
        return nullptr;
    }

    // The plug-in asks for a restart, as one whose latency settles in its first block does.
    void askRestart(const std::string& id = "fx") {
        rack.handleCommand(request("parameter", {{"node", id}, {"parameter", 98}, {"value", 1}}));
    }
    // The fixture's own graph has already made instances, so tests compare against a baseline
    // taken first rather than a fixed count.
    int fxMade() { return log["fx"].created.load(); }

    // log and now are declared before rack and so are built first; rack's module factory and clock
    // lambda both hold on to them.
    FakeModuleLog log;
    std::chrono::steady_clock::time_point now;
    RackApplication rack{true, platformAudioSystem(), fakeModules(log), [this] {
                             return now;
                         }};
    // The stored patch, kept so tests can send the same graph again or derive variants from it.
    json patch;
};

// Status error after a restart the tick carried out; kLeftStopped is the error when a restart is
// refused or deferred.
constexpr const char* kRestarted = "Plugin fx asked for new ports or latency and was restarted.";
constexpr const char* kLeftStopped =
    "A plugin requested new ports or latency. Rebuild the patch before continuing.";

TEST_F(RackRebuild, APluginAskingForARestartIsRebuiltWithItsStateUnlessItAsksAgainWithinASecond) {
    const int made = fxMade();
    askRestart();
    // A request alone changes nothing; only the next control tick acts on it.
    EXPECT_EQ(rack.status()["error"], "");
    // The rack's own restart is no change of the user's patch.
    const std::uint64_t changes = rack.patchChanges();
    rack.onControlTick();
    EXPECT_EQ(fxMade(), made + 1);
    EXPECT_EQ(rack.patchChanges(), changes);
    // The new instance starts from the carried 5.0, not the stored 1.0.
    EXPECT_EQ(node("fx")["componentState"], 5.0);
    EXPECT_EQ(rack.status()["error"], kRestarted);
    // A tick with no pending request makes no instance.
    rack.onControlTick();
    EXPECT_EQ(fxMade(), made + 1);

    // Exactly a second later it may ask again; 999 ms after that it is left stopped for good.
    now += std::chrono::seconds(1);
    askRestart();
    rack.onControlTick();
    EXPECT_EQ(fxMade(), made + 2);
    // 999 ms after the second restart falls inside its one-second window, and an hour of later
    // ticks brings no retry.
    now += std::chrono::milliseconds(999);
    askRestart();
    rack.onControlTick();
    now += std::chrono::hours(1);
    rack.onControlTick();
    EXPECT_EQ(fxMade(), made + 2);
    EXPECT_EQ(rack.status()["error"], kLeftStopped);

    // An edit gives it a new instance, which the tick restarts again.
    rack.handleCommand(request("graph", patch));
    askRestart();
    rack.onControlTick();
    // Two instances: one from the edit, one from the restart the edit's fresh window allowed.
    EXPECT_EQ(fxMade(), made + 4);
    EXPECT_EQ(rack.status()["error"], kRestarted);

    // Within that second, each rebuild the user asks for starts the window afresh, so its new
    // instance asking at once is restarted. The host's set-up and bus arrangement, with which a
    // host answers the latency the restart changed, are no fresh start: the instance each makes
    // asking again within the second is left stopped.
    struct Rebuild {
        const char* name;
        std::function<void()> rebuild;
        bool freshStart;
    };
    const Rebuild rebuilds[] = {
        {"edit", [&] { rack.handleCommand(request("graph", patch)); }, true},
        {"open",
         [&] {
             rack.restoreProject({{"product", "VELKAPHON RACK"}, {"graph", patch}});
         },
         true},
        {"set-up",
         [&] {
             // A set-up at 44100 Hz with a 512-frame block, which rebuilds the patch.
             rack.configure({44100.0, 512});
         },
         false},
        {"buses", [&] { rack.setAlignedInputChannels(3); }, false},
    };
    for (const Rebuild& row : rebuilds) {
        SCOPED_TRACE(row.name);
        const int before = fxMade();
        row.rebuild();
        askRestart();
        rack.onControlTick();
        EXPECT_EQ(fxMade(), before + (row.freshStart ? 2 : 1));
        EXPECT_EQ(rack.status()["error"], row.freshStart ? kRestarted : kLeftStopped);
    }

    // The tick's restart for b is no fresh start for a, which asks again within its second.
    rack.handleCommand(request("graph", chain({{"a", "plugin"}, {"b", "plugin"}})));
    const int aMade = log["a"].created.load();
    for (const char* id : {"a", "b", "a"}) {
        askRestart(id);
        rack.onControlTick();
    }
    // a's count rises by two because b's restart also makes a new a; a's second request, inside
    // its window, is refused.
    EXPECT_EQ(log["a"].created.load(), aMade + 2);
    EXPECT_EQ(rack.status()["error"], kLeftStopped);
}

// While rec reports a take in progress, the restart waits and fx is not rebuilt.
TEST_F(RackRebuild, ARestartWaitsForTheTakeAndAFailedOneKeepsTheRunningPatch) {
    const int made = fxMade();
    log["rec"].mediaState = {{"recording", true}};
    askRestart();
    rack.onControlTick();
    EXPECT_EQ(fxMade(), made);
    EXPECT_EQ(rack.status()["error"], kLeftStopped);

    log["rec"].mediaState = {{"finalized", true}};
    log["fx"].refusePrepare = true;
    // Once the take is finalized the same tick carries out the waiting restart; the new fx refuses
    // to prepare and its error replaces kLeftStopped.
    rack.onControlTick();
    EXPECT_EQ(fxMade(), made + 1);
    EXPECT_EQ(rack.status()["error"], "fx cannot be prepared");
    // Not tried again until the patch is rebuilt.
    now += std::chrono::hours(1);
    rack.onControlTick();
    EXPECT_EQ(fxMade(), made + 1);
    EXPECT_EQ(rack.status()["error"], "fx cannot be prepared");
}

TEST_F(RackRebuild, APluginThatRefusedItsStateIsNamedAndThePatchBuilds) {
    json refusing = patch;
    // refusesState makes the fake plug-in refuse the state it is given.
    refusing["nodes"][1]["configuration"]["refusesState"] = true;
    const std::string notice = "Plugin fx refused its saved state and starts from its defaults; "
                               "the saved state stays in the project.";
    EXPECT_EQ(rack.handleCommand(request("graph", refusing))["status"]["error"], notice);
    // Loading the plain patch clears the notice.
    rack.handleCommand(request("graph", patch));
    EXPECT_EQ(rack.status()["error"], "");
    rack.restoreProject({{"product", "VELKAPHON RACK"}, {"graph", refusing}});
    EXPECT_EQ(rack.status()["error"], notice);

    // With several refusing plug-ins the notice turns plural and lists their ids joined by ", ".
    json two = chain({{"a", "plugin"}, {"b", "plugin"}});
    two["nodes"][1]["configuration"]["refusesState"] = true;
    two["nodes"][2]["configuration"]["refusesState"] = true;
    EXPECT_EQ(rack.handleCommand(request("graph", two))["status"]["error"],
              "Plugins a, b refused their saved states and start from their defaults; the saved "
              "states stay in the project.");
}

TEST_F(RackRebuild, RecordArmsEveryRecorderAndKeepsThePluginsEditedState) {
    // Recording rebuilds the patch with every recorder armed and following the transport, and fx
    // keeps its edited state.
    const json status = rack.handleCommand(request("record"));
    EXPECT_EQ(status["recordingRequested"], true);
    EXPECT_EQ(node("rec")["armed"], true);
    EXPECT_EQ(node("rec")["followTransport"], true);
    EXPECT_EQ(node("fx")["componentState"], 5.0);
    // The rebuilt plug-in started from the carried state, not from the stored 1.0.
    EXPECT_EQ(rack.projectDocument()["graph"]["nodes"][1]["configuration"]["componentState"], 5.0);
}

TEST_F(RackRebuild, ConfigureAtANewRateKeepsThePluginsEditedState) {
    rack.configure({96000.0, 512});
    EXPECT_EQ(node("fx")["componentState"], 5.0);
    // The recorder was prepared at the new rate.
    EXPECT_EQ(log["rec"].preparedRate, 96000.0);
}

TEST_F(RackRebuild, TheSamePluginAtTheSameNodeKeepsItsStateAcrossAnEdit) {
    rack.handleCommand(request("graph", patch));
    EXPECT_EQ(node("fx")["componentState"], 5.0);
    // The carried parameter list comes back as an empty array rather than absent.
    EXPECT_EQ(node("fx")["parameters"], json::array());
}

TEST_F(RackRebuild, AnotherPathOrClassDropsTheCapturedState) {
    json moved = patch;
    moved["nodes"][1]["configuration"]["path"] = "C:/Plugins/Other.vst3";
    rack.handleCommand(request("graph", moved));
    // A different path drops the live state: the stored 1.0 comes back and no "parameters" member
    // appears.
    EXPECT_EQ(node("fx")["componentState"], 1.0);
    EXPECT_FALSE(node("fx").contains("parameters"));

    rack.handleCommand(request("parameter", {{"node", "fx"}, {"parameter", 99}, {"value", 6.0}}));
    json recast = moved;
    recast["nodes"][1]["configuration"]["classId"] = "FFEEDDCCBBAA99887766554433221100";
    // Changing only classId drops the 6.0 edit the same way.
    rack.handleCommand(request("graph", recast));
    EXPECT_EQ(node("fx")["componentState"], 1.0);
}

TEST_F(RackRebuild, HostedParameterChangesAreStoredByParameterId) {
    rack.handleCommand(request("parameter", {{"node", "fx"}, {"parameter", 4}, {"value", 0.5}}));
    // The fixture's edit of parameter 99 came first.
    EXPECT_EQ(node("fx")["parameters"],
              json::parse(R"([{"id": 99, "value": 5.0}, {"id": 4, "value": 0.5}])"));
    rack.handleCommand(request("parameter", {{"node", "fx"}, {"parameter", 4}, {"value", 0.75}}));
    rack.handleCommand(request("parameter", {{"node", "fx"}, {"parameter", 2}, {"value", -1}}));
    EXPECT_EQ(node("fx")["parameters"],
              json::parse(R"([{"id": 99, "value": 5.0}, {"id": 4, "value": 0.75},
                               {"id": 2, "value": -1.0}])"));
    // The plug-in got each change at once as well.
    ASSERT_EQ(log["fx"].controls.size(), 3u);
    EXPECT_EQ(log["fx"].controls[2], (std::pair<std::uint32_t, double>{2, -1.0}));
}

TEST_F(RackRebuild, RecordersReleaseTheRequestOnceEveryTakeIsWrittenOut) {
    json twoRecorders = chain({{"a", "recorder"}, {"b", "recorder"}});
    twoRecorders["nodes"][1]["configuration"] = {{"path", "C:/Takes/a.wav"}};
    twoRecorders["nodes"][2]["configuration"] = {{"path", "C:/Takes/b.wav"}};
    rack.handleCommand(request("graph", twoRecorders));
    // Two recorders: the request holds until every take is written out.
    rack.handleCommand(request("record"));
    log["a"].mediaState = {{"finalized", true}, {"hasDestination", true}};
    log["b"].mediaState = {{"recording", true}, {"hasDestination", true}};
    json status = rack.handleCommand(request("status"));
    // b is still recording, so both flags stay set, and the status passes b's media state through
    // unchanged.
    EXPECT_EQ(status["recording"], true);
    EXPECT_EQ(status["recordingRequested"], true);
    EXPECT_EQ(status["media"]["b"], log["b"].mediaState);

    // A take stopped by a write error is written out as well, and the rack says why.
    const std::string stopped = "Recording stopped: the disk is full. The take keeps the 8.2 s "
                                "recorded: C:/Takes/b.wav.";
    log["b"].mediaState = {
        {"finalized", true}, {"hasDestination", true}, {"failed", true}, {"error", stopped}};
    status = rack.handleCommand(request("status"));
    // Both takes are finalized now, so the request is released and the failed take's message
    // becomes the status error.
    EXPECT_EQ(status["recording"], false);
    EXPECT_EQ(status["recordingRequested"], false);
    EXPECT_EQ(status["error"], stopped);
}

TEST_F(RackRebuild, ATakeWithoutADestinationKeepsTheRequest) {
    rack.handleCommand(request("record"));
    log["rec"].mediaState = {{"finalized", true}, {"hasDestination", false}};
    // A finalized take that has no destination does not release the request.
    EXPECT_EQ(rack.handleCommand(request("status"))["recordingRequested"], true);
}

TEST_F(RackRebuild, ARecordingRecorderBlocksGraphEditsAndRestores) {
    log["rec"].mediaState = {{"recording", true}};
    const json before = rack.handleCommand(request("state"))["project"];
    // While recording, graph edits are refused; while finalizing, restores are refused too, and
    // the project stays unchanged.
    EXPECT_EQ(refusal(rack, request("graph", chain({}))),
              "Stop recording before changing cables or modules.");
    log["rec"].mediaState = {{"finalizing", true}};
    const json document = {
        {"product", "VELKAPHON RACK"}, {"graph", chain({})}, {"layout", json::object()}};
    EXPECT_EQ(refusal(rack, request("restore", document)),
              "Stop recording before opening another rack project.");
    EXPECT_EQ(rack.handleCommand(request("state"))["project"], before);

    log["rec"].mediaState = {{"finalized", true}};
    // With the take finalized the restore goes through.
    EXPECT_EQ(refusal(rack, request("restore", document)), "no error");
}

TEST_F(RackRebuild, SavingDisarmsRecordersInTheDocumentAndThePatch) {
    rack.handleCommand(request("record"));
    // Taking the document disarms the recorder both in the saved graph and in the running patch.
    const json saved = rack.projectDocument();
    EXPECT_EQ(saved["graph"]["nodes"][2]["configuration"]["armed"], false);
    EXPECT_EQ(node("rec")["armed"], false);
    // The module's "status" member never reaches a configuration.
    EXPECT_FALSE(saved["graph"]["nodes"][2]["configuration"].contains("status"));
}

TEST_F(RackRebuild, ARestoredRackStartsWithEveryRecorderDisarmed) {
    json document = {{"product", "VELKAPHON RACK"}, {"graph", patch}};
    document["graph"]["nodes"][2]["configuration"]["armed"] = true;
    document["graph"]["nodes"][2]["configuration"]["status"] = {{"recording", true}};
    rack.restoreProject(document);
    // A restore drops "status" and forces armed to false, keeping only the path.
    EXPECT_EQ(node("rec"), json::parse(R"({"armed": false, "path": "C:/Takes/take.wav"})"));
    // A restore takes the document's state, not the live plug-in's.
    EXPECT_EQ(node("fx")["componentState"], 1.0);
}

TEST_F(RackRebuild, StopDisarmsEveryRecorderOfThePatch) {
    rack.handleCommand(request("record"));
    rack.handleCommand(request("stop"));
    EXPECT_EQ(node("rec")["armed"], false);
}

TEST_F(RackRebuild, TheStoredPatchNamesTheFileTheRecorderUses) {
    json taken = patch;
    taken["nodes"][2]["configuration"]["pickedPath"] = "C:/Takes/take-take1.wav";
    rack.handleCommand(request("graph", taken));
    // The recorder's path becomes the value given as pickedPath.
    EXPECT_EQ(node("rec")["path"], "C:/Takes/take-take1.wav");
}

} // namespace
} // namespace velkaphon::rack
