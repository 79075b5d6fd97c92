/*
 * Exercises RackApplication's JSON command interface in plug-in mode, built on fake modules whose
 * received controls land in `log`. It covers method matching, the JSON library's own error texts,
 * the transport, and the fader bank's parameter rules: strip indexing, clamping, mute thresholds,
 * what gets stored and refusal before any change. It also covers the control queue's limit while
 * audio runs, the layout size cap, graph replacement, schema checks, and the record and start
 * refusals. Helpers read the stored fader configuration from "state" and push constant audio
 * through many host blocks to read a settled output sample.
 */
#include "app/rack_application.hpp"
#include "tests/app/rack_test_modules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace velkaphon::rack {
namespace {

using nlohmann::json;
using testing::chain;
using ::testing::EndsWith;
using testing::FakeModuleLog;
using testing::fakeModules;
using ::testing::HasSubstr;
using testing::refusal;
using testing::request;

// Shared refusal for NaN or infinite values, unknown nodes, and indices that are negative,
// fractional or wider than 32 bits.
constexpr const char* kInvalidParameter = "Invalid module parameter.";
// Shared refusal for a whole-number index that names a strip the bank does not have.
constexpr const char* kStripRange = "Strip parameter out of range.";

class RackCommands : public ::testing::Test {
protected:
    // Reads the stored configuration of node 1 of the patch, which in the default patch is the
    // fader bank the tests address as "faders".
    json faders() {
        return rack.handleCommand(
            request("state"))["project"]["graph"]["nodes"][1]["configuration"];
    }
    // Index and value are taken as json, so tests can pass booleans, strings, NaN and out-of-range
    // integers through unchanged.
    json parameter(const std::string& node, json index, json value) {
        return request("parameter", {{"node", node}, {"parameter", index}, {"value", value}});
    }
    // Runs blocks of a constant input through the rack and answers the last output sample.
    float settledOutput(float input) {
        float in[256];
        float out[256];
        for (float& sample : in) {
            sample = input;
        }
        // Both channels share one input and one output buffer, so the sample returned is whatever
        // was written last.
        float* inputs[] = {in, in};
        float* outputs[] = {out, out};
        // 200 blocks of 256 frames (51,200 frames) run before the last sample is read, and the
        // tests compare that sample to the fully applied gain.
        for (int block = 0; block < 200; ++block) {
            rack.processHostBlock(256, {inputs, 2}, {outputs, 2}, {}, nullptr, 0);
        }
        return out[255];
    }

