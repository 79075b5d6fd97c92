// This machine's shell: the standalone rack with its stand-ins. The page is served on loopback;
// SIGINT or SIGTERM is the window's confirmed close: the rack stops and is saved.

#include "app/rack_application.hpp"
#include "desktop/browser_hand_over.hpp"
#include "desktop/last_rack.hpp"
#include "view/loopback_rack_view.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

using namespace velkaphon::rack;

// A browser is opened only for a person at a terminal with a display, never under CI. What is
// returned keeps the page the browser was given until the shell ends.
std::unique_ptr<BrowserHandOver> openBrowserWhenInteractive(const std::string& address) {
    const bool display =
        std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (!isatty(STDIN_FILENO) || !display || std::getenv("CI") != nullptr ||
        std::system("command -v xdg-open >/dev/null 2>&1") != 0) {
        return nullptr;
    }
    try {
        auto handOver = std::make_unique<BrowserHandOver>(address, browserHandOverParent());
        if (handOver->open("xdg-open")) {
            return handOver;
        }
    } catch (const std::exception&) {
    }
    std::cerr << "The browser could not be opened; open the address above.\n";
    return nullptr;
}

int runShell() {
    catchCloseSignals();

    RackApplication rack(false);
    const auto path = lastRackPath();
    if (const auto warning = restoreLastRack(rack, path)) {
        std::cerr << *warning << "\n";
    }

    NativeViewHandle view = createNativeRackView(nullptr, &rack);
    std::cout << kMainWindowTitle << "\n" << rackViewAddress(view) << std::endl;
    const auto browser = openBrowserWhenInteractive(rackViewAddress(view));

    runRackViewLoop(view, rack, [&] {
        const auto error = stopAndSaveLastRack(rack, path);
        if (error) {
            // As with the window, a failed save leaves the rack open and stopped.
            std::cerr << kSaveFailedCaption << ": " << *error << "\n";
        }
        return !error;
    });
    destroyNativeRackView(view);
    return 0;
}

} // namespace

int main() {
    try {
        return runShell();
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
