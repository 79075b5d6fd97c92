/*
 * Checks how the rack's component and controller save and restore their state blob: its framing
 * and sorted compact text, round trips of patch, layout and Bypass, refusal of malformed blobs
 * with nothing changed, the size limit shared with project files, the largest plug-in state
 * through the host and a file, refused saves named on the page, and latency reports after a
 * restore. Each test builds RackInstance objects from the one loaded bundle, reads state through
 * RackInstance::state and writes it through restore. The running application is reached by casting
 * the component to RackProcessor.
 */
#include "app/project_file.hpp"
#include "plugin/rack_processor.hpp"
#include "tests/hosting/vst_module_test_support.hpp"
#include "tests/plugin/rack_plugin_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkaphon::rack {
namespace {

using nlohmann::json;
using testing::blobOf;
using testing::RackInstance;
using testing::rackPluginModule;
using testing::textOf;

// The cast holds because RackInstance creates the rack's processor class and takes its IComponent
// from that same object.
RackApplication& application(RackInstance& rack) {
    return static_cast<RackProcessor*>(rack.component.get())->application();
}

// Parses the text after the length prefix; json::parse throws if the rack wrote text that is not
// JSON.
json stateObject(RackInstance& rack) {
    return json::parse(textOf(rack.state()));
}

TEST(RackPluginState, BlobIsALittleEndianLengthAndCompactSortedText) {
    RackInstance rack(*rackPluginModule()->factory);
    const std::vector<std::uint8_t> blob = rack.state();
    ASSERT_GT(blob.size(), 4u);
    // The first three bytes are promoted to int before shifting; the top byte is cast to unsigned
    // first, so shifting it by 24 stays unsigned.
    const std::uint32_t length =
        blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<std::uint32_t>(blob[3]) << 24;
    EXPECT_EQ(length, blob.size() - 4);
    const std::string text = textOf(blob);
    // The keys come out sorted, so bypass leads, project follows and schema closes the object;
    // dump() with no indent is compact, so the text must equal its own reparse dumped again.
    EXPECT_THAT(text, ::testing::StartsWith("{\"bypass\":false,\"project\":{"));
    EXPECT_THAT(text, ::testing::EndsWith(",\"schema\":1}"));
    EXPECT_EQ(text, json::parse(text).dump());
    EXPECT_EQ(json::parse(text)["project"]["product"], "VELKAPHON RACK");
}

TEST(RackPluginState, RoundTripRestoresPatchLayoutAndBypass) {
    RackInstance source(*rackPluginModule()->factory);
    json changed = stateObject(source);
    // Bypass, a layout position and the faders' gain are all changed, so the round trip shows each
    // of the three survives.
    changed["bypass"] = true;
    changed["project"]["layout"]["faders"] = {{"x", 500}, {"y", 90}};
    for (json& node : changed["project"]["graph"]["nodes"]) {
        if (node.at("id").get<std::string>() == "faders") {
            node["configuration"]["gainsDb"] = json::array({-6.5});
        }
    }
    // Restoring the edited blob into the source also sets the controller's Bypass to 1.0, and the
    // state read next is what the rack writes, not the hand-edited text.
    ASSERT_EQ(source.restore(blobOf(changed.dump())), vst3::kResultOk);
    EXPECT_EQ(source.controller->getParamNormalized(0), 1.0);
    const std::vector<std::uint8_t> saved = source.state();

    RackInstance target(*rackPluginModule()->factory);
    ASSERT_EQ(target.restore(saved), vst3::kResultOk);
    // The target writes back exactly the bytes it was given.
    EXPECT_EQ(target.state(), saved);
    const json restored = json::parse(textOf(saved));
    EXPECT_EQ(restored["bypass"], true);
    EXPECT_EQ(restored["project"]["layout"]["faders"]["x"], 500);
    // The controller side takes the blob's Bypass value and leaves the patch as it was.
    RackInstance third(*rackPluginModule()->factory);
    // Read before the controller call, so the later comparison shows the patch unchanged and only
    // bypass different.
    json untouched = stateObject(third);
    MemoryStream stream(saved);
    ASSERT_EQ(third.controller->setComponentState(&stream), vst3::kResultOk);
    untouched["bypass"] = true;
    EXPECT_EQ(stateObject(third), untouched);
    EXPECT_EQ(third.controller->getParamNormalized(0), 1.0);
    // Nothing about the latency changed, so the host hears nothing.
    EXPECT_TRUE(target.handler.restarts.empty());
}

TEST(RackPluginState, EveryMalformedBlobIsRefusedAndChangesNothing) {
    RackInstance rack(*rackPluginModule()->factory);
    const std::vector<std::uint8_t> before = rack.state();
    const json good = json::parse(textOf(before));

    std::vector<std::vector<std::uint8_t>> blobs;
    // Length prefixes that disagree with what follows them, and a blob too short to hold a length
    // at all.
    blobs.push_back({0, 0, 0, 0});
    blobs.push_back({0xFF, 0xFF, 0xFF, 0xFF});
    blobs.push_back({0x01, 0x00, 0x00, 0x04});
    blobs.push_back({0x01, 0x02});
    // The prefix still counts one byte more than the text that follows.
    std::vector<std::uint8_t> truncated = blobOf(good.dump());
    truncated.pop_back();
    blobs.push_back(truncated);
    // The schema is missing and bypass is changed, so a restore that applied part of the blob
    // would show as bypass true in the state.
    json noSchema = good;
    noSchema.erase("schema");
    noSchema["bypass"] = true;
    blobs.push_back(blobOf(noSchema.dump()));
    json schemaTwo = good;
    schemaTwo["schema"] = 2;
    blobs.push_back(blobOf(schemaTwo.dump()));
    json schemaText = good;
    schemaText["schema"] = "1";
    blobs.push_back(blobOf(schemaText.dump()));
    json bypassNumber = good;
    bypassNumber["bypass"] = 1;
    blobs.push_back(blobOf(bypassNumber.dump()));
    json noBypass = good;
    noBypass.erase("bypass");
    blobs.push_back(blobOf(noBypass.dump()));
    json noProject = good;
    noProject.erase("project");
    blobs.push_back(blobOf(noProject.dump()));
    // JSON that is not an object, and valid JSON followed by further text.
    blobs.push_back(blobOf("[1,2]"));
    blobs.push_back(blobOf(good.dump() + " x"));
    // A project nested 200000 arrays deep must be refused like the others, leaving the state byte
    // for byte as before.
    blobs.push_back(blobOf(R"({"schema":1,"bypass":false,"project":)" + std::string(200000, '[') +
                           std::string(200000, ']') + "}"));

    // After each refusal the written state must equal the bytes read at the start, and the index
    // in the message names the blob.
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        EXPECT_EQ(rack.restore(blobs[i]), vst3::kResultFalse) << i;
        EXPECT_EQ(rack.state(), before) << i;
    }
    // A project that is not a rack's is the restore's refusal: the rack stays as it was, and the
    // host's bytes are given back as a rack it could not restore.
    json foreign = good;
    // A well-formed blob of another product is refused, yet state() then returns these very bytes,
    // bypass true included, while the application's project and the controller's Bypass stay as
    // they were.
    foreign["project"]["product"] = "OTHER RACK";
    foreign["bypass"] = true;
    EXPECT_EQ(rack.restore(blobOf(foreign.dump())), vst3::kResultFalse);
    EXPECT_EQ(rack.state(), blobOf(foreign.dump()));
    auto& app = static_cast<RackProcessor*>(rack.component.get())->application();
    EXPECT_EQ(app.projectDocument(), good["project"]);
    EXPECT_EQ(rack.controller->getParamNormalized(0), 0.0);
    // A null stream gets kResultFalse from setState but kInvalidArgument from getState.
    EXPECT_EQ(rack.component->setState(nullptr), vst3::kResultFalse);
    EXPECT_EQ(rack.component->getState(nullptr), vst3::kInvalidArgument);
}

