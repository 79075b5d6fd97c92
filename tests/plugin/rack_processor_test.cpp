/*
 * Drives the rack's processor as hosts do and checks what reaches the host's buffers. It covers
 * the declared buses and Bypass parameter, refused set-ups and blocks, channel arrangements,
 * in-place and 64-bit blocks, Bypass points that split a block into slices, notes and positions
 * rebased per slice, latency kept through bypass, states given during playback, and no allocation
 * in process. HostBlock builds a host's ProcessData over buffers it owns, withFaderGain rewrites
 * the faders node in the current blob, and runHostCalls replays a fixed sequence of host calls
 * while tracking the Bypass state frame by frame. Most tests make a RackInstance, may restore a
 * blob, then call start, process and finish.
 */
#include "abi/vst3/text.hpp"
#include "hosting/vst3_block_objects.hpp"
#include "plugin/plugin_factory.hpp"
#include "plugin/rack_processor.hpp"
#include "tests/hosting/vst_module_test_support.hpp"
#include "tests/plugin/rack_plugin_host.hpp"
#include "tests/support/allocation_counter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

namespace velkaphon::rack {
namespace {

using nlohmann::json;
using testing::RackInstance;
using testing::rackPluginModule;

// Frames per block in most tests, and the maximum block most of them pass to start.
constexpr std::int32_t kFrames = 256;

// Host buffers of two channels on each bus but the main ones, whose widths may differ, by default
// the main bus and one aux bus on each side, 32- or 64-bit. In place, each output channel is the
// input row of the same bus and channel where that exists. A block of 0 frames passes no buses,
// as a host's parameter flush does.
template <class Sample>
struct HostBlock {
    // Rows are laid out bus after bus: the main bus first with its own width, then two per aux
    // bus. With 3 main inputs and 2 buses there are 5 input rows, and the aux bus starts at row 3.
    explicit HostBlock(std::int32_t frames = kFrames, bool inPlace = false, std::size_t buses = 2,
                       std::size_t mainInputs = 2, std::size_t mainOutputs = 2)
        : input(mainInputs + 2 * (buses - 1)), output(mainOutputs + 2 * (buses - 1)),
          inputRows(input.size()), outputRows(output.size()), inputs(buses), outputs(buses) {
        for (std::size_t channel = 0; channel < input.size(); ++channel) {
            input[channel].resize(static_cast<std::size_t>(frames));
            // Channel c is scaled by c + 1, so a channel taken from the wrong row shows as a wrong
            // value; frame 0 of channel 0 is 0.001 + 0.1/3.
            for (std::int32_t frame = 0; frame < frames; ++frame) {
                // No period that divides a slice, so that a misplaced slice shows.
                input[channel][static_cast<std::size_t>(frame)] = static_cast<Sample>(
                    0.001 * (frame % 1000 + 1) * static_cast<double>(channel + 1) + 0.1 / 3.0);
            }
            inputRows[channel] = input[channel].data();
        }
        // first gives the row of a bus's channel 0: row 0 for the main bus, otherwise main + 2 *
        // (bus - 1). With a main width of 4, bus 2 starts at row 6.
        const auto first = [&](std::size_t main, std::size_t bus) {
            return bus == 0 ? 0 : main + 2 * (bus - 1);
        };
        for (std::size_t bus = 0; bus < buses; ++bus) {
            const std::size_t inputWidth = bus == 0 ? mainInputs : 2;
            const std::size_t outputWidth = bus == 0 ? mainOutputs : 2;
            for (std::size_t c = 0; c < outputWidth; ++c) {
                std::vector<Sample>& own = output[first(mainOutputs, bus) + c];
                own.resize(static_cast<std::size_t>(frames));
                // In place, an output channel points into the input row of the same bus and
                // channel, so the rack reads and writes the same memory; output channels beyond
                // that bus's input width keep their own buffer.
                outputRows[first(mainOutputs, bus) + c] =
                    inPlace && c < inputWidth ? inputRows[first(mainInputs, bus) + c] : own.data();
            }
            inputs[bus].numChannels = static_cast<std::int32_t>(inputWidth);
            outputs[bus].numChannels = static_cast<std::int32_t>(outputWidth);
            setRows(inputs[bus], inputRows.data() + first(mainInputs, bus));
            setRows(outputs[bus], outputRows.data() + first(mainOutputs, bus));
        }
        // original copies the input before any process call, because in-place processing
        // overwrites the input rows.
        original = input;
        data.symbolicSampleSize = sizeof(Sample) == 8 ? vst3::kSample64 : vst3::kSample32;
        data.numSamples = frames;
        // The bus arrays are dropped only when the block is built with 0 frames; tests that set
        // numSamples to 0 afterwards still pass the buses.
        data.numInputs = frames > 0 ? static_cast<std::int32_t>(buses) : 0;
        data.numOutputs = frames > 0 ? static_cast<std::int32_t>(buses) : 0;
        data.inputs = frames > 0 ? inputs.data() : nullptr;
        data.outputs = frames > 0 ? outputs.data() : nullptr;
    }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    // A double block fills the 64-bit row pointer and a float block the 32-bit one.
    static void setRows(vst3::AudioBusBuffers& bus, Sample** rows) {
        if constexpr (sizeof(Sample) == 8) {
            bus.channelBuffers64 = rows;
        } else {
            bus.channelBuffers32 = rows;
        }
    }