    FakeModuleLog log;
    // The first argument true builds the plug-in rack; tests that need the standalone rack pass
    // false.
    RackApplication rack{true, platformAudioSystem(), fakeModules(log)};
};

// A method is matched exactly, so a change of case or a trailing space makes it unknown.
TEST_F(RackCommands, MethodsAreComparedByteForByte) {
    EXPECT_EQ(refusal(rack, request("STATE")), "Unknown rack command: STATE");
    EXPECT_EQ(refusal(rack, request("inspect ")), "Unknown rack command: inspect ");
}

// These requests fail inside nlohmann::json (at() on an array, a missing key, a wrong type), and
// those messages are passed on unchanged.
TEST_F(RackCommands, MalformedRequestsFailWithTheJsonLibrarysOwnErrors) {
    EXPECT_THAT(refusal(rack, json::array({"state"})), EndsWith("cannot use at() with array"));
    EXPECT_THAT(refusal(rack, json{{"params", {}}}), EndsWith("key 'method' not found"));
    EXPECT_THAT(refusal(rack, json{{"method", 3}}), EndsWith("type must be string, but is number"));
}

// Without params, play and record both act as true; record is then refused for lacking a recorder,
// and standalone start needs "outputId".
TEST_F(RackCommands, MissingParamsMeanPlayAndRecordTrueAndStartLacksItsOutput) {
    EXPECT_EQ(rack.handleCommand(json{{"method", "play"}})["playing"], true);
    EXPECT_EQ(refusal(rack, json{{"method", "record"}}),
              "Add a Recorder and choose an output file first.");
    RackApplication standalone(false);
    EXPECT_THAT(refusal(standalone, json{{"method", "start"}}),
                EndsWith("key 'outputId' not found"));
}

TEST_F(RackCommands, PlayTogglesTheTransport) {
    EXPECT_EQ(rack.handleCommand(request("play", {{"playing", true}}))["playing"], true);
    EXPECT_EQ(rack.handleCommand(request("play", {{"playing", false}}))["playing"], false);
    EXPECT_THAT(refusal(rack, request("play", {{"playing", 1}})),
                HasSubstr("type must be boolean, but is number"));
}

// Parameter 0 is strip 0's gain in dB. 20 is clamped to 12 and stored as the float 12.0; -500.5 is
// clamped to -80.
TEST_F(RackCommands, FaderGainsAreClampedQueuedAndStored) {
    EXPECT_EQ(rack.handleCommand(parameter("faders", 0, 20)), json::object());
    EXPECT_EQ(faders()["gainsDb"], json::array({12.0}));
    EXPECT_TRUE(faders()["gainsDb"][0].is_number_float());
    // +12 dB is four times the amplitude, less the rounding of 10^(12/20).
    EXPECT_NEAR(settledOutput(0.125f), 0.125f * 3.981f, 1e-3);

    rack.handleCommand(parameter("faders", 0, -500.5));
    EXPECT_EQ(faders()["gainsDb"], json::array({-80.0}));
}

// Parameter 1 is strip 0's mute. 0.7 mutes and 0.5 unmutes, so only values above 0.5 count as
// true.
TEST_F(RackCommands, FaderMutesAreStoredAsBooleansAndSilenceTheStrip) {
    rack.handleCommand(parameter("faders", 1, 0.7));
    EXPECT_EQ(faders()["mutes"], json::array({true}));
    EXPECT_FLOAT_EQ(settledOutput(0.5f), 0.0f);
    rack.handleCommand(parameter("faders", 1, 0.5));
    EXPECT_EQ(faders()["mutes"], json::array({false}));
    EXPECT_NEAR(settledOutput(0.5f), 0.5f, 1e-4);
}

// Each strip has a gain at index strip*2 and a mute at strip*2+1. With one strip, index 2 and
// 2^32-1 are out of range rather than invalid, and neither refusal stores anything.
TEST_F(RackCommands, StripIndicesPastTheBankAreRefusedBeforeAnythingChanges) {
    EXPECT_EQ(refusal(rack, parameter("faders", 2, 0)), kStripRange);
    EXPECT_EQ(refusal(rack, parameter("faders", 4294967295u, 0)), kStripRange);
    EXPECT_FALSE(faders().contains("mutes"));
    EXPECT_EQ(faders()["gainsDb"], json::array({0}));
}

TEST_F(RackCommands, ParameterNumbersAreNeverWrappedOrTakenFromBooleans) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(refusal(rack, parameter("faders", 0, nan)), kInvalidParameter);
    EXPECT_EQ(refusal(rack, parameter("faders", 0, -infinity)), kInvalidParameter);
    EXPECT_EQ(refusal(rack, parameter("nobody", 0, 1.0)), kInvalidParameter);
    // Once -1 and 2^32 + 1 would have become strip mutes; now they are no index at all.
    EXPECT_EQ(refusal(rack, parameter("faders", -1, 1.0)), kInvalidParameter);
    // 2^32+1 truncated to 32 bits would be 1, strip 0's mute, so it must be refused as a whole.
    EXPECT_EQ(refusal(rack, parameter("faders", 4294967297ll, 1.0)), kInvalidParameter);
    EXPECT_EQ(refusal(rack, parameter("faders", 0.5, 1.0)), kInvalidParameter);
    EXPECT_THAT(refusal(rack, parameter("faders", true, 1.0)),
                HasSubstr("type must be number, but is boolean"));
    EXPECT_THAT(refusal(rack, parameter("faders", 0, true)),
                HasSubstr("type must be number, but is boolean"));
    EXPECT_THAT(refusal(rack, parameter("faders", 0, "3")),
                HasSubstr("type must be number, but is string"));
    EXPECT_THAT(refusal(rack, request("parameter", {{"node", "faders"}, {"parameter", 0}})),
                EndsWith("key 'value' not found"));
    EXPECT_EQ(faders()["gainsDb"], json::array({0}));
}

TEST_F(RackCommands, AFullControlQueueWhileAudioRunsIsReportedAndTheRefusedValueIsNotStored) {
    // The host's first block: audio runs from here, and no block drains the queue meanwhile.
    settledOutput(0.0f);
    int accepted = 0;
    std::string text;
    for (int attempt = 0; attempt < 2000 && text.empty(); ++attempt) {
        try {
            rack.handleCommand(parameter("faders", 0, attempt % 10));
            ++accepted;
        } catch (const std::runtime_error& error) {
            text = error.what();
        }
    }
    EXPECT_EQ(text, "Control queue is full; try again.");
    // 1023 moves fit while audio runs, and the 1024th is refused.
    EXPECT_EQ(accepted, 1023);
    // The stored gain is that of the last accepted move: attempt 1022, and 1022 % 10 = 2 dB.
    EXPECT_EQ(faders()["gainsDb"], json::array({(accepted - 1) % 10}));
}