TEST(RackPluginState, LengthAtTheLimitIsAccepted) {
    RackInstance rack(*rackPluginModule()->factory);
    json changed = stateObject(rack);
    changed["bypass"] = true;
    std::string text = changed.dump();
    // As long as a project file may be.
    text.append(kMaxProjectFileBytes - text.size(), ' ');
    ASSERT_EQ(rack.restore(blobOf(text)), vst3::kResultOk);
    EXPECT_EQ(stateObject(rack)["bypass"], true);
}

// A sampler's or a convolution reverb's state: the largest one a hosted plug-in may have goes
// through the host and through a project file.
TEST(RackPluginState, TheLargestPluginStateSavesAndReopensByteForByte) {
    // plugin.probe() is read after the racks are destroyed, so the held plug-in is declared first
    // and outlives them.
    testing::HeldVstPlugin plugin;
    const std::vector<std::uint8_t> state = testing::largestVst3TestState();
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "velkaphon-largest-state.vkrack";
    std::vector<std::uint8_t> saved;
    {
        RackInstance source(*rackPluginModule()->factory);
        {
            // The test plug-in's Gain class sits at node index 1, between input and output; its
            // componentState is set to the largest state before the project is restored into the
            // running application.
            json project = testing::projectThrough(stateObject(source)["project"],
                                                   testing::Vst3TestClass::Gain);
            project["graph"]["nodes"][1]["configuration"]["componentState"] = state;
            application(source).restoreProject(project);
        }
        // The host's blob and the project file are both written while source is alive; the scope
        // then destroys it, so the restores below each load a new plug-in.
        saved = source.state();
        writeProjectFile(file, application(source).projectDocument());
    }
    // Reports the two sizes only; nothing is asserted about them.
    std::cout << "A rack with a 16 MiB plug-in state takes " << saved.size()
              << " bytes in the host's project and " << std::filesystem::file_size(file)
              << " in a project file.\n";
    {
        RackInstance target(*rackPluginModule()->factory);
        // Restoring the host's blob must hand the plug-in exactly the same bytes.
        ASSERT_EQ(target.restore(saved), vst3::kResultOk);
        EXPECT_TRUE(plugin.probe().lastLoadedStateIs(state.data(), state.size()));
    }
    RackInstance reopened(*rackPluginModule()->factory);
    // A third instance restores the project from the file, which must give the same bytes too; the
    // file is removed before the check.
    application(reopened).restoreProject(readProjectFile(file));
    std::filesystem::remove(file);
    EXPECT_TRUE(plugin.probe().lastLoadedStateIs(state.data(), state.size()));
}