    std::vector<std::vector<Sample>> input;
    std::vector<std::vector<Sample>> original;
    std::vector<std::vector<Sample>> output;
    std::vector<Sample*> inputRows;
    std::vector<Sample*> outputRows;
    std::vector<vst3::AudioBusBuffers> inputs;
    std::vector<vst3::AudioBusBuffers> outputs;
    vst3::ProcessData data;
};

// The rack's current blob with the fader's gain changed.
std::vector<std::uint8_t> withFaderGain(RackInstance& rack, double gainDb) {
    json blob = json::parse(testing::textOf(rack.state()));
    for (json& node : blob["project"]["graph"]["nodes"]) {
        if (node.at("id").get<std::string>() == "faders") {
            node["configuration"]["gainsDb"] = json::array({gainDb});
        }
    }
    return testing::blobOf(blob.dump());
}

TEST(RackProcessor, DeclaresItsBusesParameterAndContextNeeds) {
    RackInstance rack(*rackPluginModule()->factory);
    // Eight audio buses each way and one event input for notes; bus index 8 lies past the end and
    // is refused.
    ASSERT_EQ(rack.component->getBusCount(vst3::kAudio, vst3::kInput), 8);
    ASSERT_EQ(rack.component->getBusCount(vst3::kAudio, vst3::kOutput), 8);
    ASSERT_EQ(rack.component->getBusCount(vst3::kEvent, vst3::kInput), 1);
    EXPECT_EQ(rack.component->getBusCount(vst3::kEvent, vst3::kOutput), 0);
    vst3::BusInfo bus{};
    ASSERT_EQ(rack.component->getBusInfo(vst3::kAudio, vst3::kInput, 0, bus), vst3::kResultOk);
    EXPECT_EQ(vst3::utf8FromField(bus.name, 128), "Main input");
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(bus.busType, vst3::kMain);
    // The main input is active by default, while aux output 7 has flags 0, so it is inactive until
    // the host activates it.
    EXPECT_EQ(bus.flags, vst3::BusInfo::kDefaultActive);
    ASSERT_EQ(rack.component->getBusInfo(vst3::kAudio, vst3::kOutput, 7, bus), vst3::kResultOk);
    EXPECT_EQ(vst3::utf8FromField(bus.name, 128), "Aux output 7");
    EXPECT_EQ(bus.busType, vst3::kAux);
    EXPECT_EQ(bus.flags, 0u);
    ASSERT_EQ(rack.component->getBusInfo(vst3::kEvent, vst3::kInput, 0, bus), vst3::kResultOk);
    EXPECT_EQ(vst3::utf8FromField(bus.name, 128), "Notes");
    EXPECT_EQ(bus.channelCount, 16);
    EXPECT_EQ(rack.component->getBusInfo(vst3::kAudio, vst3::kInput, 8, bus),
              vst3::kInvalidArgument);

    // A single parameter, id 0: a one-step, automatable bypass that defaults to off.
    ASSERT_EQ(rack.controller->getParameterCount(), 1);
    vst3::ParameterInfo parameter{};
    ASSERT_EQ(rack.controller->getParameterInfo(0, parameter), vst3::kResultOk);
    EXPECT_EQ(parameter.id, 0u);
    EXPECT_EQ(vst3::utf8FromField(parameter.title, 128), "Bypass");
    EXPECT_EQ(vst3::utf8FromField(parameter.shortTitle, 128), "");
    EXPECT_EQ(parameter.stepCount, 1);
    EXPECT_EQ(parameter.defaultNormalizedValue, 0.0);
    EXPECT_EQ(parameter.flags, vst3::ParameterInfo::kCanAutomate | vst3::ParameterInfo::kIsBypass);

    auto requirements =
        vst3::queryInterfacePtr<vst3::IProcessContextRequirements>(rack.component.get());
    EXPECT_EQ(requirements->getProcessContextRequirements(), 0x440u);
    // The default patch reports an infinite tail and latency 0, 64-bit samples are accepted, and
    // sample size 2 matches neither symbolic size.
    EXPECT_EQ(rack.processor->getTailSamples(), vst3::kInfiniteTail);
    EXPECT_EQ(rack.processor->getLatencySamples(), 0u);
    EXPECT_EQ(rack.processor->canProcessSampleSize(vst3::kSample64), vst3::kResultTrue);
    EXPECT_EQ(rack.processor->canProcessSampleSize(2), vst3::kResultFalse);
}

TEST(RackProcessor, SetupProcessingRefusesEachBadSetting) {
    RackInstance rack(*rackPluginModule()->factory);
    const auto setup = [&](std::int32_t size, std::int32_t block, double rate) {
        vst3::ProcessSetup values{vst3::kRealtime, size, block, rate};
        return rack.processor->setupProcessing(values);
    };
    // setProcessing before any set-up is refused.
    EXPECT_EQ(rack.processor->setProcessing(true), vst3::kResultFalse);
    // Rates outside 8000 to 384000, NaN, a zero maximum block and sample size 2 are refused; the
    // two bounds themselves are accepted, and so is a maximum block of 4097.
    EXPECT_EQ(setup(0, 512, 7999.9), vst3::kInvalidArgument);
    EXPECT_EQ(setup(0, 512, 384000.5), vst3::kInvalidArgument);
    EXPECT_EQ(setup(0, 512, std::numeric_limits<double>::quiet_NaN()), vst3::kInvalidArgument);
    EXPECT_EQ(setup(0, 0, 48000.0), vst3::kInvalidArgument);
    EXPECT_EQ(setup(2, 512, 48000.0), vst3::kInvalidArgument);
    EXPECT_EQ(setup(1, 4096, 384000.0), vst3::kResultOk);
    EXPECT_EQ(setup(0, 1, 8000.0), vst3::kResultOk);
    EXPECT_EQ(setup(0, 4097, 48000.0), vst3::kResultOk);
    // While processing, setupProcessing is refused; after setProcessing(false) it is accepted
    // again.
    ASSERT_EQ(rack.processor->setProcessing(true), vst3::kResultOk);
    EXPECT_EQ(setup(0, 512, 48000.0), vst3::kInvalidArgument);
    EXPECT_EQ(rack.processor->setProcessing(false), vst3::kResultOk);
    EXPECT_EQ(setup(0, 512, 48000.0), vst3::kResultOk);
}

TEST(RackProcessor, ProcessBeforeSetupIsRefused) {
    RackInstance rack(*rackPluginModule()->factory);
    HostBlock<float> block;
    EXPECT_EQ(rack.processor->process(block.data), vst3::kInvalidArgument);
}

TEST(RackProcessor, BusArrangementsAreCheckedAndTheRestStayStereo) {
    RackInstance rack(*rackPluginModule()->factory);
    vst3::SpeakerArrangement stereo = vst3::SpeakerArr::kStereo;
    vst3::SpeakerArrangement empty = vst3::SpeakerArr::kEmpty;
    std::array<vst3::SpeakerArrangement, 9> wide{};
    // Every bit is set, so every speaker of a bus is present, which is the 64 channels the comment
    // below counts.
    wide.fill(~0ull);
    // Refused in turn: no input buses, nine input buses, a null array with a count of 1, and an
    // empty main output.
    EXPECT_EQ(rack.processor->setBusArrangements(&stereo, 0, &stereo, 1), vst3::kResultFalse);
    EXPECT_EQ(rack.processor->setBusArrangements(wide.data(), 9, &stereo, 1), vst3::kResultFalse);
    EXPECT_EQ(rack.processor->setBusArrangements(nullptr, 1, &stereo, 1), vst3::kResultFalse);
    EXPECT_EQ(rack.processor->setBusArrangements(&stereo, 1, &empty, 1), vst3::kResultFalse);
    // Three buses of 64 channels: 192 on one side.
    EXPECT_EQ(rack.processor->setBusArrangements(wide.data(), 3, &stereo, 1), vst3::kResultFalse);
    // Buses the host leaves out stay stereo, as input 5 shows, while output 1 keeps the empty
    // arrangement it was given.
    std::array<vst3::SpeakerArrangement, 2> mainAndSilentAux = {stereo, empty};
    EXPECT_EQ(rack.processor->setBusArrangements(&stereo, 1, mainAndSilentAux.data(), 2),
              vst3::kResultOk);
    vst3::SpeakerArrangement arrangement = 0;
    ASSERT_EQ(rack.processor->getBusArrangement(vst3::kInput, 5, arrangement), vst3::kResultOk);
    EXPECT_EQ(arrangement, vst3::SpeakerArr::kStereo);
    ASSERT_EQ(rack.processor->getBusArrangement(vst3::kOutput, 1, arrangement), vst3::kResultOk);
    EXPECT_EQ(arrangement, vst3::SpeakerArr::kEmpty);

    rack.start(vst3::kSample32, kFrames);
    // Once processing has started, arrangements can no longer change.
    EXPECT_EQ(rack.processor->setBusArrangements(&stereo, 1, &stereo, 1), vst3::kResultFalse);
    // The aux output, active, now has no channels: the two a host passes are zeroed.
    ASSERT_EQ(rack.component->activateBus(vst3::kAudio, vst3::kOutput, 1, 1), vst3::kResultOk);
    HostBlock<float> block;
    // Prefilled so the zeroing is visible; silenceFlags 3 marks both channels of the aux output
    // silent.
    std::fill(block.output[2].begin(), block.output[2].end(), 0.25f);
    ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
    EXPECT_EQ(block.output[0], block.input[0]);
    EXPECT_THAT(block.output[2], ::testing::Each(0.0f));
    EXPECT_EQ(block.outputs[1].silenceFlags, 3u);
    rack.finish();
}

// As a DAW passes them: two channels on every bus, those it made empty and deactivated included,
// with fewer or more buses than the rack's. Only main input channel 0 is the rack's: the host's
// channel 1 there is not read, and every output but the main bus's is zeroed where it has a buffer.
// The stereo aux input 1 is read only when the host activated it (the first and last rows differ
// in that alone): its first channel is then the patch's second input, on main output channel 1.
TEST(RackProcessor, HostChannelsBeyondTheActiveArrangementAreIgnoredOrZeroed) {
    struct Row {
        std::int32_t sampleSize;
        bool inPlace;
        std::size_t buses;
        bool bypassed;
        bool auxInputActive;
    };
    // The rows cover 32- and 64-bit samples, in and out of place, one bus or nine (one more than
    // the rack's eight), and bypass on and off; only the last row activates aux input 1.
    constexpr std::array<Row, 5> rows = {{
        {vst3::kSample32, false, 9, false, false},
        {vst3::kSample64, true, 1, false, false},
        {vst3::kSample32, true, 1, true, false},
        {vst3::kSample64, false, 9, true, false},
        {vst3::kSample32, false, 9, false, true},
    }};
    // Main input mono, aux input 1 stereo and main output stereo; every other entry is left at 0,
    // the empty arrangement.
    std::array<vst3::SpeakerArrangement, kRackBusCount> inputs{};
    std::array<vst3::SpeakerArrangement, kRackBusCount> outputs{};
    inputs[0] = vst3::SpeakerArr::kMono;
    inputs[1] = vst3::SpeakerArr::kStereo;
    outputs[0] = vst3::SpeakerArr::kStereo;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Row& row = rows[i];
        RackInstance rack(*rackPluginModule()->factory);
        // Faders at -20 dB make processed audio (times 0.1) differ from bypassed audio (times 1).
        ASSERT_EQ(rack.restore(withFaderGain(rack, -20.0)), vst3::kResultOk);
        ASSERT_EQ(rack.processor->setBusArrangements(inputs.data(), kRackBusCount, outputs.data(),
                                                     kRackBusCount),
                  vst3::kResultOk);
        // Every aux bus is deactivated, and aux input 1 is then activated only where the row asks
        // for it.
        for (vst3::int32 bus = 1; bus < static_cast<vst3::int32>(kRackBusCount); ++bus) {
            ASSERT_EQ(rack.component->activateBus(vst3::kAudio, vst3::kInput, bus, 0),
                      vst3::kResultOk);
            ASSERT_EQ(rack.component->activateBus(vst3::kAudio, vst3::kOutput, bus, 0),
                      vst3::kResultOk);
        }
        ASSERT_EQ(rack.component->activateBus(vst3::kAudio, vst3::kInput, 1, row.auxInputActive),
                  vst3::kResultOk);
        ASSERT_EQ(rack.controller->setParamNormalized(kBypassParameter, row.bypassed ? 1.0 : 0.0),
                  vst3::kResultOk);
        rack.start(row.sampleSize, kFrames);
        const auto check = [&]<class Sample>(HostBlock<Sample>& block) {
            for (std::vector<Sample>& channel : block.output) {
                std::fill(channel.begin(), channel.end(), Sample(0.25));
            }
            // Beyond the rack's buses, channels claimed without buffers are passed over.
            const bool unbuffered = row.buses > kRackBusCount;
            // With nine buses the ninth lies past the rack's eight; its row pointer is cleared, so
            // the rack must pass it over and its buffers keep their 0.25 fill.
            if (unbuffered) {
                block.outputs.back().channelBuffers32 = nullptr;
            }
            ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
            const auto& out = row.inPlace ? block.input : block.output;
            for (std::size_t frame = 0; frame < kFrames; ++frame) {
                // Main output channel 0 is the mono main input, times 0.1 unless bypassed; channel
                // 1 carries aux input 1's first channel, input row 2, and only when that bus is
                // active.
                const auto in = static_cast<float>(block.original[0][frame]);
                ASSERT_NEAR(static_cast<float>(out[0][frame]), row.bypassed ? in : in * 0.1f, 1e-6f)
                    << frame;
                if (row.auxInputActive) {
                    const auto aux = static_cast<float>(block.original[2][frame]);
                    ASSERT_NEAR(static_cast<float>(out[1][frame]), aux * 0.1f, 1e-6f) << frame;
                }
            }
            // Every other row is zeroed, except the two rows of the host's ninth bus, whose
            // pointer was cleared.
            for (std::size_t c = row.auxInputActive ? 2 : 1; c < out.size(); ++c) {
                const bool untouched = unbuffered && c >= 2 * kRackBusCount;
                EXPECT_THAT(out[c], ::testing::Each(Sample(untouched ? 0.25 : 0.0))) << c;
            }
            // silenceFlags 2 marks main output channel 1 silent when nothing feeds it; every aux
            // output bus is reported fully silent with 3.
            EXPECT_EQ(block.outputs[0].silenceFlags, row.auxInputActive ? 0u : 2u);
            for (std::size_t bus = 1; bus < row.buses; ++bus) {
                EXPECT_EQ(block.outputs[bus].silenceFlags, 3u) << bus;
            }
        };
        // The block's sample type follows the size passed to start, so the rack reads the matching
        // row pointers.
        if (row.sampleSize == vst3::kSample64) {
            HostBlock<double> block(kFrames, row.inPlace, row.buses);
            check(block);
        } else {
            HostBlock<float> block(kFrames, row.inPlace, row.buses);
            check(block);
        }
        rack.finish();
    }
}

// The default patch copies the main input to the main output and silences the first aux output,
// out of place and in place; in place the input rows hold the output, which must equal the saved
// copy.
TEST(RackProcessor, DefaultPatchPassesAudioOutOfPlaceAndInPlace) {
    RackInstance rack(*rackPluginModule()->factory);
    rack.start(vst3::kSample32, kFrames);
    HostBlock<float> outOfPlace;
    ASSERT_EQ(rack.processor->process(outOfPlace.data), vst3::kResultOk);
    EXPECT_EQ(outOfPlace.output[0], outOfPlace.input[0]);
    EXPECT_EQ(outOfPlace.output[1], outOfPlace.input[1]);
    EXPECT_THAT(outOfPlace.output[2], ::testing::Each(0.0f));
    EXPECT_THAT(outOfPlace.output[3], ::testing::Each(0.0f));
    EXPECT_EQ(outOfPlace.outputs[0].silenceFlags, 0u);
    EXPECT_EQ(outOfPlace.outputs[1].silenceFlags, 3u);

    HostBlock<float> inPlace(kFrames, true);
    ASSERT_EQ(rack.processor->process(inPlace.data), vst3::kResultOk);
    EXPECT_EQ(inPlace.input[0], inPlace.original[0]);
    EXPECT_EQ(inPlace.input[1], inPlace.original[1]);
    EXPECT_THAT(inPlace.input[2], ::testing::Each(0.0f));
    rack.finish();
}

// Each 64-bit output is its input rounded to float and widened back; the ASSERT_NE shows that
// every ramp value changes when rounded, so the rack cannot have passed the doubles through.
TEST(RackProcessor, SixtyFourBitOutputIsTheFloatOfTheInput) {
    RackInstance rack(*rackPluginModule()->factory);
    rack.start(vst3::kSample64, kFrames);
    HostBlock<double> block;
    // Cleared first, so the check below shows the rack itself set the aux bus's flags to 3.
    block.outputs[1].silenceFlags = 0;
    ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
    for (std::int32_t frame = 0; frame < kFrames; ++frame) {
        ASSERT_EQ(block.output[0][frame],
                  static_cast<double>(static_cast<float>(block.input[0][frame])))
            << frame;
        ASSERT_NE(block.output[0][frame], block.input[0][frame]) << frame;
    }
    EXPECT_THAT(block.output[3], ::testing::Each(0.0));
    EXPECT_EQ(block.outputs[0].silenceFlags, 0u);
    EXPECT_EQ(block.outputs[1].silenceFlags, 3u);
    rack.finish();
}

TEST(RackProcessor, SilenceFlagsOfTheInputZeroThatChannel) {
    RackInstance rack(*rackPluginModule()->factory);
    rack.start(vst3::kSample32, kFrames);
    HostBlock<float> block;
    // Bit 1 marks input channel 1 silent: the rack zeroes that output channel and passes the flag
    // on instead of copying the buffer's nonzero data.
    block.inputs[0].silenceFlags = 2;
    ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
    EXPECT_EQ(block.output[0], block.input[0]);
    EXPECT_THAT(block.output[1], ::testing::Each(0.0f));
    EXPECT_EQ(block.outputs[0].silenceFlags, 2u);
    rack.finish();
}

TEST(RackProcessor, BypassPointSplitsTheBlockWhereItLies) {
    RackInstance rack(*rackPluginModule()->factory);
    ASSERT_EQ(rack.restore(withFaderGain(rack, -20.0)), vst3::kResultOk);
    rack.start(vst3::kSample32, kFrames);
    HostBlock<float> block;
    // Queue 0 sets Bypass (id 0) to 0.7 at frame 100, which counts as on because it is at least
    // 0.5; queue 1 holds a point for id 5 at frame 10.
    Changes changes;
    changes.queues[0].set(0, 0.7, 100);
    changes.queues[1].set(5, 0.0, 10);
    changes.count = 2;
    block.data.inputParameterChanges = &changes;
    ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
    for (std::int32_t frame = 0; frame < kFrames; ++frame) {
        const float in = block.input[0][frame];
        // Before frame 100 the faders' 0.1 applies; from frame 100 on, both channels are the input
        // unchanged.
        if (frame < 100) {
            ASSERT_NEAR(block.output[0][frame], in * 0.1f, 1e-6f) << frame;
        } else {
            ASSERT_EQ(block.output[0][frame], in) << frame;
            ASSERT_EQ(block.output[1][frame], block.input[1][frame]) << frame;
        }
    }
    EXPECT_THAT(block.output[2], ::testing::Each(0.0f));

    // Still bypassed in the next block; a NaN point and one past the end change nothing.
    HostBlock<float> next;
    changes.queues[0].set(0, std::numeric_limits<double>::quiet_NaN(), 0);
    changes.queues[1].set(0, 0.0, kFrames + 1);
    changes.queues[1].set(0, 0.0, kFrames + 1);
    next.data.inputParameterChanges = &changes;
    ASSERT_EQ(rack.processor->process(next.data), vst3::kResultOk);
    EXPECT_EQ(next.output[0], next.input[0]);

    // A point at the end of a block takes effect in the next one only.
    HostBlock<float> atEnd;
    // An offset equal to the frame count lies outside this block, so this block stays bypassed,
    // and the next block, which has no changes, plays at 0.1.
    changes.queues[0].set(0, 0.0, kFrames);
    changes.count = 1;
    atEnd.data.inputParameterChanges = &changes;
    ASSERT_EQ(rack.processor->process(atEnd.data), vst3::kResultOk);
    EXPECT_EQ(atEnd.output[0], atEnd.input[0]);
    HostBlock<float> after;
    ASSERT_EQ(rack.processor->process(after.data), vst3::kResultOk);
    EXPECT_NEAR(after.output[0][5], after.input[0][5] * 0.1f, 1e-6f);
    rack.finish();
}

// A zero-frame block that still carries its bus arrays and a Bypass point at 0 turns bypass on, so
// the next full block passes the input unchanged although the faders are at -20 dB.
TEST(RackProcessor, EmptyBlockStillTakesABypassPointAtZero) {
    RackInstance rack(*rackPluginModule()->factory);
    ASSERT_EQ(rack.restore(withFaderGain(rack, -20.0)), vst3::kResultOk);
    rack.start(vst3::kSample32, kFrames);
    HostBlock<float> empty;
    empty.data.numSamples = 0;
    Changes changes;
    changes.queues[0].set(0, 1.0, 0);
    changes.count = 1;
    empty.data.inputParameterChanges = &changes;
    ASSERT_EQ(rack.processor->process(empty.data), vst3::kResultOk);
    HostBlock<float> block;
    ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
    EXPECT_EQ(block.output[0], block.input[0]);
    rack.finish();
}

// One call of the host: its frames (0: a flush without buses) and a "Bypass" point, if any.
struct HostCall {
    // 0 marks a flush that passes no buses.
    std::int32_t frames;
    std::int32_t pointOffset; // -1: none
    double pointValue;
};

// The maximum block given to start; the notes test expects the last plug-in call of an 8192-frame
// block to be 4096 frames long.
constexpr std::int32_t kLargestHostBlock = 8192;

// As the SDK's test host calls: full, odd, single-frame and empty blocks of a maximum of 8192,
// with points inside a slice, on a slice's edge and at a block's end.
constexpr std::array<HostCall, 8> kHostCalls = {{
    {8192, 5000, 1.0},
    {6037, 4096, 0.0},
    {1, -1, 0.0},
    {0, 0, 1.0},
    {8192, -1, 0.0},
    {0, 0, 0.0},
    {8192, 8192, 1.0},
    {6037, -1, 0.0},
}};

// Every frame of the main output is the input through the faders at -20 dB, or the input itself
// where bypassed; the aux output is silent.
template <class Sample>
void runHostCalls(RackInstance& rack, bool& bypassed) {
    // changes is reused: queue 0 is overwritten on each call, and count is 0 when the call has no
    // point, so an earlier point is never replayed.
    Changes changes;
    for (std::size_t i = 0; i < kHostCalls.size(); ++i) {
        SCOPED_TRACE(i);
        const HostCall& call = kHostCalls[i];
        HostBlock<Sample> block(call.frames);
        changes.queues[0].set(kBypassParameter, call.pointValue, call.pointOffset);
        changes.count = call.pointOffset >= 0 ? 1 : 0;
        block.data.inputParameterChanges = &changes;
        ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
        for (std::int32_t frame = 0; frame < call.frames; ++frame) {
            // The expected state flips at the point's frame, where a value of at least 0.5 means
            // bypassed, and otherwise carries over from the previous call, so bypassed has to
            // persist across calls and across runs.
            bypassed = frame == call.pointOffset ? call.pointValue >= 0.5 : bypassed;
            for (std::size_t c = 0; c < 2; ++c) {
                const auto in = static_cast<float>(block.input[c][frame]);
                ASSERT_NEAR(static_cast<float>(block.output[c][frame]), bypassed ? in : in * 0.1f,
                            1e-6f)
                    << frame;
            }
        }
        // A point whose offset equals the frame count lies past the last frame, so it is applied
        // after the loop and governs the next call, as with call 6's point at 8192.
        bypassed = call.frames == call.pointOffset ? call.pointValue >= 0.5 : bypassed;
        EXPECT_THAT(block.output[2], ::testing::Each(Sample(0)));
        EXPECT_EQ(block.outputs[0].silenceFlags, 0u);
        // A zero-frame call passes no output buses, so the aux bus's flags are never written and
        // keep their initial 0.
        EXPECT_EQ(block.outputs[1].silenceFlags, call.frames > 0 ? 3u : 0u);
    }
}

TEST(RackProcessor, HostBlocksOfAnySizeUpToTheMaximumAreRenderedWhole) {
    // Each sample size runs on a new instance.
    for (const std::int32_t size : {vst3::kSample32, vst3::kSample64}) {
        SCOPED_TRACE(size);
        RackInstance rack(*rackPluginModule()->factory);
        ASSERT_EQ(rack.restore(withFaderGain(rack, -20.0)), vst3::kResultOk);
        rack.start(size, kLargestHostBlock);
        bool bypassed = false;
        const auto run = [&] {
            size == vst3::kSample64 ? runHostCalls<double>(rack, bypassed)
                                    : runHostCalls<float>(rack, bypassed);
        };
        // bypassed is not reset between the two runs: whatever state the first run ended in must
        // still hold after the rack is suspended and resumed.
        run();
        // Suspended and resumed, the bypass state kept.
        ASSERT_EQ(rack.processor->setProcessing(false), vst3::kResultOk);
        ASSERT_EQ(rack.component->setActive(false), vst3::kResultOk);
        ASSERT_EQ(rack.component->setActive(true), vst3::kResultOk);
        ASSERT_EQ(rack.processor->setProcessing(true), vst3::kResultOk);
        run();
        rack.finish();
    }
}

// An echo plug-in sits between input and output; with an 8192-frame block the rack calls it in
// slices, and the last slice starts at frame 4096.
TEST(RackProcessor, NotesAndPositionsAreRebasedToEachSlice) {
    testing::HeldVstPlugin plugin;
    RackInstance rack(*rackPluginModule()->factory);
    json blob = json::parse(testing::textOf(rack.state()));
    blob["project"] = testing::projectThrough(blob["project"], testing::Vst3TestClass::EventEcho);
    ASSERT_EQ(rack.restore(testing::blobOf(blob.dump())), vst3::kResultOk);
    rack.start(vst3::kSample32, kLargestHostBlock);
    HostBlock<float> block(kLargestHostBlock);
    VstEvents events;
    events.count = 1;
    events.events[0].type = vst3::Event::kNoteOnEvent;
    // A note at frame 5000 lies in the second slice, where its offset becomes 5000 - 4096 = 904,
    // and that slice's project time is 48000 + 4096.
    events.events[0].sampleOffset = 5000;
    events.events[0].noteOn.pitch = 60;
    events.events[0].noteOn.velocity = 0.5f;
    block.data.inputEvents = &events;
    vst3::ProcessContext context{};
    context.state = vst3::ProcessContext::kPlaying;
    context.projectTimeSamples = 48000;
    block.data.processContext = &context;
    ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);