// This rack has processed no block, so all 2000 moves apply directly and none meets the queue
// limit.
TEST_F(RackCommands, WithAudioStoppedEveryMoveIsAppliedAndStored) {
    for (int move = 0; move < 2000; ++move) {
        ASSERT_EQ(rack.handleCommand(parameter("faders", 0, move % 13 - 6)), json::object())
            << move;
    }
    // The last move is 1999 % 13 - 6 = 4 dB.
    EXPECT_EQ(faders()["gainsDb"], json::array({4}));
    // 4 dB is 10^(4/20) ≈ 1.5849 times the amplitude.
    EXPECT_NEAR(settledOutput(0.125f), 0.125f * 1.5849f, 1e-3);
}

// The mute queued while audio ran is dropped at stop; the later unmute wins in both the played
// signal and the stored mutes.
TEST_F(RackCommands, AMoveQueuedForARunThatStoppedNeverLandsAfterANewerOne) {
    settledOutput(0.125f);
    rack.handleCommand(parameter("faders", 1, 1.0));
    rack.stop();
    rack.handleCommand(parameter("faders", 1, 0.0));
    EXPECT_NEAR(settledOutput(0.125f), 0.125f, 1e-4);
    EXPECT_EQ(faders()["mutes"], json::array({false}));
}

// A bank with a different id and two strips takes indices 0 to 3, so 4 is out of range. Cables are
// pointed at its "in0" and "out0" ports.
TEST_F(RackCommands, AnAliasOfTheFaderBankIsCheckedAndStoredAsOne) {
    json patch = chain({{"bank", "faders"}});
    patch["nodes"][1]["configuration"] = {{"strips", 2}, {"channels", {2, 2}}};
    patch["cables"][0]["input"] = "in0";
    patch["cables"][1]["output"] = "out0";
    rack.handleCommand(request("graph", patch));
    EXPECT_EQ(refusal(rack, parameter("bank", 4, 0.0)), kStripRange);
    rack.handleCommand(parameter("bank", 3, 0.7));
    rack.handleCommand(parameter("bank", 0, 20));
    const json stored =
        rack.handleCommand(request("state"))["project"]["graph"]["nodes"][1]["configuration"];
    // Strip 1's mute stores two entries, while only strip 0's gain was set, so gainsDb has one.
    EXPECT_EQ(stored["mutes"], json::array({false, true}));
    EXPECT_EQ(stored["gainsDb"], json::array({12.0}));
}

// A non-fader module gets the (index, value) pair at once, and its configuration stays empty.
TEST_F(RackCommands, OtherModulesGetTheChangeAtOnceAndStoreNothing) {
    rack.handleCommand(request("graph", chain({{"d", "delay"}})));
    rack.handleCommand(parameter("d", 3, 0.75));
    ASSERT_EQ(log["d"].controls.size(), 1u);
    EXPECT_EQ(log["d"].controls[0], (std::pair<std::uint32_t, double>{3, 0.75}));
    const json graph = rack.handleCommand(request("state"))["project"]["graph"];
    EXPECT_EQ(graph["nodes"][1]["configuration"], json::object());
}

