// The standalone program: restores the last rack, shows it in the main window, and stops and
// saves it when the window is closed or the user's Windows session ends.

#include "app/rack_application.hpp"
#include "audio/text_codec.hpp"
#include "desktop/last_rack.hpp"
#include "desktop/main_window_win.hpp"
#include "view/message_box.hpp"

#include <filesystem>
#include <objbase.h>
#include <windows.h>

namespace velkaphon::rack {
namespace {

std::wstring widen(const std::string& text) {
    const std::u16string wide = utf8ToWide(text);
    return {wide.begin(), wide.end()};
}

int runDesktopApp(HINSTANCE instance, int showCommand) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto* rack = new RackApplication(false);

    MainWindowState state;
    state.rack = rack;
    state.lastRackPath = lastRackPath();
    if (const auto warning = restoreLastRack(*rack, state.lastRackPath)) {
        showMessageBox(nullptr, *warning, kProductTitle, kMessageBoxWarning);
    }

    registerMainWindowClass(instance);
    const HWND window = CreateWindowExW(0, kMainWindowClass, widen(kMainWindowTitle).c_str(),
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 1360,
                                        920, nullptr, nullptr, instance, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    state.view = createNativeRackView(window, rack);
    ShowWindow(window, showCommand);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    delete rack;
    CoUninitialize();
    return 0;
}

} // namespace
} // namespace velkaphon::rack

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    return velkaphon::rack::runDesktopApp(instance, showCommand);
}