    // The plug-in's last call was the second slice.
    const testing::Vst3TestBlock& seen = plugin.probe().lastBlock;
    EXPECT_EQ(seen.frames, 4096);
    EXPECT_EQ(seen.context.projectTimeSamples, 48000 + 4096);
    ASSERT_EQ(seen.eventCount, 1);
    EXPECT_EQ(seen.events[0].type, vst3::Event::kNoteOnEvent);
    EXPECT_EQ(seen.events[0].sampleOffset, 5000 - 4096);
    EXPECT_EQ(seen.events[0].noteOn.pitch, 60);
    // With this patch the main output still equals the input.
    EXPECT_EQ(block.output[0], block.input[0]);
    rack.finish();
}

// As a DAW bypasses the rack around a held note: the rack runs on, its plug-in hearing every
// note in every slice, while the main output plays the input delayed as the rack delays it, and
// the other outputs are silent. The patch aligns the input to a plug-in's latency on main output
// channels 0 and 1, so every frame of them is the ramp L frames late, bypassed or not, across
// switches inside blocks both ways. The main buses are arranged as hosts do, the same width or not:
// the bypass plays every channel both have as late, and silence in the rest of the main output.
// The plug-in's last call of a block holds the block's note when the note lies in the last slice.
TEST(RackProcessor, BypassRunsTheRackOnAndKeepsItsLatency) {
    // Across the blocks Bypass goes on at 100, off at 200, on at 250 and off at 10, with a note on
    // in the first block and a note off in the second.
    struct Row {
        std::int32_t pointOffset; // -1: none
        double pointValue;
        std::int32_t noteType; // -1: none
        std::int32_t noteOffset;
    };
    constexpr std::array<Row, 7> rows = {{
        {100, 1.0, vst3::Event::kNoteOnEvent, 40},
        {-1, 0.0, vst3::Event::kNoteOffEvent, 30},
        {200, 0.0, -1, 0},
        {-1, 0.0, -1, 0},
        {250, 1.0, -1, 0},
        {10, 0.0, -1, 0},
        {-1, 0.0, -1, 0},
    }};
    struct Layout {
        std::size_t mainInputs;
        std::size_t mainOutputs;
    };
    // Main buses of equal width, a wider input, and a narrower input.
    constexpr std::array<Layout, 3> layouts = {{{2, 2}, {6, 4}, {3, 4}}};
    constexpr std::int64_t kLatency = testing::kVst3TestLatency;
    // Channel c's ramp is frame + 1, scaled by c / 2 + 1 and negated on odd channels, so channel 3
    // at frame 9 is -20; frames before 0 give 0, the silence a delay starts with.
    const auto ramp = [](std::size_t channel, std::int64_t frame) {
        const float scale = static_cast<float>(channel / 2 + 1) * (channel % 2 == 0 ? 1.0f : -1.0f);
        return frame < 0 ? 0.0f : scale * static_cast<float>(frame + 1);
    };
    const auto arrangement = [](std::size_t channels) {
        // A mask of the lowest n bits for n speakers: 4 channels give 0b1111.
        return (vst3::SpeakerArrangement{1} << channels) - 1;
    };
    for (const Layout& layout : layouts) {
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(::testing::Message() << layout.mainInputs << " in, " << layout.mainOutputs
                                              << " out, wide " << wide);
            testing::HeldVstPlugin plugin;
            // The plug-in reports kVst3TestLatency, which the rack must report too.
            plugin.probe().latencyOverride = testing::kVst3TestLatency;
            RackInstance rack(*rackPluginModule()->factory);
            json blob = json::parse(testing::textOf(rack.state()));
            blob["project"] =
                testing::projectThrough(blob["project"], testing::Vst3TestClass::EventEcho);
            json& graph = blob["project"]["graph"];
            // Node 2, the output fed by the plug-in, is given an offset equal to the main output's
            // width, and a second output node, dry, is cabled straight from the input.
            graph["nodes"][2]["configuration"]["offset"] = layout.mainOutputs;
            graph["nodes"].push_back({{"id", "dry"}, {"type", "output"}});
            graph["cables"].push_back(
                {{"from", "input"}, {"output", "out"}, {"to", "dry"}, {"input", "in"}});
            ASSERT_EQ(rack.restore(testing::blobOf(blob.dump())), vst3::kResultOk);
            std::array<vst3::SpeakerArrangement, 2> inputs = {arrangement(layout.mainInputs),
                                                              vst3::SpeakerArr::kStereo};
            std::array<vst3::SpeakerArrangement, 2> outputs = {arrangement(layout.mainOutputs),
                                                               vst3::SpeakerArr::kStereo};
            ASSERT_EQ(rack.processor->setBusArrangements(inputs.data(), 2, outputs.data(), 2),
                      vst3::kResultOk);
            // Aux output 1 is activated so its rows are handed over; they must be silent while
            // bypassed.
            ASSERT_EQ(rack.component->activateBus(vst3::kAudio, vst3::kOutput, 1, 1),
                      vst3::kResultOk);
            rack.start(wide ? vst3::kSample64 : vst3::kSample32, kFrames);
            ASSERT_EQ(rack.processor->getLatencySamples(), testing::kVst3TestLatency);
            // Bypassed, the rack passes min(inputs, outputs) main channels late; with 3 in and 4
            // out, channel 3 is silent.
            const std::size_t passed = std::min(layout.mainInputs, layout.mainOutputs);

            bool bypassed = false;
            // Frames played so far, so the ramp carries on from block to block.
            std::int64_t start = 0;
            Changes changes;
            VstEvents notes;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(i);
                const Row& row = rows[i];
                changes.queues[0].set(kBypassParameter, row.pointValue, row.pointOffset);
                changes.count = row.pointOffset >= 0 ? 1 : 0;
                notes.count = row.noteType >= 0 ? 1 : 0;
                // Cleared every row, so fields of the previous note do not carry over.
                notes.events[0] = {};
                notes.events[0].type = static_cast<std::uint16_t>(row.noteType);
                notes.events[0].sampleOffset = row.noteOffset;
                if (row.noteType == vst3::Event::kNoteOnEvent) {
                    notes.events[0].noteOn.pitch = 60;
                    notes.events[0].noteOn.velocity = 0.8f;
                } else {
                    notes.events[0].noteOff.pitch = 60;
                }
                const std::int32_t callsBefore = plugin.probe().processCalls;
                // In place for 64-bit hosts, out of place for 32-bit ones.
                const auto play = [&]<class Sample>(HostBlock<Sample>& block) {
                    for (std::size_t c = 0; c < layout.mainInputs; ++c) {
                        for (std::int32_t frame = 0; frame < kFrames; ++frame) {
                            block.input[c][frame] = ramp(c, start + frame);
                        }
                    }
                    block.data.inputParameterChanges = &changes;
                    block.data.inputEvents = &notes;
                    ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
                    for (std::int32_t frame = 0; frame < kFrames; ++frame) {
                        // The same rule as runHostCalls: the state changes at the point's frame.
                        bypassed = frame == row.pointOffset ? row.pointValue >= 0.5 : bypassed;
                        for (std::size_t c = 0; c < block.outputRows.size(); ++c) {
                            const Sample heard = block.outputRows[c][frame];
                            // Rows past the main output are checked only while bypassed, when they
                            // must be silent.
                            if (c >= layout.mainOutputs) {
                                if (bypassed) {
                                    ASSERT_EQ(heard, Sample(0)) << c << " " << frame;
                                }
                                continue;
                            }
                            // Not bypassed, only channels 0 and 1 carry the ramp; bypassed, every
                            // channel both main buses have does; either way each sample is the
                            // ramp at start + frame - kLatency, so it is 0 until the delay has
                            // filled.
                            const bool late = bypassed ? c < passed : c < 2;
                            ASSERT_EQ(heard, late ? ramp(c, start + frame - kLatency) : Sample(0))
                                << c << " " << frame;
                        }
                    }
                };
                // Wide blocks are processed in place and narrow ones out of place.
                if (wide) {
                    HostBlock<double> block(kFrames, true, 2, layout.mainInputs,
                                            layout.mainOutputs);
                    play(block);
                } else {
                    HostBlock<float> block(kFrames, false, 2, layout.mainInputs,
                                           layout.mainOutputs);
                    play(block);
                }
                start += kFrames;

                // A point strictly inside the block splits it into two plug-in calls, while a
                // point at 0 or none gives one call; row 0 splits at 100, so its note at 40 falls
                // in the first slice and the last call holds no event.
                const bool split = row.pointOffset > 0 && row.pointOffset < kFrames;
                EXPECT_EQ(plugin.probe().processCalls - callsBefore, split ? 2 : 1);
                const std::int32_t lastSlice = split ? row.pointOffset : 0;
                const bool noteInLastSlice = row.noteType >= 0 && row.noteOffset >= lastSlice;
                const testing::Vst3TestBlock& heard = plugin.probe().lastBlock;
                ASSERT_EQ(heard.eventCount, noteInLastSlice ? 1 : 0);
                if (noteInLastSlice) {
                    EXPECT_EQ(heard.events[0].type, row.noteType);
                    // Offsets are rebased to the start of the last slice: row 1 has no split, so
                    // its note off at 30 arrives at 30.
                    EXPECT_EQ(heard.events[0].sampleOffset, row.noteOffset - lastSlice);
                    EXPECT_EQ(heard.events[0].noteOff.pitch, 60);
                }
            }
            rack.finish();
        }
    }
}

