/*
 * Checks on POSIX that a BrowserHandOver gives the browser only the path of a private local page,
 * never the token in the address, and that the page redirects to that address. The fixture makes a
 * fresh temp folder holding a named pipe and a shell script that plays the browser: the script
 * writes its own path and arguments into the pipe, and the test reads them back.
 */
#include "desktop/browser_hand_over.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <unistd.h>

namespace velkaphon::rack {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

class BrowserHandOverTest : public ::testing::Test {
protected:
    BrowserHandOverTest() {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("velkaphon-browser-" + std::to_string(random()));
        fs::create_directories(folder_);
        // The fake browser writes its arguments, one a line, into a pipe the test reads.
        EXPECT_EQ(::mkfifo(argumentsPipe().c_str(), S_IRUSR | S_IWUSR), 0);
        // The script's output file "$0.argv" is the pipe made above, and opening a pipe to write
        // blocks until the test opens it to read in browserArguments.
        std::ofstream(browser()) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.argv\"\n";
        // Replaces the file's mode with read, write and execute for the owner only, so the script
        // can run.
        fs::permissions(browser(), fs::perms::owner_all);
    }
    ~BrowserHandOverTest() override { fs::remove_all(folder_); }

    fs::path browser() const { return folder_ / "browser"; }
    fs::path argumentsPipe() const { return folder_ / "browser.argv"; }

    // What the fake browser wrote, once it closed the pipe; empty when it never came.
    std::string browserArguments() const {
        const int pipe = ::open(argumentsPipe().c_str(), O_RDONLY | O_NONBLOCK);
        std::string text;
        pollfd waiting{pipe, POLLIN, 0};
        char buffer[4096];
        // Each wait lasts up to 10 seconds. The loop ends on a timeout, on a read error, or on a
        // zero-byte read after the writer has closed.
        while (::poll(&waiting, 1, 10000) == 1) {
            const ssize_t count = ::read(pipe, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(pipe);
        return text;
    }

    fs::path folder_;
};

TEST_F(BrowserHandOverTest, TheBrowserGetsAPrivatePageThatForwardsAndNeverTheToken) {
    const std::string address = std::string("http://127.0.0.1:40123/") + kToken + "/";
    fs::path page;
    {
        const BrowserHandOver handOver(address, folder_);
        page = handOver.page();
        ASSERT_TRUE(handOver.open(browser().string()));
        const std::string arguments = browserArguments();

        // The expected text is the script's $0 line and then the page path, so the address, and
        // the token with it, never reaches the command line.
        EXPECT_EQ(arguments, browser().string() + "\n" + page.string() + "\n");
        EXPECT_EQ(arguments.find(kToken), std::string::npos);
        EXPECT_EQ(page.parent_path().parent_path(), folder_);
        EXPECT_EQ(fs::status(page.parent_path()).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(page).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        std::ifstream file(page);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
                  "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" "
                  "content=\"0; url=" +
                      address + "\">\n<title>VELKAPHON RACK</title>\n");
    }
    // Destroying the hand-over removes the page's own folder.
    EXPECT_FALSE(fs::exists(page.parent_path()));
}

} // namespace
} // namespace velkaphon::rack
