#include "desktop/last_rack.hpp"

#include "app/durable_file.hpp"
#include "app/project_file.hpp"
#include "app/rack_application.hpp"
#include "engine/file_system_failure.hpp"

#include <fstream>

namespace velkaphon::rack {

std::filesystem::path lastRackPath() {
    return userStorageFolder() / "last-rack.vkrack";
}

namespace {

// [any] The place beside the last rack for the number-th rack set aside.
std::filesystem::path brokenLastRackPath(const std::filesystem::path& path, int number) {
    if (number == 1) {
        return path.parent_path() / "last-rack.broken.vkrack";
    }
    return path.parent_path() / ("last-rack.broken-" + std::to_string(number) + ".vkrack");
}

std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// [control] Moves the file that failed to restore aside under the first free name, so that no
// older one is ever replaced, and answers the sentence that says where it went.
std::string keepAside(const std::filesystem::path& path) {
    for (int number = 1;; ++number) {
        const std::filesystem::path broken = brokenLastRackPath(path, number);
        std::error_code error;
        // Any entry of that name is taken, a dangling link as well.
        const std::filesystem::file_status status = std::filesystem::symlink_status(broken, error);
        if (status.type() == std::filesystem::file_type::not_found) {
            std::filesystem::rename(path, broken, error);
        } else if (!error) {
            continue;
        }
        if (error) {
            return "It could not be kept as " + pathText(broken) + ": " + error.message();
        }
        return "It was kept as " + pathText(broken) + ".";
    }
}

// [any] The mark that a restore of the last rack is under way.
std::filesystem::path restoreMarkPath(const std::filesystem::path& path) {
    return path.parent_path() / "last-rack.restoring";
}

// [control] Sets the mark, on the disk before any plug-in of the rack is loaded. A mark that
// cannot be set leaves the restore unguarded rather than the program unstarted.
void setRestoreMark(const std::filesystem::path& mark) {
    std::filesystem::path temporary = mark;
    temporary += ".tmp";
    if (std::ofstream(temporary, std::ios::binary).is_open()) {
        replaceFileDurably(temporary, mark);
    }
}

// [control] Removes the mark. One that cannot be removed only makes the next start set the rack
// aside, where it is kept.
void clearRestoreMark(const std::filesystem::path& mark) {
    std::error_code ignored;
    std::filesystem::remove(mark, ignored);
}

} // namespace

std::optional<std::string> restoreLastRack(RackApplication& rack,
                                           const std::filesystem::path& path) {
    const std::filesystem::path mark = restoreMarkPath(path);
    // A mark that cannot be looked up counts as none.
    std::error_code markError;
    const bool interrupted = std::filesystem::exists(mark, markError);
    // Not found is nothing to restore, and a mark left without a rack is stale; any other
    // failure of the query is told.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        if (!error) {
            clearRestoreMark(mark);
            return std::nullopt;
        }
        return std::string(kRestoreWarning) + "\n" +
               fileSystemFailure("The last rack could not be looked up", error);
    }
    if (interrupted) {
        // Most likely one of its plug-ins ended the last start: opening the rack again would end
        // this one too, and every start after it.
        std::string warning =
            std::string(kRestoreWarning) + "\n" + kRestoreInterrupted + "\n" + keepAside(path);
        clearRestoreMark(mark);
        return warning;
    }
    setRestoreMark(mark);
    try {
        rack.restoreProject(readProjectFile(path));
        clearRestoreMark(mark);
        return std::nullopt;
    } catch (const std::exception& error) {
        clearRestoreMark(mark);
        return std::string(kRestoreWarning) + "\n" + error.what() + "\n" + keepAside(path);
    }
}

std::optional<std::string> stopAndSaveLastRack(RackApplication& rack,
                                               const std::filesystem::path& path) {
    rack.stop();
    try {
        writeProjectFile(path, rack.projectDocument());
        return std::nullopt;
    } catch (const std::exception& error) {
        // The window stays open, and its page says why as long as the rack has nothing newer.
        rack.showError(std::string(kSaveFailedCaption) + ": " + error.what());
        return std::string(error.what());
    }
}

} // namespace velkaphon::rack
