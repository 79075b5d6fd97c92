#include "desktop/browser_hand_over.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace velkaphon::rack {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnwritable = "The page for the browser could not be written.";

// [control] The page that forwards to the address. The address is the page server's own: digits,
// letters, ':', '/' and '.', nothing that HTML would read as markup.
std::string forwardingPage(const std::string& address) {
    return "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0; "
           "url=" +
           address + "\">\n<title>VELKAPHON RACK</title>\n";
}

// [control] Creates the file, readable and writable by this user alone, with the text; throws when
// it exists already or cannot be written whole.
void writePrivateFile(const fs::path& path, const std::string& text) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (file < 0) {
        throw std::runtime_error(kUnwritable);
    }
    const bool written =
        ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(file) != 0 || !written) {
        throw std::runtime_error(kUnwritable);
    }
}

} // namespace

BrowserHandOver::BrowserHandOver(const std::string& address, const fs::path& parent) {
    std::string folder = (parent / "velkaphon-rack-XXXXXX").string();
    // A folder of mode 0700 that did not exist before.
    if (::mkdtemp(folder.data()) == nullptr) {
        throw std::runtime_error(kUnwritable);
    }
    folder_ = folder;
    page_ = folder_ / "rack.html";
    try {
        writePrivateFile(page_, forwardingPage(address));
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw;
    }
}

BrowserHandOver::~BrowserHandOver() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

bool BrowserHandOver::open(const std::string& opener) const {
    // The shell starts the opener in the background and ends, so the opener, which may run as
    // long as the browser it starts, is never left for this process to wait on.
    const char* arguments[] = {"sh",           "-c",          "\"$0\" \"$1\" >/dev/null 2>&1 &",
                               opener.c_str(), page_.c_str(), nullptr};
    pid_t shell = 0;
    if (posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(arguments),
                    environ) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(shell, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path browserHandOverParent() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime != nullptr && *runtime != '\0' && fs::is_directory(runtime, error)) {
        return runtime;
    }
    return fs::temp_directory_path();
}

} // namespace velkaphon::rack
