/*
 * Tests restoreLastRack and stopAndSaveLastRack on a rack whose module factory is a spy. A file
 * that fails to restore is renamed aside as last-rack.broken.vkrack, then broken-2 and so on, and
 * the rack falls back to a clean patch whose faders stand at x 380. A mark file stands while
 * modules are made, and a start that finds a leftover mark sets the file aside without making any
 * module. A folder placed at a file's .tmp name makes writing that file fail.
 */
#include "app/project_file.hpp"
#include "app/rack_application.hpp"
#include "audio/audio_system.hpp"
#include "desktop/last_rack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace velkaphon::rack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A random number in the name keeps fixtures apart; create_directories reuses a folder that
// already exists rather than failing.
fs::path freshFolder() {
    std::random_device random;
    const fs::path folder =
        fs::temp_directory_path() / ("velkaphon-last-rack-" + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

class LastRack : public ::testing::Test {
protected:
    ~LastRack() override { fs::remove_all(folder_); }

    // Reads the layout back through the state command, so checks see what the rack reports rather
    // than what is on disk.
    json layout() { return rack_.handleCommand({{"method", "state"}})["project"]["layout"]; }

    // Whether the restore mark stood each time the rack made a module; a module of type "crash"
    // fails to be made, as a plug-in that takes the program down would if it returned.
    std::unique_ptr<Module> spy(const NodeDefinition& node) {
        // Each call adds one entry, so the vector's size counts the modules the rack tried to
        // make.
        marksSeen_.push_back(fs::exists(mark_));
        if (node.type == "crash") {
            throw std::runtime_error("The plug-in failed.");
        }
        return nullptr;
    }

    fs::path folder_ = freshFolder();
    fs::path path_ = folder_ / "last-rack.vkrack";
    fs::path mark_ = folder_ / "last-rack.restoring";
    std::vector<bool> marksSeen_;
    // Declared after the fields the spy reads, so they are built before the rack can call it.
    RackApplication rack_{false, platformAudioSystem(), [this](const NodeDefinition& node) {
                              return spy(node);
                          }};
};

TEST_F(LastRack, AMissingFileIsNothingToRestore) {
    EXPECT_EQ(restoreLastRack(rack_, path_), std::nullopt);
    // 380 is the faders' x of the clean patch, which every failed restore below also falls back
    // to.
    EXPECT_EQ(layout()["faders"]["x"], 380);
#ifndef _WIN32
    // Any other failure of the query is told in a sentence, not with the path; Windows calls
    // such a name not found.
    EXPECT_EQ(
        restoreLastRack(rack_, folder_ / std::string(4000, 'n')),
        "Last rack could not be restored. A clean patch is open.\nThe file name is too long.");
#endif
}

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file yields an empty string.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(LastRack, EveryFileThatFailsIsKeptAsideUnderItsOwnNameBeforeTheCloseCanOverwriteIt) {
    const std::string first = "Last rack could not be restored. A clean patch is open.\n";
    const struct {
        std::string text;
        std::string reason;
        fs::path keptAs;
    } failures[] = {
        {"{ \"product\": ", "parse error", folder_ / "last-rack.broken.vkrack"},
        {R"({"product": "Other", "graph": {}})", "This is not a VELKAPHON RACK project.",
         folder_ / "last-rack.broken-2.vkrack"},
        {"[", "parse error", folder_ / "last-rack.broken-3.vkrack"},
    };
    // The failures run in turn in the same folder, so each earlier broken file still exists and
    // the next one gets the following number.
    for (const auto& failure : failures) {
        std::ofstream(path_) << failure.text;
        const auto warning = restoreLastRack(rack_, path_);
        ASSERT_TRUE(warning);
        const std::string kept = "\nIt was kept as " + failure.keptAs.string() + ".";
        EXPECT_EQ(warning->substr(0, first.size()), first);
        EXPECT_NE(warning->find(failure.reason), std::string::npos) << *warning;
        // The warning is the fixed first line, then the reason, and the kept-as sentence last.
        EXPECT_EQ(warning->substr(warning->size() - kept.size()), kept);
        EXPECT_EQ(layout()["faders"]["x"], 380);
        EXPECT_FALSE(fs::exists(path_));
    }

    // The save writes a new file at the now empty path, and the loop below shows that every
    // kept-aside file is left byte for byte.
    EXPECT_EQ(stopAndSaveLastRack(rack_, path_), std::nullopt);
    EXPECT_EQ(readProjectFile(path_)["layout"]["faders"]["x"], 380);
    for (const auto& failure : failures) {
        EXPECT_EQ(contents(failure.keptAs), failure.text);
    }
}

TEST_F(LastRack, AFileThatCannotBeKeptAsideIsToldAndLeftInPlace) {
#ifdef _WIN32
    // Windows moves no file that another program holds open.
    const fs::path path = path_;
    std::ofstream(path) << "[";
    std::ifstream holder(path);
#else
    // A folder so deep that the last rack's name is just short enough for the system, and every
    // name it could be kept under is too long.
    constexpr std::size_t kLongestPath = 4095;
    const std::size_t name = std::string("/last-rack.vkrack").size();
    fs::path deep = folder_;
    // Adds 100-character folders while one more, with its separator, keeps the length at or under
    // 4000, so the folder ends between 3900 and 4000 characters.
    while (deep.string().size() + 101 <= 4000) {
        deep /= std::string(100, 'd');
    }
    // Sized so the whole path is exactly 4095 characters: with a 3950-character folder this
    // segment is 4095 - 17 - 3950 - 1 = 127, the 1 being the separator before it.
    // "last-rack.broken.vkrack" is 7 characters longer than the name, so it cannot fit.
    deep /= std::string(kLongestPath - name - deep.string().size() - 1, 'd');
    fs::create_directories(deep);
    const fs::path path = deep / "last-rack.vkrack";
    ASSERT_EQ(path.string().size(), kLongestPath);
    std::ofstream(path) << "[";
#endif
    const auto warning = restoreLastRack(rack_, path);
    ASSERT_TRUE(warning);
    // Only the start of the sentence is checked; the system's reason follows the colon.
    const std::string told = "\nIt could not be kept as " +
                             (path.parent_path() / "last-rack.broken.vkrack").string() + ": ";
    EXPECT_NE(warning->find(told), std::string::npos) << *warning;
    EXPECT_EQ(contents(path), "[");
}

TEST_F(LastRack, TheMarkStandsWhileTheRackIsRestoredAndGoesWhenItReturns) {
    json restores = rack_.projectDocument();
    restores["layout"]["faders"]["x"] = 7;
    json fails = restores;
    fails["graph"]["nodes"].push_back({{"id", "fx"}, {"type", "crash"}});
    json restoresUnguarded = restores;
    restoresUnguarded["layout"]["faders"]["x"] = 9;
    const struct {
        json document;
        bool markCanStand;
        std::optional<std::string> warning;
        int fadersX;
    } rows[] = {
        {fails, true,
         "Last rack could not be restored. A clean patch is open.\nThe plug-in failed.\nIt was "
         "kept as " +
             (folder_ / "last-rack.broken.vkrack").string() + ".",
         380},
        {restores, true, std::nullopt, 7},
        // A mark that cannot be written never keeps the rack from opening.
        {restoresUnguarded, false, std::nullopt, 9},
    };
    for (const auto& row : rows) {
        // Each row starts from an empty folder, so a broken file or blocking folder from the row
        // before cannot change the names or the mark.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        if (!row.markCanStand) {
            // A folder at the mark's temporary name makes writing the mark fail.
            fs::create_directories(folder_ / "last-rack.restoring.tmp");
        }
        writeProjectFile(path_, row.document);
        marksSeen_.clear();
        EXPECT_EQ(restoreLastRack(rack_, path_), row.warning);
        // If no module were made, the count below would pass with nothing seen.
        ASSERT_FALSE(marksSeen_.empty());
        // The mark was present at every module's making exactly when it could be written.
        EXPECT_EQ(std::count(marksSeen_.begin(), marksSeen_.end(), row.markCanStand),
                  static_cast<std::ptrdiff_t>(marksSeen_.size()));
        EXPECT_FALSE(fs::exists(mark_));
        EXPECT_EQ(layout()["faders"]["x"], row.fadersX);
    }
}

TEST_F(LastRack, AStartThatFindsTheMarkLeftBehindSetsTheRackAsideUnopened) {
    json document = rack_.projectDocument();
    document["layout"]["faders"]["x"] = 7;
    writeProjectFile(path_, document);
    const std::string saved = contents(path_);
    std::ofstream(mark_).close();
    marksSeen_.clear();
    const fs::path broken = folder_ / "last-rack.broken.vkrack";
    EXPECT_EQ(restoreLastRack(rack_, path_),
              "Last rack could not be restored. A clean patch is open.\nThe last start stopped "
              "while restoring it.\nIt was kept as " +
                  broken.string() + ".");
    // No module is made, because the leftover mark alone is enough to set the file aside unopened.
    EXPECT_TRUE(marksSeen_.empty());
    EXPECT_EQ(layout()["faders"]["x"], 380);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(contents(broken), saved);
    EXPECT_FALSE(fs::exists(mark_));

    // The start after it is an ordinary one, and so is a start that finds a mark and no rack.
    EXPECT_EQ(restoreLastRack(rack_, path_), std::nullopt);
    std::ofstream(mark_).close();
    // A mark with no rack file is cleared without a warning.
    EXPECT_EQ(restoreLastRack(rack_, path_), std::nullopt);
    EXPECT_FALSE(fs::exists(mark_));
}

TEST_F(LastRack, ASavedRackIsRestoredByTheNextStart) {
    rack_.handleCommand({{"method", "layout"}, {"params", {{"input", {{"x", 7}, {"y", 8}}}}}});
    EXPECT_EQ(stopAndSaveLastRack(rack_, path_), std::nullopt);
    EXPECT_EQ(readProjectFile(path_)["layout"]["input"]["x"], 7);

    // A second rack with the default module factory plays the next start.
    RackApplication next(false);
    EXPECT_EQ(restoreLastRack(next, path_), std::nullopt);
    EXPECT_EQ(next.handleCommand({{"method", "state"}})["project"]["layout"]["input"]["y"], 8);
}

TEST_F(LastRack, AFailedSaveIsToldAndKeepsTheOldFile) {
    std::ofstream(path_) << "old";
    // A folder where the temporary file goes: the save fails before the target is touched.
    fs::create_directories(folder_ / "last-rack.vkrack.tmp");
    // The error reaches both the returned value and the rack's status, where it carries a prefix.
    EXPECT_EQ(stopAndSaveLastRack(rack_, path_), "Could not create rack project.");
    EXPECT_EQ(rack_.status()["error"], "Rack could not be saved: Could not create rack project.");
    std::ifstream file(path_);
    std::string text;
    // Reads one whitespace-delimited word, which covers the single word written above.
    file >> text;
    EXPECT_EQ(text, "old");
}

} // namespace
} // namespace velkaphon::rack
