// The main window's procedure under Wine, reached through a message-only window of its class:
// Wine without a display makes no other kind.
#include "app/project_file.hpp"
#include "app/rack_application.hpp"
#include "desktop/main_window_win.hpp"
#include "view/message_box.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include <windows.h>

namespace velkaphon::rack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Wraps a method name and its params into the request object handleCommand expects and returns its
// JSON reply.
json command(RackApplication& rack, const std::string& method, json params = json::object()) {
    return rack.handleCommand({{"method", method}, {"params", std::move(params)}});
}

// Audio on the first output of Wine's Core Audio.
void startAudio(RackApplication& rack) {
    // Starts on the first device that lists any output; with none nothing is started and the
    // running assertion below fails.
    for (const json& device : command(rack, "devices")) {
        if (!device["outputs"].empty()) {
            command(rack, "start", {{"outputId", device["outputs"][0]["id"]}});
            return;
        }
    }
}

TEST(MainWindow, TheEndOfTheSessionStopsAndSavesTheRackWithoutAsking) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    registerMainWindowClass(instance);
    std::vector<std::string> boxes;
    // Every box is recorded and answered yes, so any prompt during the session end would both be
    // answered and caught by the empty check below.
    replaceMessageBox([&](void*, const std::string& text, const std::string&, std::uint32_t) {
        boxes.push_back(text);
        return kMessageBoxAnswerYes;
    });
    const struct {
        WPARAM ending;
        bool saved;
    } rows[] = {{TRUE, true}, {FALSE, false}};
    for (const auto& row : rows) {
        std::random_device random;
        const fs::path folder =
            fs::temp_directory_path() / ("velkaphon-main-window-" + std::to_string(random()));
        fs::create_directories(folder);
        {
            RackApplication rack(false);
            // The input position 7 is read back from the saved file to show the layout was part of
            // the save.
            command(rack, "layout", {{"input", {{"x", 7}, {"y", 8}}}});
            startAudio(rack);
            ASSERT_EQ(rack.status()["running"], true);

            MainWindowState state;
            state.rack = &rack;
            state.lastRackPath = folder / "last-rack.vkrack";
            const HWND window = CreateWindowExW(0, kMainWindowClass, L"", 0, 0, 0, 0, 0,
                                                HWND_MESSAGE, nullptr, instance, nullptr);
            ASSERT_NE(window, nullptr);
            // The procedure reaches the state through the window's user data, so it must be set
            // before any message is sent.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
            // Returning TRUE to WM_QUERYENDSESSION lets the session end without a prompt.
            EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
            EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, row.ending, ENDSESSION_LOGOFF), 0);

            EXPECT_EQ(rack.status()["running"], !row.saved);
            EXPECT_EQ(fs::exists(state.lastRackPath), row.saved);
            if (row.saved && fs::exists(state.lastRackPath)) {
                EXPECT_EQ(readProjectFile(state.lastRackPath)["layout"]["input"]["x"], 7);
            }
            EXPECT_TRUE(boxes.empty());
            // Cleared before destruction because state and rack end with this block.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
        fs::remove_all(folder);
    }
    // An empty handler puts the default message box back for later tests.
    replaceMessageBox({});
    // The window's destruction asked for the end of a message loop that this test does not run.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

} // namespace
} // namespace velkaphon::rack