// As hosts load presets during playback: each blob goes to the component, then to the
// controller, between two blocks, and the next block plays it.
TEST(RackProcessor, StateGivenWhileProcessingPlaysFromTheNextBlock) {
    // The log counts plug-in creations, which shows which restores made a new plug-in.
    testing::Vst3CallLog log;
    RackInstance rack(*rackPluginModule()->factory);
    const json quiet = json::parse(testing::textOf(withFaderGain(rack, -20.0)));
    json latent = quiet;
    latent["project"] = testing::projectThrough(quiet["project"], testing::Vst3TestClass::Latency);
    json bypassed = quiet;
    bypassed["bypass"] = true;
    struct Row {
        json blob;
        float gain;
        int pluginsMade;
        std::size_t latencyReports;
    };
    // latent replaces the whole graph, faders included, so its gain is 1.0; bypassed returns to
    // the quiet graph with Bypass on, taking the latency back to 0 and so bringing a second
    // report; the last quiet row changes no latency.
    const std::array<Row, 4> rows = {{
        {quiet, 0.1f, 0, 0},
        {latent, 1.0f, 1, 1},
        {bypassed, 1.0f, 1, 2},
        {quiet, 0.1f, 1, 2},
    }};
    rack.start(vst3::kSample32, kLargestHostBlock);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::uint8_t> blob = testing::blobOf(rows[i].blob.dump());
        ASSERT_EQ(rack.restore(blob), vst3::kResultOk);
        MemoryStream stream(blob);
        // Each blob also goes to the controller: Bypass follows it, and the creation count below
        // shows the patch is not restored a second time.
        ASSERT_EQ(rack.controller->setComponentState(&stream), vst3::kResultOk);
        EXPECT_EQ(rack.controller->getParamNormalized(kBypassParameter),
                  rows[i].blob["bypass"].get<bool>() ? 1.0 : 0.0);
        // The controller's copy of the blob is not restored a second time.
        EXPECT_EQ(log.count("create Test Latency"), rows[i].pluginsMade);
        EXPECT_EQ(rack.handler.restarts.size(), rows[i].latencyReports);
        HostBlock<float> block(kLargestHostBlock);
        ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
        for (std::size_t frame = 0; frame < block.input[0].size(); ++frame) {
            ASSERT_NEAR(block.output[0][frame], block.input[0][frame] * rows[i].gain, 1e-6f)
                << frame;
        }
    }

    // The host's own bypass is in the state another instance takes.
    HostBlock<float> bypassing;
    Changes changes;
    // A host Bypass point at frame 0 sets the processor's state, which the next getState saves.
    changes.queues[0].set(kBypassParameter, 1.0, 0);
    changes.count = 1;
    bypassing.data.inputParameterChanges = &changes;
    ASSERT_EQ(rack.processor->process(bypassing.data), vst3::kResultOk);
    const std::vector<std::uint8_t> saved = rack.state();
    RackInstance other(*rackPluginModule()->factory);
    // The other instance runs 64-bit and bypassed, so channel 1 at frame 7 is the input rounded
    // through float.
    other.start(vst3::kSample64, kFrames);
    ASSERT_EQ(other.restore(saved), vst3::kResultOk);
    MemoryStream stream(saved);
    ASSERT_EQ(other.controller->setComponentState(&stream), vst3::kResultOk);
    EXPECT_EQ(other.controller->getParamNormalized(kBypassParameter), 1.0);
    HostBlock<double> block;
    ASSERT_EQ(other.processor->process(block.data), vst3::kResultOk);
    EXPECT_EQ(block.output[1][7], static_cast<double>(static_cast<float>(block.input[1][7])));
    other.finish();
    rack.finish();
}

