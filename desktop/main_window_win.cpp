#include "desktop/main_window_win.hpp"

#include "app/rack_application.hpp"
#include "desktop/last_rack.hpp"
#include "view/message_box.hpp"

namespace velkaphon::rack {
namespace {

// [control] The state the window's GWLP_USERDATA points to, or null before it is set.
MainWindowState* stateOf(HWND window) {
    return reinterpret_cast<MainWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// [control] The user's close: once confirmed, stops and saves the rack, then destroys the window;
// a failed save is told and keeps the window open.
void closeMainWindow(HWND window, MainWindowState& state) {
    if (showMessageBox(window, kCloseQuestion, kProductTitle, kMessageBoxQuestion) !=
        kMessageBoxAnswerYes) {
        return;
    }
    if (const auto error = stopAndSaveLastRack(*state.rack, state.lastRackPath)) {
        // The window stays open with the rack stopped; the next close asks again.
        showMessageBox(window, *error, kSaveFailedCaption, kMessageBoxError);
        return;
    }
    destroyNativeRackView(state.view);
    state.view = nullptr;
    DestroyWindow(window);
}

// [control] The main window's procedure.
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindowState* state = stateOf(window);
    switch (message) {
    case WM_SIZE:
        if (state != nullptr && state->view != nullptr) {
            resizeNativeRackView(state->view, LOWORD(lParam), HIWORD(lParam));
            return 0;
        }
        break;
    case WM_CLOSE:
        if (state != nullptr) {
            closeMainWindow(window, *state);
            return 0;
        }
        break;
    case WM_QUERYENDSESSION:
        // Nothing is asked: the rack is saved when the session ends.
        return TRUE;
    case WM_ENDSESSION:
        if (state != nullptr && wParam != FALSE) {
            // Windows ends the program once this returns, so a failed save has no one to be
            // told to, and a message box would only hold up the logoff.
            static_cast<void>(stopAndSaveLastRack(*state->rack, state->lastRackPath));
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

void registerMainWindowClass(HINSTANCE instance) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kMainWindowClass;
    RegisterClassW(&windowClass);
}

} // namespace velkaphon::rack
