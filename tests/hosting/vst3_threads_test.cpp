/*
 * Checks VST3 hosting across threads. One test has a plug-in thread publish edits and restart
 * flags while an audio thread takes the edits. The other tests cover the library loader:
 * concurrent acquirers must share one load, and an acquire that races the last release must wait
 * for the exit and the unload. libraryUnloadAwaited, called by the loader, and the probe's
 * duringExit hook let a test step into the middle of an unload.
 */
#include "hosting/library_unloads.hpp"
#include "hosting/vst3_host.hpp"
#include "hosting/vst3_library.hpp"
#include "tests/hosting/vst3_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace velkaphon::rack {
namespace {

// Set when an acquire waits for an unload under way.
std::atomic<bool> unloadAwaited{false};
// Run once by the test plug-in's next exit.
std::function<void()> duringNextExit;

// The hook is cleared before it is called, so it runs on only one exit.
void runDuringNextExit() {
    std::exchange(duringNextExit, nullptr)();
}

} // namespace

// The loader calls this when an acquire waits for an unload in progress; the flag is read by the
// spin loop and the final check.
void libraryUnloadAwaited() noexcept {
    unloadAwaited.store(true);
}

namespace {

using namespace vst3;

TEST(Vst3HostThreads, PluginEditsReachTheAudioThreadInOrderAndTheLastOneLands) {
    // A bare Host with one automatable parameter, id 7, at slot 0; indexing lets performEdit(7, …)
    // find that slot.
    auto host = std::make_unique<VstHostImpl::Host>();
    HostedParameter parameter;
    parameter.id = 7;
    host->parameters.push_back(parameter);
    host->parameterFlags.push_back(ParameterInfo::kCanAutomate);
    host->parameterSlots = std::vector<ParameterSlot>(1);
    host->parameterValues.reset(1);
    indexVstParameters(*host);

    // The edits rise from 1/20000 to 20000/20000 = 1.0, so any reordering shows up as a decrease
    // in the values seen.
    constexpr int kEdits = 20000;
    std::atomic<bool> done{false};
    std::vector<double> seen;
    seen.reserve(kEdits);
    std::thread audio([&] {
        const auto take = [&] {
            host->parameterValues.takeEdits([&](std::size_t, double value) {
                seen.push_back(value);
                return true;
            });
        };
        while (!done.load(std::memory_order_acquire)) {
            take();
        }
        // One last take after done is set drains whatever the plug-in thread published before it
        // was joined, so the final edit of 1.0 must land.
        take();
    });
    std::thread plugin([&] {
        for (int i = 1; i <= kEdits; ++i) {
            host->performEdit(7, static_cast<double>(i) / kEdits);
            // Alternating the two flags checks that restartFlags combines them rather than keeping
            // only the latest.
            host->restartComponent(i % 2 == 0 ? kLatencyChanged : kIoChanged);
        }
    });
    plugin.join();
    done.store(true, std::memory_order_release);
    audio.join();

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1.0);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        ASSERT_LE(seen[i - 1], seen[i]) << i;
    }
    EXPECT_EQ(host->restartFlags.load(), std::uint32_t(kLatencyChanged | kIoChanged));
    EXPECT_EQ(takeControllerValue(*host, 0), std::nullopt);
}

// Six threads acquire the library at once; every one must get the same LoadedModule, and once all
// are released the log shows exactly one init, exit and unload.
TEST(Vst3LibraryThreads, UsersOnManyThreadsShareOneLoad) {
    const testing::Vst3CallLog log;
    constexpr int kUsers = 6;
    std::vector<std::shared_ptr<LoadedModule>> modules(kUsers);
    std::vector<std::thread> users;
    for (int i = 0; i < kUsers; ++i) {
        users.emplace_back(
            [&modules, i] { modules[i] = acquireVstLibrary(testing::u16(VELKAPHON_TEST_VST3)); });
    }
    for (std::thread& user : users) {
        user.join();
    }
    for (const auto& module : modules) {
        EXPECT_EQ(module, modules[0]);
    }
    modules.clear();
    EXPECT_EQ(log.count("InitDll"), 1);
    EXPECT_EQ(log.count("ExitDll"), 1);
    EXPECT_EQ(log.count("unloaded"), 1);
}

// The last user lets go of the module on one thread while another acquires it: the new load
// waits until the module's exit has run and its library is freed, and never enters it during
// its exit.
TEST(Vst3LibraryThreads, AModuleIsNeverLoadedWhileItsLastUserUnloadsIt) {
    const testing::Vst3CallLog log;
    const std::u16string path = testing::u16(VELKAPHON_TEST_VST3);
    auto module = acquireVstLibrary(path);
    // The probe is reached through the library's own export, so the hooks it holds act inside the
    // loaded plug-in.
    testing::Vst3TestProbe& probe = *reinterpret_cast<testing::Vst3TestProbeFunction>(
        findLibraryExport(module->library, testing::kVst3TestProbeExport))();

    std::thread acquiring;
    std::shared_ptr<LoadedModule> again;
    unloadAwaited = false;
    duringNextExit = [&] {
        acquiring = std::thread([&] { again = acquireVstLibrary(path); });
        // Until the other thread waits for this unload, or has entered the module during it.
        while (!unloadAwaited.load() && probe.initDllCalls.load() == 1) {
            std::this_thread::yield();
        }
    };
    probe.duringExit = &runDuringNextExit;
    module.reset();
    // A joinable thread shows the exit hook actually ran.
    ASSERT_TRUE(acquiring.joinable());
    acquiring.join();
    EXPECT_TRUE(unloadAwaited.load());
    // The second InitDll must come only after "unloaded".
    EXPECT_THAT(log.lines(),
                ::testing::ElementsAre("InitDll", "GetPluginFactory", "factory released", "ExitDll",
                                       "unloaded", "InitDll", "GetPluginFactory"));
    again.reset();
    EXPECT_EQ(log.count("entered during exit"), 0);
}

} // namespace
} // namespace velkaphon::rack