// A host may hand the controller bytes of its own, such as a getState just after the page edited
// the patch: Bypass follows them, and the running patch goes on as it was, its hosted plug-in not
// made anew and the delay line that aligns the dry output to it keeping what it holds.
TEST(RackProcessor, ControllerStateNeverRebuildsThePatch) {
    constexpr std::int32_t kBlock = 1024;
    testing::Vst3CallLog log;
    RackInstance rack(*rackPluginModule()->factory);
    json blob = json::parse(testing::textOf(rack.state()));
    blob["project"] = testing::projectThrough(blob["project"], testing::Vst3TestClass::Latency);
    json& graph = blob["project"]["graph"];
    // A dry output at channel offset 2, the aux output, fed straight from the input; after the
    // first block its delay holds the last kVst3TestLatency input frames.
    graph["nodes"].push_back(
        {{"id", "dry"}, {"type", "output"}, {"configuration", {{"channels", 2}, {"offset", 2}}}});
    graph["cables"].push_back(
        {{"from", "input"}, {"output", "out"}, {"to", "dry"}, {"input", "in"}});
    ASSERT_EQ(rack.restore(testing::blobOf(blob.dump())), vst3::kResultOk);
    ASSERT_EQ(rack.component->activateBus(vst3::kAudio, vst3::kOutput, 1, 1), vst3::kResultOk);
    rack.start(vst3::kSample32, kBlock);
    HostBlock<float> first(kBlock);
    ASSERT_EQ(rack.processor->process(first.data), vst3::kResultOk);
    // Creations so far; the controller calls below must not add to this count.
    const int made = log.count("create Test Latency");

    // A layout edit from the page changes the saved project, so the bytes given to the controller
    // differ from the last restored ones.
    static_cast<RackProcessor*>(rack.component.get())
        ->application()
        .handleCommand({{"id", 1}, {"method", "layout"}, {"params", {{"zoom", 2}}}});
    json edited = json::parse(testing::textOf(rack.state()));
    // Bypass is set on and then off, so each value has to come from the bytes.
    for (const bool bypass : {true, false}) {
        edited["bypass"] = bypass;
        MemoryStream stream(testing::blobOf(edited.dump()));
        ASSERT_EQ(rack.controller->setComponentState(&stream), vst3::kResultOk);
        EXPECT_EQ(rack.controller->getParamNormalized(kBypassParameter), bypass ? 1.0 : 0.0);
    }
    EXPECT_EQ(log.count("create Test Latency"), made);

    HostBlock<float> next(kBlock);
    ASSERT_EQ(rack.processor->process(next.data), vst3::kResultOk);
    // The dry output's first kVst3TestLatency frames of the next block are the last as many input
    // frames of the first block, so the delay kept its contents: frame 0 is first's frame 1024 - L
    // for a latency L.
    for (std::size_t frame = 0; frame < testing::kVst3TestLatency; ++frame) {
        ASSERT_EQ(next.output[2][frame], first.input[0][kBlock - testing::kVst3TestLatency + frame])
            << frame;
    }
    rack.finish();
}

