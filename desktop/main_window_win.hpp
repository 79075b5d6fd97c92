#pragma once

// The standalone program's main window: it holds the rack view, and stops and saves the rack when
// it is closed or when the user's Windows session ends.

#include "view/native_rack_view.hpp"

#include <filesystem>
#include <windows.h>

namespace velkaphon::rack {

class RackApplication;

inline constexpr const wchar_t* kMainWindowClass = L"VelkaphonRackMain";

// The main window's context for the whole message loop; the window's GWLP_USERDATA points to it.
struct MainWindowState {
    RackApplication* rack = nullptr;
    NativeViewHandle view = nullptr;
    std::filesystem::path lastRackPath;
};

// [control] Registers the main window's class for the instance.
void registerMainWindowClass(HINSTANCE instance);

} // namespace velkaphon::rack
