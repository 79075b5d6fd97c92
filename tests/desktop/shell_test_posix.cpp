/*
 * Runs the real shell program as a child process whose LOCALAPPDATA points at a fresh temporary
 * folder, then checks the files it leaves there and what it writes to standard error. ShellProgram
 * forks and execs the program with stdout and stderr sent to files in that folder. The tests poll
 * those files for the printed page address and the error text, and stop the child with SIGTERM,
 * which the shell treats as a close that saves the last rack. The Shell fixture owns the folder,
 * so each test's rack storage and captured output go away when the test ends.
 */
#include "app/project_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace velkaphon::rack {
namespace {

namespace fs = std::filesystem;

// The shell as a person starts it: its own process, its own per-user folder.
class ShellProgram {
public:
    explicit ShellProgram(const fs::path& localAppData) : output_(localAppData / "shell.out") {
        // An earlier start's address is not this one's.
        fs::remove(output_);
        // The child sets its environment and redirects its streams before exec, so the shell only
        // ever sees the test's folder and its output lands in files the parent can read.
        pid_ = fork();
        if (pid_ == 0) {
            setenv("LOCALAPPDATA", localAppData.c_str(), 1);
            std::freopen(output_.c_str(), "w", stdout);
            std::freopen((localAppData / "shell.err").c_str(), "w", stderr);
            // execl only returns on failure; _exit(127) then ends the child at once, without
            // running the parent's copied gtest state or flushing its stdio buffers a second time.
            execl(VELKAPHON_RACK_PROGRAM, VELKAPHON_RACK_PROGRAM, nullptr);
            _exit(127);
        }
    }

    // The page's address once the shell printed it, or empty after ten seconds.
    std::string address() {
        // 200 attempts 50 ms apart give the ten seconds; the file is reopened each attempt because
        // the child may still be writing it.
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::ifstream file(output_);
            std::string line;
            while (std::getline(file, line)) {
                // rfind with position 0 only matches a line that starts with the loopback prefix.
                if (line.rfind("http://127.0.0.1:", 0) == 0) {
                    return line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    // Sends the close request but does not wait, so the caller can still watch the child with
    // running().
    void requestClose() { kill(pid_, SIGTERM); }

    // WNOHANG makes waitpid return 0 at once while the child is alive; once it has exited, the
    // result is its pid or -1 and this is false.
    bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

    int terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        // Blocks until the child exits; a child killed by a signal rather than exiting gives -1,
        // which no test expects.
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path output_;
    pid_t pid_;
};

class Shell : public ::testing::Test {
protected:
    Shell() {
        std::random_device random;
        // A random suffix keeps parallel or repeated runs from sharing one rack folder.
        folder_ = fs::temp_directory_path() / ("velkaphon-shell-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    ~Shell() override { fs::remove_all(folder_); }

    // Standard error once it holds the text, or after ten seconds.
    std::string errorsOnceHolding(const std::string& text) {
        // Stops polling as soon as the text appears, so a passing test does not wait the full ten
        // seconds.
        for (int attempt = 0; attempt < 200 && errors().find(text) == std::string::npos;
             ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return errors();
    }

    std::string errors() {
        std::ifstream file(folder_ / "shell.err");
        // Reads the whole file; a file that does not exist yet reads as the empty string.
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path folder_;
};

TEST_F(Shell, AFirstStartCreatesTheFolderAndSigtermSavesTheRack) {
    ShellProgram first(folder_);
    EXPECT_NE(first.address(), "");
    // The shell makes its storage folder under LOCALAPPDATA on its first start.
    EXPECT_TRUE(fs::is_directory(folder_ / "VELKAPHON RACK"));
    EXPECT_EQ(first.terminate(), 0);
    EXPECT_EQ(errors(), "");
    const auto saved = readProjectFile(folder_ / "VELKAPHON RACK" / "last-rack.vkrack");
    EXPECT_EQ(saved["product"], "VELKAPHON RACK");
    // The default patch the shell saves has three graph nodes.
    EXPECT_EQ(saved["graph"]["nodes"].size(), 3u);
}

std::string contents(const fs::path& path) {
    // Binary mode keeps the bytes exactly, so the kept-aside copy can be compared byte for byte.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(Shell, ALastRackThatFailsOrEndedTheLastStartGivesACleanPatchAndSaysWhy) {
    const fs::path storage = folder_ / "VELKAPHON RACK";
    const struct {
        std::function<void()> leaveBehind;
        std::string why;
    } rows[] = {
        {[&] { std::ofstream(storage / "last-rack.vkrack") << "[1,"; }, "parse error"},
        // A start that ended while restoring its rack leaves the mark behind.
        {[&] {
             // A full start and close leaves a valid saved rack, so only the leftover marker makes
             // this start fail.
             ShellProgram saving(folder_);
             ASSERT_NE(saving.address(), "");
             ASSERT_EQ(saving.terminate(), 0);
             std::ofstream(storage / "last-rack.restoring").close();
         },
         "\nThe last start stopped while restoring it.\n"},
    };
    for (const auto& row : rows) {
        // Each row begins from an empty storage folder so the previous row's broken copy and saved
        // rack do not carry over.
        fs::remove_all(storage);
        fs::create_directories(storage);
        row.leaveBehind();
        // Captured before the shell starts, because the shell replaces this file with the clean
        // patch when it closes.
        const std::string left = contents(storage / "last-rack.vkrack");
        ShellProgram shell(folder_);
        EXPECT_NE(shell.address(), "");
        EXPECT_EQ(shell.terminate(), 0);
        EXPECT_EQ(errors().rfind("Last rack could not be restored. A clean patch is open.\n", 0),
                  0u);
        EXPECT_NE(errors().find(row.why), std::string::npos) << errors();
        const fs::path broken = storage / "last-rack.broken.vkrack";
        EXPECT_NE(errors().find("\nIt was kept as " + broken.string() + ".\n"), std::string::npos);
        // The rack was kept aside before the close saved the clean patch.
        EXPECT_EQ(contents(broken), left);
        EXPECT_EQ(readProjectFile(storage / "last-rack.vkrack")["graph"]["nodes"].size(), 3u);
    }
}

TEST_F(Shell, AFailedSaveKeepsTheShellOpenAndTheNextCloseSaves) {
    const fs::path storage = folder_ / "VELKAPHON RACK";
    // A folder where the save writes its temporary file.
    fs::create_directories(storage / "last-rack.vkrack.tmp");
    ShellProgram shell(folder_);
    ASSERT_NE(shell.address(), "");
    shell.requestClose();
    // The first newline ends the one-line message, so the whole of stderr must be exactly that
    // line.
    EXPECT_EQ(errorsOnceHolding("\n"), "Rack could not be saved: Could not create rack project.\n");
    // A failed save keeps the process alive instead of exiting.
    EXPECT_TRUE(shell.running());
    EXPECT_FALSE(fs::exists(storage / "last-rack.vkrack"));

    // With the directory gone the temporary file can be created, so the second SIGTERM both saves
    // and ends the shell.
    fs::remove(storage / "last-rack.vkrack.tmp");
    EXPECT_EQ(shell.terminate(), 0);
    EXPECT_EQ(readProjectFile(storage / "last-rack.vkrack")["graph"]["nodes"].size(), 3u);
}

} // namespace
} // namespace velkaphon::rack