// A rack the host cannot restore, one whose plug-in file was moved, is given back as the host
// gave it, so that the host's next save does not write the running patch over it, until the user
// changes the patch; the page says why it was not restored.
TEST(RackProcessor, AStateThatCannotBeRestoredIsGivenBackUntilTheUserChangesThePatch) {
    // Points the Gain plug-in's path at a name beside the test plug-in where no file exists, so
    // the restore fails with the error checked below.
    const auto moved = [](const std::string& name) {
        RackInstance rack(*rackPluginModule()->factory);
        json blob = json::parse(testing::textOf(rack.state()));
        blob["project"] = testing::projectThrough(blob["project"], testing::Vst3TestClass::Gain);
        blob["project"]["graph"]["nodes"][1]["configuration"]["path"] =
            (std::filesystem::path(VELKAPHON_TEST_VST3).parent_path() / name).string();
        // Spaced, so that only the very bytes compare equal.
        return testing::blobOf(blob.dump(1));
    };
    const std::vector<std::uint8_t> kept = moved("Moved.vst3");
    const std::vector<std::uint8_t> later = moved("Uninstalled.vst3");
    // The current project with the plug-in node's gain at -6, as a page edit would send it.
    const auto quieter = [](RackApplication& app) {
        json project = app.handleCommand({{"method", "state"}})["project"];
        project["graph"]["nodes"][1]["configuration"]["gainsDb"] = json::array({-6});
        return project;
    };
    // JSON pointer to that gain in a written state.
    const std::string gain = "/project/graph/nodes/1/configuration/gainsDb/0";
    struct Row {
        const char* name;
        std::function<void(RackInstance&, RackApplication&)> act;
        // The bytes given back, or none when the running patch is written, with the value at a
        // place of it.
        std::vector<std::uint8_t> givenBack;
        std::string place = "";
        json value = nullptr;
    };
    // Rows that only read, set up or are refused keep the kept bytes; a second refused host state
    // replaces them with its own; every accepted edit or state writes the running patch instead.
    const std::vector<Row> rows = {
        {"host set-up",
         [](RackInstance& rack, RackApplication&) {
             // A narrower main input recompiles the patch too.
             vst3::SpeakerArrangement mono = vst3::SpeakerArr::kMono;
             vst3::SpeakerArrangement stereo = vst3::SpeakerArr::kStereo;
             ASSERT_EQ(rack.processor->setBusArrangements(&mono, 1, &stereo, 1), vst3::kResultOk);
             vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 512, 44100.0};
             ASSERT_EQ(rack.processor->setupProcessing(setup), vst3::kResultOk);
         },
         kept},
        {"control tick", [](RackInstance&, RackApplication& app) { app.runControlTimer(); }, kept},
        {"page reads",
         [](RackInstance&, RackApplication& app) {
             app.handleCommand({{"method", "state"}});
             app.handleCommand({{"method", "status"}});
         },
         kept},
        {"refused edit",
         [](RackInstance&, RackApplication& app) {
             json graph = app.handleCommand({{"method", "state"}})["project"]["graph"];
             graph["nodes"][1]["type"] = "teleporter";
             EXPECT_THROW(app.handleCommand({{"method", "graph"}, {"params", graph}}),
                          std::runtime_error);
         },
         kept},
        {"host's next refused state",
         [&](RackInstance& rack, RackApplication&) {
             EXPECT_EQ(rack.restore(later), vst3::kResultFalse);
         },
         later},
        {"graph",
         [&](RackInstance&, RackApplication& app) {
             app.handleCommand({{"method", "graph"}, {"params", quieter(app)["graph"]}});
         },
         {},
         gain,
         -6},
        {"parameter",
         [](RackInstance&, RackApplication& app) {
             app.handleCommand({{"method", "parameter"},
                                {"params", {{"node", "faders"}, {"parameter", 0}, {"value", -6}}}});
         },
         {},
         gain,
         -6},
        {"layout",
         [](RackInstance&, RackApplication& app) {
             app.handleCommand({{"method", "layout"}, {"params", {{"faders", {{"x", 1}}}}}});
         },
         {},
         "/project/layout/faders/x",
         1},
        {"restore",
         [&](RackInstance&, RackApplication& app) {
             app.handleCommand({{"method", "restore"}, {"params", quieter(app)}});
         },
         {},
         gain,
         -6},
        {"host's next state",
         [&](RackInstance& rack, RackApplication& app) {
             EXPECT_EQ(
                 rack.restore(testing::blobOf(
                     json{{"schema", 1}, {"bypass", false}, {"project", quieter(app)}}.dump())),
                 vst3::kResultOk);
         },
         {},
         gain,
         -6},
    };
    // Each row starts from a new rack whose restore of kept was refused, so state() returns kept.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RackInstance rack(*rackPluginModule()->factory);
        RackApplication& app = static_cast<RackProcessor*>(rack.component.get())->application();
        ASSERT_EQ(rack.restore(kept), vst3::kResultFalse);
        EXPECT_EQ(app.status()["error"], "VST3 module file does not exist.");
        EXPECT_EQ(rack.state(), kept);
        row.act(rack, app);
        if (!row.givenBack.empty()) {
            EXPECT_EQ(rack.state(), row.givenBack);
            continue;
        }
        const json written = json::parse(testing::textOf(rack.state()));
        // value falls back to null, so a missing place fails as a mismatch instead of throwing.
        EXPECT_EQ(written.value(json::json_pointer(row.place), json()), row.value);
        EXPECT_EQ(written["project"], app.projectDocument());
    }
}

