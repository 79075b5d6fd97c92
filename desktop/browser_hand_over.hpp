#pragma once

// This machine's shell opens the page in a browser. The page's address carries the token that
// lets whoever holds it drive the rack, and every local user can read a process's command line,
// so the browser is given the path of a page only this user can read, which forwards to the
// address.

#include <filesystem>
#include <string>

namespace velkaphon::rack {

// The forwarding page, in a folder of its own that only this user may enter; both are removed
// with the object.
class BrowserHandOver {
public:
    // [control] Writes the page into a new folder under parent. Throws when it cannot.
    BrowserHandOver(const std::string& address, const std::filesystem::path& parent);
    ~BrowserHandOver();
    BrowserHandOver(const BrowserHandOver&) = delete;
    BrowserHandOver& operator=(const BrowserHandOver&) = delete;

    // [control] The forwarding page's path, the one thing the browser is given.
    const std::filesystem::path& page() const { return page_; }

    // [control] Starts opener, found on the PATH, with the page's path as its one argument and
    // its output discarded, and does not wait for it; false when it could not be started.
    bool open(const std::string& opener) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path page_;
};

// [control] Where the forwarding page goes: the user's runtime folder when there is one, else
// the temporary folder.
std::filesystem::path browserHandOverParent();

} // namespace velkaphon::rack
