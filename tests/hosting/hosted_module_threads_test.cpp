#include "tests/hosting/clap_module_test_support.hpp"
#include "tests/hosting/hosted_block.hpp"
#include "tests/hosting/vst_module_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace velkaphon::rack {
namespace {

// Run once by the next edit, where it has stored its value and not yet published it, and where
// it has published it.
std::function<void()> beforeNextPublication;
std::function<void()> afterNextPublication;
// Run once by the test plug-ins' next process call, after it took the block's values.
std::function<void()> duringNextProcess;

void runOnce(std::function<void()>& hook) {
    if (hook) {
        std::exchange(hook, nullptr)();
    }
}

void runDuringNextProcess() {
    runOnce(duringNextProcess);
}

} // namespace

void parameterEditStored() noexcept {
    runOnce(beforeNextPublication);
}

void parameterEditPublished() noexcept {
    runOnce(afterNextPublication);
}

namespace {

using namespace testing;

// The audio thread runs blocks while the UI thread edits, reads and idles; the last edit made
// before the audio thread stops is the one the plug-in ends with.
void editWhileRunning(HostedModule& module, std::uint32_t parameterId, double last) {
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        HostedBlock block({2}, {2}, 64);
        while (!stop.load()) {
            module.process(block.context);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 500; ++i) {
        module.setControl(parameterId, (i % 10) / 10.0);
        module.idle();
        module.parameters();
    }
    module.setControl(parameterId, last);
    while (blocks.load() < 20) {
        std::this_thread::yield();
    }
    const int seen = blocks.load();
    while (blocks.load() < seen + 2) {
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_FALSE(module.restartRequested());
}

// Programs also sends its meter back from every block.
TEST(HostedModuleThreads, VstEditsCrossToTheAudioThread) {
    HeldVstPlugin plugin;
    for (auto audioClass : {Vst3TestClass::SeparateController, Vst3TestClass::Programs}) {
        auto module = preparedVstModule(vstConfiguration(audioClass));
        editWhileRunning(*module, 1000, 0.75);
        // The plug-in's own value, as its state reports it, is the last edit.
        auto restored = preparedVstModule(module->status());
        EXPECT_DOUBLE_EQ(restored->parameters()[0].value, 0.75);
    }
}

// Before a capture the control thread hands a plug-in its waiting edits only while no run of
// audio goes on. A capture while a block runs leaves them to the blocks and saves them as values;
// once the run has ended, the next capture hands them over. A block that comes during the
// hand-over is silent and leaves the plug-in alone.
TEST(HostedModuleThreads, AFlushBeforeACaptureNeverMeetsABlock) {
    HeldVstPlugin vst;
    HeldClapPlugin clap;
    clap.probe() = ClapTestProbe{};
    for (const bool isVst : {true, false}) {
        for (const bool blockInsideFlush : {false, true}) {
            SCOPED_TRACE(
                std::string(isVst ? "VST3" : "CLAP") +
                (blockInsideFlush ? ", block inside the flush" : ", capture inside the block"));
            // VST3 Gain scales by twice its normalised value (0.5 at first), CLAP gain by its
            // value (1.0 at first); each state starts with the gain, VST3's after 8 bytes.
            const std::uint32_t id = isVst ? vst3TestParameterId(0) : 100;
            const double edit = isVst ? 0.9 : 1.5;
            const auto gainIn = [isVst](const nlohmann::json& status) {
                const std::vector<std::uint8_t> bytes =
                    status.at(isVst ? "componentState" : "state");
                double value = 0.0;
                std::memcpy(&value, bytes.data() + (isVst ? 8 : 0), sizeof value);
                return value;
            };
            const auto pluginBlocks = [&]() -> std::uint32_t {
                return isVst ? static_cast<std::uint32_t>(vst.probe().processCalls.load())
                             : clap.probe().processCalls;
            };
            (isVst ? vst.probe().duringProcess : clap.probe().duringProcess) =
                &runDuringNextProcess;
            auto module = isVst ? preparedVstModule(vstConfiguration(Vst3TestClass::Gain))
                                : makeClapModule(clapConfiguration("velkaphon.test.gain"));

            if (blockInsideFlush) {
                module->setControl(id, edit);
                bool blockLeftThePluginAlone = false;
                duringNextProcess = [&] {
                    const std::uint32_t before = pluginBlocks();
                    std::thread audio([&] {
                        HostedBlock block({2}, {2}, 64);
                        block.input(0, 0).assign(64, 0.5f);
                        module->process(block.context);
                        blockLeftThePluginAlone =
                            block.output(0, 0)[0] == 0.0f && pluginBlocks() == before;
                    });
                    audio.join();
                };
                EXPECT_DOUBLE_EQ(gainIn(module->status()), edit);
                EXPECT_FALSE(std::exchange(duringNextProcess, nullptr));
                EXPECT_TRUE(blockLeftThePluginAlone);
            } else {
                std::promise<void> inside;
                std::promise<void> captured;
                std::future<void> capture = captured.get_future();
                duringNextProcess = [&] {
                    module->setControl(id, edit);
                    inside.set_value();
                    capture.wait();
                };
                std::thread audio([&] {
                    HostedBlock block({2}, {2}, 64);
                    module->process(block.context);
                });
                inside.get_future().wait();
                const nlohmann::json saved = module->status();
                captured.set_value();
                audio.join();
                EXPECT_DOUBLE_EQ(gainIn(saved), isVst ? 0.5 : 1.0);
                EXPECT_DOUBLE_EQ(saved.at("parameters")[0].at("value").get<double>(), edit);
                std::thread([&] { module->finishProcessing(); }).join();
                EXPECT_DOUBLE_EQ(gainIn(module->status()), edit);
            }
            HostedBlock block({2}, {2}, 64);
            block.input(0, 0).assign(64, 0.5f);
            module->process(block.context);
            EXPECT_FLOAT_EQ(block.output(0, 0)[0],
                            static_cast<float>(0.5 * edit * (isVst ? 2 : 1)));
            (isVst ? vst.probe().duringProcess : clap.probe().duringProcess) = nullptr;
        }
    }
    EXPECT_FALSE(clap.probe().flushWhileProcessing);
    EXPECT_FALSE(clap.probe().flushWhileActiveOffAudioThread);
}

TEST(HostedModuleThreads, ClapEditsCrossToTheAudioThread) {
    auto module = makeClapModule(clapConfiguration("velkaphon.test.gain"));
    editWhileRunning(*module, 100, 1.5);
    auto restored = makeClapModule(module->status());
    EXPECT_DOUBLE_EQ(restored->parameters()[0].value, 1.5);
}

// Where a rack edit meets a block in which the plug-in moves that very parameter itself.
enum class Meeting { EditInsideTheBlock, BlockBeforeThePublication, BlockAfterThePublication };

// The plug-in's own value stands over exactly the edits its block handed to it: an edit made
// inside the block, or whose block ran before the edit was published, is newer and the page
// shows it and the plug-in runs with it next; an edit published before the block took its
// values reached the plug-in first, so the plug-in's own value is the newer one.
TEST(HostedModuleThreads, APluginsOwnValueStandsOverExactlyTheEditsItsBlockTook) {
    HeldVstPlugin vst;
    HeldClapPlugin clap;
    const std::pair<Meeting, const char*> meetings[] = {
        {Meeting::EditInsideTheBlock, "edit inside the block"},
        {Meeting::BlockBeforeThePublication, "block inside the edit, before its publication"},
        {Meeting::BlockAfterThePublication, "block inside the edit, after its publication"}};
    for (const bool isVst : {true, false}) {
        for (const auto& [meeting, name] : meetings) {
            SCOPED_TRACE(std::string(isVst ? "VST3, " : "CLAP, ") + name);
            const auto setProbe = [&](double ownValue, void (*during)()) {
                (isVst ? vst.probe().ownValue : clap.probe().ownValue) = ownValue;
                (isVst ? vst.probe().duringProcess : clap.probe().duringProcess) = during;
            };
            // VST3 Gain scales by twice its normalised value, CLAP gain by its value.
            const std::uint32_t id = isVst ? vst3TestParameterId(0) : 100;
            const double own = isVst ? 0.2 : 0.4;
            const double edit = isVst ? 0.9 : 1.5;
            const double newest = meeting == Meeting::BlockAfterThePublication ? own : edit;
            auto module = isVst ? preparedVstModule(vstConfiguration(Vst3TestClass::Gain))
                                : makeClapModule(clapConfiguration("velkaphon.test.gain"));
            HostedBlock block({2}, {2}, 64);
            std::fill(block.input(0, 0).begin(), block.input(0, 0).end(), 0.5f);

            setProbe(own, &runDuringNextProcess);
            module->process(block.context);
            EXPECT_DOUBLE_EQ(module->parameters()[0].value, own);
            int metInside = 0;
            const auto edited = [&] {
                module->setControl(id, edit);
                ++metInside;
            };
            const auto blockRan = [&] {
                module->process(block.context);
                ++metInside;
            };
            switch (meeting) {
            case Meeting::EditInsideTheBlock:
                duringNextProcess = edited;
                module->process(block.context);
                break;
            case Meeting::BlockBeforeThePublication:
                beforeNextPublication = blockRan;
                module->setControl(id, edit);
                break;
            case Meeting::BlockAfterThePublication:
                afterNextPublication = blockRan;
                module->setControl(id, edit);
                break;
            }
            ASSERT_EQ(metInside, 1);
            EXPECT_DOUBLE_EQ(module->parameters()[0].value, newest);

            setProbe(-1.0, nullptr);
            module->process(block.context);
            EXPECT_DOUBLE_EQ(module->parameters()[0].value, newest);
            EXPECT_FLOAT_EQ(block.output(0, 0)[0],
                            static_cast<float>(0.5 * newest * (isVst ? 2 : 1)));
        }
    }
}

} // namespace
} // namespace velkaphon::rack