// The page's restore is refused while a take is recorded, and so is the host's state.
TEST(RackProcessor, ATakeInProgressRefusesTheState) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "velkaphon-plugin-take";
    // Cleared first so a take left in the folder cannot affect this one.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        // The factory comes straight from rackPluginFactory, and it is adopted, so it is released
        // when this scope ends.
        auto factory = vst3::InterfacePtr<vst3::IPluginFactory>::adopt(rackPluginFactory());
        RackInstance rack(*factory.get());
        const std::vector<std::uint8_t> quiet = withFaderGain(rack, -20.0);
        json recorded = json::parse(testing::textOf(quiet));
        // Input feeds a two-channel recorder writing into the folder, and the recorder feeds the
        // output.
        recorded["project"]["graph"] = {
            {"schema", 1},
            {"nodes",
             {{{"id", "input"}, {"type", "input"}, {"configuration", {{"channels", 2}}}},
              {{"id", "rec"},
               {"type", "recorder"},
               {"configuration", {{"channels", 2}, {"path", (folder / "take.wav").string()}}}},
              {{"id", "output"}, {"type", "output"}, {"configuration", {{"channels", 2}}}}}},
            {"cables",
             {{{"from", "input"}, {"output", "out"}, {"to", "rec"}, {"input", "in"}},
              {{"from", "rec"}, {"output", "out"}, {"to", "output"}, {"input", "in"}}}}};
        ASSERT_EQ(rack.restore(testing::blobOf(recorded.dump())), vst3::kResultOk);
        rack.start(vst3::kSample32, kFrames);
        HostBlock<float> first;
        ASSERT_EQ(rack.processor->process(first.data), vst3::kResultOk);
        // Recording is started from the page between blocks, and one block is then recorded.
        static_cast<RackProcessor*>(rack.component.get())
            ->application()
            .handleCommand({{"id", 1}, {"method", "record"}});
        HostBlock<float> recording;
        ASSERT_EQ(rack.processor->process(recording.data), vst3::kResultOk);

        // While the take runs the component refuses the state, the controller still accepts it,
        // and the recorder patch keeps passing input to output unchanged.
        EXPECT_EQ(rack.restore(quiet), vst3::kResultFalse);
        // The controller's side restores no patch, so the take has nothing to refuse there.
        MemoryStream stream(quiet);
        EXPECT_EQ(rack.controller->setComponentState(&stream), vst3::kResultOk);
        HostBlock<float> after;
        ASSERT_EQ(rack.processor->process(after.data), vst3::kResultOk);
        EXPECT_EQ(after.output[0], after.input[0]);
        rack.finish();
    }
    std::filesystem::remove_all(folder);
}