TEST_F(RackCommands, LayoutsUpToSixtyFourKibibytesOfUtf8AreKept) {
    // {"k":"…"} is 8 bytes around the text; "é" is two bytes of UTF-8 (six if escaped).
    const std::string text = std::string(65'526, 'x') + "é";
    const json exact = {{"k", text}};
    ASSERT_EQ(exact.dump().size(), 65'536u);
    EXPECT_EQ(rack.handleCommand(request("layout", exact)), json::object());
    EXPECT_EQ(rack.handleCommand(request("state"))["project"]["layout"], exact);

    // One byte over the cap, or a layout that is an array or null, is refused and leaves the
    // stored layout as it was.
    const json over = {{"k", text + "x"}};
    EXPECT_EQ(refusal(rack, request("layout", over)), "Invalid rack layout.");
    EXPECT_EQ(refusal(rack, request("layout", json::array())), "Invalid rack layout.");
    EXPECT_EQ(refusal(rack, json{{"method", "layout"}, {"params", nullptr}}),
              "Invalid rack layout.");
    EXPECT_EQ(rack.handleCommand(request("state"))["project"]["layout"], exact);
}

// The graph command answers the same document as state; ports are keyed by node id, so the
// replaced bank's entry is gone.
TEST_F(RackCommands, GraphAnswersTheStateAndReplacesThePatch) {
    const json result = rack.handleCommand(request("graph", chain({{"d", "delay"}})));
    EXPECT_EQ(result, rack.handleCommand(request("state")));
    EXPECT_EQ(result["project"]["graph"], chain({{"d", "delay"}}));
    EXPECT_TRUE(result["ports"].contains("d"));
    EXPECT_FALSE(result["ports"].contains("faders"));
}

// Only schema 1 is accepted; a boolean or another number is refused.
TEST_F(RackCommands, GraphRefusesDocumentsOfAnotherSchema) {
    json graph = chain({});
    graph["schema"] = true;
    EXPECT_EQ(refusal(rack, request("graph", graph)), "Unsupported rack project schema");
    graph["schema"] = 2;
    EXPECT_EQ(refusal(rack, request("graph", graph)), "Unsupported rack project schema");
}

// A patch without a recorder, and the rack's own recorder with no file chosen yet.
TEST_F(RackCommands, RecordWithoutARecorderOrItsFileIsRefusedAndStoppingAlwaysSucceeds) {
    RackApplication withRecorder(true);
    withRecorder.handleCommand(request("graph", chain({{"rec", "recorder"}})));
    // The default patch has no recorder and the other has one without a file. Both refuse
    // recording, and record false always answers a status.
    for (RackApplication* target : {&rack, &withRecorder}) {
        EXPECT_EQ(refusal(*target, request("record", {{"recording", true}})),
                  "Add a Recorder and choose an output file first.");
        EXPECT_EQ(target->handleCommand(request("status"))["recordingRequested"], false);
        const json status = target->handleCommand(request("record", {{"recording", false}}));
        EXPECT_EQ(status["recordingRequested"], false);
    }
}

// Plug-in mode refuses start before reading params, even when they are an array.
TEST_F(RackCommands, StartInThePluginIsRefusedBeforeAnyParameterIsRead) {
    EXPECT_EQ(refusal(rack, request("start", json::array({1, 2}))),
              "Your DAW controls audio. Rack uses the DAW ports.");
    EXPECT_EQ(refusal(rack, request("start")), "Your DAW controls audio. Rack uses the DAW ports.");
}

// Start settings are refused with the range text rather than wrapped or rounded: -1, 2^32+1 and
// 48000.5. A boolean or array fails in the JSON library, and the rack stays stopped.
TEST(RackStartSettings, NumbersFollowTheJsonRule) {
    RackApplication rack(false);
    const std::string rateOrBlock = "Rack supports 8..384 kHz and blocks up to 4096 frames.";
    const json output = {{"outputId", "no-such-output"}};
    json params = output;
    params["blockFrames"] = true;
    EXPECT_THAT(refusal(rack, request("start", params)),
                HasSubstr("type must be number, but is boolean"));
    params["blockFrames"] = -1;
    EXPECT_EQ(refusal(rack, request("start", params)), rateOrBlock);
    params = output;
    params["sampleRate"] = 4294967297ll;
    EXPECT_EQ(refusal(rack, request("start", params)), rateOrBlock);
    params["sampleRate"] = 48000.5;
    EXPECT_EQ(refusal(rack, request("start", params)), rateOrBlock);
    EXPECT_THAT(refusal(rack, request("start", json::array())),
                HasSubstr("cannot use value() with array"));
    EXPECT_EQ(rack.handleCommand(request("status"))["running"], false);
}

// The back end's refusal stays as the status error after start fails; an empty outputId gets its
// own text.
TEST(RackStartSettings, TheBackEndsRefusalBecomesTheErrorAndStaysInTheStatus) {
    RackApplication rack(false);
    const std::string unavailable =
        "The selected output is unavailable. Find devices and choose an available output.";
    EXPECT_EQ(refusal(rack, request("start", {{"outputId", "no-such-output"}})), unavailable);
    EXPECT_EQ(rack.handleCommand(request("status"))["error"], unavailable);
    EXPECT_EQ(refusal(rack, request("start", {{"outputId", ""}})),
              "Choose an output on your audio interface.");
}

} // namespace
} // namespace velkaphon::rack