// The host hears only the result, so the page says why the rack was not saved.
TEST(RackPluginState, ABlobUpToTheLimitIsWrittenAndARefusedSaveIsNamedOnThePage) {
    const std::string tooLarge = "The rack's state exceeds 64 MiB, so the host could not save it.";
    // The project holds one pad string, which is grown to reach each length.
    RackPluginState state{{{"pad", ""}}, false};
    // frame is the length of the serialized state with an empty pad; each x adds one byte with no
    // escaping, so a frame of 50 and a length of 100 gives 50 x's and text of exactly 100 bytes.
    const std::size_t frame =
        json({{"bypass", false}, {"project", state.project}, {"schema", 1}}).dump().size();
    // As long as a project file may be, and a byte more.
    for (const std::size_t length : {kMaxProjectFileBytes, kMaxProjectFileBytes + 1}) {
        state.project["pad"] = std::string(length - frame, 'x');
        testing::HostStream stream;
        std::string error = "no error";
        try {
            writeRackPluginState(stream, state);
        } catch (const std::runtime_error& refusal) {
            error = refusal.what();
        }
        // At the limit all 4 + length bytes reach the stream; one byte over, writeRackPluginState
        // throws before writing anything, so the stream stays empty.
        const bool fits = length <= kMaxProjectFileBytes;
        EXPECT_EQ(error, fits ? "no error" : tooLarge) << length;
        EXPECT_EQ(stream.bytes.size(), fits ? 4 + length : 0) << length;
    }

    // A refusing HostStream rejects every write, so getState fails; because the host sees only
    // kResultFalse, the application's status carries the reason.
    RackInstance rack(*rackPluginModule()->factory);
    testing::HostStream refusing(true);
    EXPECT_EQ(rack.component->getState(&refusing), vst3::kResultFalse);
    EXPECT_EQ(application(rack).status()["error"],
              "The host did not take the rack's state, so it was not saved.");
}

// Hosts may give the state while processing; the latency is reported then too.
TEST(RackPluginState, AChangedLatencyIsReportedOnceAndASteadyOneNever) {
    RackInstance rack(*rackPluginModule()->factory);
    const json plain = stateObject(rack);
    json latent = plain;
    latent["project"] = testing::projectThrough(plain["project"], testing::Vst3TestClass::Latency);
    rack.start(vst3::kSample32, 64);

    // Going from no latency to the test plug-in's latency sends exactly one kLatencyChanged to the
    // handler.
    ASSERT_EQ(rack.restore(blobOf(latent.dump())), vst3::kResultOk);
    EXPECT_EQ(rack.processor->getLatencySamples(), testing::kVst3TestLatency);
    EXPECT_EQ(rack.handler.restarts, std::vector<vst3::int32>{vst3::kLatencyChanged});

    // The same blob again leaves the latency as it was, so there is no second report.
    ASSERT_EQ(rack.restore(blobOf(latent.dump())), vst3::kResultOk);
    EXPECT_EQ(rack.handler.restarts.size(), 1u);

    // Back to the plain patch: the latency returns to 0, which is a change and brings a second
    // report.
    ASSERT_EQ(rack.restore(blobOf(plain.dump())), vst3::kResultOk);
    EXPECT_EQ(rack.processor->getLatencySamples(), 0u);
    EXPECT_EQ(rack.handler.restarts,
              (std::vector<vst3::int32>{vst3::kLatencyChanged, vst3::kLatencyChanged}));
    rack.finish();
}

} // namespace
} // namespace velkaphon::rack