TEST(RackProcessor, BypassParameterIsCheckedAndClamped) {
    RackInstance rack(*rackPluginModule()->factory);
    // Id 1 does not exist and infinity is not a value: both are refused and Bypass stays 0; 1.5 is
    // then clamped to 1.0.
    EXPECT_EQ(rack.controller->setParamNormalized(1, 1.0), vst3::kInvalidArgument);
    EXPECT_EQ(rack.controller->setParamNormalized(0, std::numeric_limits<double>::infinity()),
              vst3::kInvalidArgument);
    EXPECT_EQ(rack.controller->getParamNormalized(0), 0.0);
    EXPECT_EQ(rack.controller->setParamNormalized(0, 1.5), vst3::kResultOk);
    EXPECT_EQ(rack.controller->getParamNormalized(0), 1.0);
    ASSERT_EQ(rack.restore(withFaderGain(rack, -20.0)), vst3::kResultOk);
    rack.start(vst3::kSample32, kFrames);
    HostBlock<float> block;
    ASSERT_EQ(rack.processor->process(block.data), vst3::kResultOk);
    EXPECT_EQ(block.output[0], block.input[0]);
    rack.finish();
}

// Only what cannot be processed is refused, before anything is rendered.
TEST(RackProcessor, BadBlockLeavesTheHostOutputAsItWas) {
    RackInstance rack(*rackPluginModule()->factory);
    rack.start(vst3::kSample32, kFrames);
    // Frames, sample size, and whether the input or the output bus array is missing.
    struct Refusal {
        std::int32_t frames;
        std::int32_t sampleSize;
        bool noInputs;
        bool noOutputs;
    };
    // In turn: missing input or output arrays, negative frames, one frame more than the maximum
    // given to start, and sample size 2.
    constexpr std::array<Refusal, 5> refusals = {{
        {kFrames, vst3::kSample32, true, false},
        {kFrames, vst3::kSample32, false, true},
        {-1, vst3::kSample32, false, false},
        {kFrames + 1, vst3::kSample32, false, false},
        {kFrames, 2, false, false},
    }};
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        SCOPED_TRACE(i);
        const Refusal& refusal = refusals[i];
        HostBlock<float> block;
        // Prefilled with 0.25, so any rendering before the refusal would show.
        std::fill(block.output[0].begin(), block.output[0].end(), 0.25f);
        block.data.numSamples = refusal.frames;
        block.data.symbolicSampleSize = refusal.sampleSize;
        block.data.inputs = refusal.noInputs ? nullptr : block.data.inputs;
        block.data.outputs = refusal.noOutputs ? nullptr : block.data.outputs;
        EXPECT_EQ(rack.processor->process(block.data), vst3::kInvalidArgument);
        EXPECT_THAT(block.output[0], ::testing::Each(0.25f));
    }
    rack.finish();
}

// The library linked in, so that the counter sees the rack's own allocations on every platform.
// The patch has latency, and the blocks switch the bypass on and off, so that the bypass's
// delay runs too.
TEST(RackProcessor, ProcessAllocatesNothing) {
    // The component is created without a factory and adopted, then initialized without a host
    // context.
    auto component = vst3::InterfacePtr<vst3::FUnknown>::adopt(createRackProcessor(nullptr));
    auto base = vst3::queryInterfacePtr<vst3::IComponent>(component.get());
    auto processor = vst3::queryInterfacePtr<vst3::IAudioProcessor>(component.get());
    ASSERT_EQ(base->initialize(nullptr), vst3::kResultOk);
    MemoryStream saved;
    // The default state is read, its graph swapped for the latency plug-in, and restored, so the
    // bypass has a delay to keep.
    ASSERT_EQ(base->getState(&saved), vst3::kResultOk);
    json blob = json::parse(testing::textOf(saved.bytes()));
    blob["project"] = testing::projectThrough(blob["project"], testing::Vst3TestClass::Latency);
    MemoryStream latent(testing::blobOf(blob.dump()));
    ASSERT_EQ(base->setState(&latent), vst3::kResultOk);
    ASSERT_EQ(processor->getLatencySamples(), testing::kVst3TestLatency);
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample64, kFrames, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), vst3::kResultOk);
    ASSERT_EQ(processor->setProcessing(true), vst3::kResultOk);
    HostBlock<double> block;
    Changes changes;
    // One queue, whose point is set on each loop.
    changes.count = 1;
    VstEvents events;
    events.count = 1;
    events.events[0].type = vst3::Event::kNoteOnEvent;
    events.events[0].sampleOffset = 3;
    // A note on with NaN velocity at frame 3, repeated in every block, so event handling runs
    // inside the counted calls.
    events.events[0].noteOn.velocity = std::numeric_limits<float>::quiet_NaN();
    block.data.inputParameterChanges = &changes;
    block.data.inputEvents = &events;
    vst3::ProcessContext context{};
    context.state = vst3::ProcessContext::kPlaying | vst3::ProcessContext::kTempoValid;
    context.tempo = 90.0;
    block.data.processContext = &context;
    // Only the four process calls are counted; the set-up, the state calls and the counter's
    // destruction fall outside.
    std::size_t allocations = 0;
    {
        testing::AllocationCounter counter;
        for (int i = 0; i < 4; ++i) {
            // Bypass goes on at frame 64 in even blocks and off in odd ones, so it switches both
            // ways inside blocks.
            changes.queues[0].set(0, i % 2 == 0 ? 1.0 : 0.0, 64);
            ASSERT_EQ(processor->process(block.data), vst3::kResultOk);
        }
        allocations = counter.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(processor->setProcessing(false), vst3::kResultOk);
    EXPECT_EQ(base->terminate(), vst3::kResultOk);
}

} // namespace
} // namespace velkaphon::rack
