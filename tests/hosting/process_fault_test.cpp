/*
 * Runs the same three process-fault checks against a VST3 and a CLAP test plug-in through a typed
 * suite. Each kind struct gives a module that throws inside process, a module that plays, a switch
 * that makes the plug-in return its own error result, and a count of the plug-in's process calls
 * read from its probe. The tests run HostedModule::process on a HostedBlock and then read
 * restartRequested and processFault, once from the control thread while the audio thread is still
 * running.
 */
#include "tests/hosting/clap_module_test_support.hpp"
#include "tests/hosting/hosted_block.hpp"
#include "tests/hosting/vst_module_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkaphon::rack {
namespace {

using namespace testing;

// How each kind of plug-in is made to fail in process, by a thrown exception or by its own
// error result, and the text the module keeps of an exception.
struct VstKind {
    // The exception text the test plug-in throws; processFault must later return exactly this
    // string.
    static constexpr const char* kThrownText = "The test plug-in failed on purpose";

    HeldVstPlugin plugin;

    std::unique_ptr<HostedModule> throwing() {
        // The probe is set before the module is made, so the very first process call fails, and
        // throwOnFailure makes it fail by throwing rather than by returning an error.
        plugin.probe().failAt = Vst3TestStep::Process;
        plugin.probe().throwOnFailure = true;
        return preparedVstModule(vstConfiguration(Vst3TestClass::Gain));
    }
    // At unity gain.
    std::unique_ptr<HostedModule> playing() {
        return preparedVstModule(vstConfiguration(Vst3TestClass::Gain));
    }
    void failProcess(bool fails) {
        plugin.probe().failAt = fails ? Vst3TestStep::Process : Vst3TestStep::None;
    }
    std::uint32_t processCalls() {
        return static_cast<std::uint32_t>(plugin.probe().processCalls.load());
    }
};

struct ClapKind {
    static constexpr const char* kThrownText = "The CLAP test plug-in failed on purpose";

    HeldClapPlugin plugin;

    // The probe outlives this struct, so a failing switch left on by one test is turned off here
    // and cannot reach the next test.
    ~ClapKind() { plugin.probe().processFails = false; }

    std::unique_ptr<HostedModule> throwing() {
        return makeClapModule(clapConfiguration("velkaphon.test.throws"));
    }
    // Passing its audio through.
    std::unique_ptr<HostedModule> playing() {
        return makeClapModule(clapConfiguration("velkaphon.test.process-error"));
    }
    void failProcess(bool fails) { plugin.probe().processFails = fails; }
    std::uint32_t processCalls() { return plugin.probe().processCalls; }
};

template <class Kind>
class ProcessFault : public ::testing::Test {
protected:
    Kind kind;
};

using PluginKinds = ::testing::Types<VstKind, ClapKind>;
TYPED_TEST_SUITE(ProcessFault, PluginKinds);

TYPED_TEST(ProcessFault, AnExceptionSilencesTheBlockStopsThePluginAndKeepsItsText) {
    auto module = this->kind.throwing();
    EXPECT_FALSE(module->restartRequested());
    EXPECT_EQ(module->processFault(), std::nullopt);
    HostedBlock block({2}, {2}, 16);
    block.input(0, 0).assign(16, 0.5f);
    // The outputs are filled with 7.0 first, so all-zero output proves the module wrote silence
    // rather than leaving the buffer alone.
    block.fillOutputs(7.0f);
    module->process(block.context);
    EXPECT_EQ(block.output(0, 0), std::vector<float>(16, 0.0f));
    EXPECT_EQ(block.output(0, 1), std::vector<float>(16, 0.0f));
    EXPECT_TRUE(module->restartRequested());
    EXPECT_EQ(module->processFault(), std::string(TypeParam::kThrownText));

    // Once the fault is recorded, the plug-in must not be called again: the call count stays the
    // same and the block stays silent.
    const std::uint32_t calls = this->kind.processCalls();
    block.fillOutputs(7.0f);
    module->process(block.context);
    EXPECT_EQ(this->kind.processCalls(), calls);
    EXPECT_EQ(block.output(0, 0), std::vector<float>(16, 0.0f));
}

// An error result discards that block's output only: the block is silent, nothing is recorded,
// and the plug-in plays the next block.
TYPED_TEST(ProcessFault, AnErrorResultSilencesThatBlockOnly) {
    auto module = this->kind.playing();
    HostedBlock block({2}, {2}, 16);
    block.input(0, 0).assign(16, 0.5f);
    block.fillOutputs(7.0f);
    this->kind.failProcess(true);
    module->process(block.context);
    EXPECT_EQ(block.output(0, 0), std::vector<float>(16, 0.0f));
    EXPECT_EQ(block.output(0, 1), std::vector<float>(16, 0.0f));
    EXPECT_FALSE(module->restartRequested());
    EXPECT_EQ(module->processFault(), std::nullopt);

    this->kind.failProcess(false);
    module->process(block.context);
    // At unity gain, channel 0 passes its 0.5 input straight through; channel 1's input was never
    // set, so its output is 0.0.
    EXPECT_EQ(block.output(0, 0), std::vector<float>(16, 0.5f));
    EXPECT_EQ(block.output(0, 1), std::vector<float>(16, 0.0f));
}

TYPED_TEST(ProcessFault, TheTextCrossesToTheControlSideWhileAudioRuns) {
    auto module = this->kind.throwing();
    std::thread audio([&] {
        HostedBlock block({2}, {2}, 16);
        module->process(block.context);
    });
    std::optional<std::string> text;
    // Polls from the control thread while the audio thread processes; assigning inside the
    // condition keeps the text that ended the loop.
    while (!(text = module->processFault())) {
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(*text, TypeParam::kThrownText);
}

} // namespace
} // namespace velkaphon::rack
