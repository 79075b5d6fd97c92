/*
 * These tests cover saving and loading rack project files and finding the per-user storage folder.
 * Each `ProjectFile` test works in its own random temporary folder, which is removed afterwards.
 * The helpers turn a thrown exception into a short string that tests can compare. Together the
 * tests show that a save goes through a sibling ".tmp" file before it replaces the target, and
 * that a failed save leaves the old file and no temporary behind. Reads are refused on size,
 * nesting depth or file kind, each with its own sentence.
 */
#include "app/project_file.hpp"
#include "app/rack_application.hpp"
#include "tests/app/rack_test_modules.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "tests/support/file_size_limit_posix.hpp"

#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velkaphon::rack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Only objects, integers and a negative fraction, with no arrays, so the writer's output for it
// equals plain `dump(2)`, which several tests compare against.
const json kDocument = {{"product", "VELKAPHON RACK"},
                        {"version", "0.1.0-beta.3"},
                        {"graph", {{"schema", 1}}},
                        {"layout", {{"faders", {{"x", 10}, {"y", -2.5}}}}}};

class ProjectFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // A random suffix keeps runs that share the temporary directory apart.
        folder_ = fs::temp_directory_path() / ("velkaphon-project-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    // `remove_all` also takes any ".tmp" sibling that a failing test left behind.
    void TearDown() override { fs::remove_all(folder_); }

    void writeBytes(const fs::path& path, const std::string& bytes) {
        // Binary mode stops newline translation on Windows, so the bytes land exactly as given.
        // The temporary stream is closed at the end of the statement, before the test reads the
        // file.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string readBytes(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // `parse_error` is caught before `std::exception`, from which it derives, and is reduced to a
    // fixed string because its message carries positions. A read that succeeds returns "no error".
    std::string readFailure(const fs::path& path) {
        try {
            readProjectFile(path);
        } catch (const json::parse_error&) {
            return "parse error";
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    // Like `readFailure`, but for a save of `kDocument`; a save that succeeds returns "no error".
    std::string saveFailure(const fs::path& target) {
        try {
            writeProjectFile(target, kDocument);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    fs::path folder_;
};

TEST_F(ProjectFile, WritesIndentedUtf8WithoutBomOrFinalLineBreak) {
    const fs::path target = folder_ / "rack.vkrack";
    json document = kDocument;
    // Multi-byte UTF-8 that must come out as raw bytes, not as escapes; the search below checks
    // this.
    document["layout"]["note"] = "Caf\xC3\xA9 \xE2\x80\x94";
    writeProjectFile(target, document);
    const std::string bytes = readBytes(target);
    EXPECT_EQ(bytes, document.dump(2));
    EXPECT_EQ(bytes.substr(0, 4), "{\n  ");
    EXPECT_NE(bytes.find("Caf\xC3\xA9 \xE2\x80\x94"), std::string::npos);
    // The last byte is the closing brace, so no final line break was added.
    EXPECT_EQ(bytes.back(), '}');
    EXPECT_EQ(readProjectFile(target), document);
    // After a successful save the temporary sibling no longer exists.
    EXPECT_FALSE(fs::exists(folder_ / "rack.vkrack.tmp"));
}

// A plug-in's state is one number a byte: indented, it would take some 17 bytes of text a byte.
TEST_F(ProjectFile, ArraysOfNumbersStayOnOneLineAndEverythingElseIsIndented) {
    // Each row pairs a document with its exact saved text. Keys come out sorted ("layout" before
    // "state"). Arrays made only of numbers stay on one line. An array holding a string or a
    // boolean is indented. Empty arrays and objects print as "[]" and "{}".
    const std::vector<std::pair<json, std::string>> rows = {
        {{{"state", {0, 255, 7}}, {"layout", {{"x", 10}, {"y", -2.5}}}},
         "{\n  \"layout\": {\n    \"x\": 10,\n    \"y\": -2.5\n  },\n  \"state\": [0,255,7]\n}"},
        {json::array({{1, 2.5}, {"a", 1}, json::array(), json::object()}),
         "[\n  [1,2.5],\n  [\n    \"a\",\n    1\n  ],\n  [],\n  {}\n]"},
        {{{"nodes", {{{"gainsDb", {-6}}, {"mutes", {true}}, {"path", nullptr}}}}},
         "{\n  \"nodes\": [\n    {\n      \"gainsDb\": [-6],\n      \"mutes\": [\n        "
         "true\n      ],\n      \"path\": null\n    }\n  ]\n}"},
    };
    const fs::path target = folder_ / "rack.vkrack";
    // Every row saves over the same target, so each save also replaces the row before it.
    for (const auto& [document, text] : rows) {
        writeProjectFile(target, document);
        EXPECT_EQ(readBytes(target), text);
        EXPECT_EQ(readProjectFile(target), document);
    }
}

TEST_F(ProjectFile, SavingReplacesWholeAndAFailedSaveKeepsThePreviousFile) {
    const fs::path target = folder_ / "rack.vkrack";
    // The old file is longer than the new text, so any stale tail left by an in-place write would
    // show in the comparison.
    writeBytes(target, std::string(5000, ' ') + "{}");
    writeProjectFile(target, kDocument);
    EXPECT_EQ(readBytes(target), kDocument.dump(2));

    // Invalid UTF-8 cannot be serialized: the target stays as it was.
    json bad = kDocument;
    // The byte 0xFF alone is not valid UTF-8, so serializing throws before the target is touched.
    bad["layout"] = "\xFF";
    EXPECT_THROW(writeProjectFile(target, bad), json::type_error);
    EXPECT_EQ(readProjectFile(target), kDocument);

    // A folder in the way of the temporary file.
    fs::create_directories(folder_ / "blocked.vkrack.tmp");
    // The ".tmp" path is taken by a directory, so creating the temporary file is the step that
    // fails.
    try {
        writeProjectFile(folder_ / "blocked.vkrack", kDocument);
        FAIL() << "a save into a folder succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not create rack project.");
    }
}

TEST_F(ProjectFile, AFailedMoveOrWriteLeavesTheTargetAndNoTemporaryFile) {
    const fs::path target = folder_ / "taken.vkrack";
    // A non-empty directory sits at the target, so only the final move can fail. The directory and
    // its contents must survive, and the temporary file must be removed.
    fs::create_directories(target / "inside");
    EXPECT_EQ(saveFailure(target), "Could not finalize rack project.");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_FALSE(fs::exists(folder_ / "taken.vkrack.tmp"));
#ifndef _WIN32
    const fs::path full = folder_ / "full.vkrack";
    writeBytes(full, "{}");
    {
        // The limit lasts only for this block, so the old file is read back without it.
        const testing::FileSizeLimit disk(16);
        EXPECT_EQ(saveFailure(full), "Could not save rack project.");
    }
    EXPECT_EQ(readBytes(full), "{}");
    EXPECT_FALSE(fs::exists(folder_ / "full.vkrack.tmp"));
#endif
}

TEST_F(ProjectFile, SizeLimitIsInclusiveAndCheckedBeforeParsing) {
    const std::string text = kDocument.dump();
    const fs::path exact = folder_ / "exact.vkrack";
    // Padding with trailing spaces makes the file exactly `kMaxProjectFileBytes` long; whitespace
    // after the value still parses.
    writeBytes(exact, text + std::string(kMaxProjectFileBytes - text.size(), ' '));
    EXPECT_EQ(readProjectFile(exact), kDocument);

    // One byte over, and not even JSON: the size is the error.
    const fs::path over = folder_ / "over.vkrack";
    // The content is not JSON at all, so only a size check made before parsing can give this
    // message.
    writeBytes(over, std::string(kMaxProjectFileBytes + 1, '#'));
    EXPECT_EQ(readFailure(over), "Project exceeds 64 MiB.");
}

TEST_F(ProjectFile, ReadingTakesTheFirstValueAndSkipsAByteOrderMark) {
    const fs::path trailing = folder_ / "trailing.vkrack";
    // The first complete value is taken, and whatever follows it is ignored.
    writeBytes(trailing, kDocument.dump() + "\n}} garbage");
    EXPECT_EQ(readProjectFile(trailing), kDocument);

    const fs::path marked = folder_ / "marked.vkrack";
    // The UTF-8 byte order mark is skipped before parsing.
    writeBytes(marked, "\xEF\xBB\xBF" + kDocument.dump(2));
    EXPECT_EQ(readProjectFile(marked), kDocument);
}

TEST_F(ProjectFile, EmptyMissingAndCommentedFiles) {
    const fs::path empty = folder_ / "empty.vkrack";
    // An empty file opens but fails to parse, which differs from a missing file.
    writeBytes(empty, "");
    EXPECT_EQ(readFailure(empty), "parse error");
    EXPECT_EQ(readFailure(folder_ / "missing.vkrack"), "Could not open rack project.");
    const fs::path commented = folder_ / "commented.vkrack";
    // Comments are not accepted in project files.
    writeBytes(commented, "// note\n{}");
    EXPECT_EQ(readFailure(commented), "parse error");
}

TEST_F(ProjectFile, DeepNestingAndFilesThatAreNotRegularAreRefusedBeforeReading) {
    const fs::path deep = folder_ / "deep.vkrack";
    // 200000 nested arrays inside "layout" must be refused with the depth message, not with a
    // parse error.
    writeBytes(deep, R"({"layout":)" + std::string(200000, '[') + std::string(200000, ']') + "}");
    EXPECT_EQ(readFailure(deep), "Rack project is nested too deeply.");
    // The test folder itself is a directory, so it is refused as a file that cannot be opened.
    EXPECT_EQ(readFailure(folder_), "Could not open rack project.");
#ifndef _WIN32
    // Opening a FIFO for reading would wait for a writer forever.
    const fs::path fifo = folder_ / "fifo.vkrack";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readFailure(fifo), "Could not open rack project.");
#endif
}

TEST_F(ProjectFile, ADocumentThatWouldSavePastTheLimitIsRefusedAndTheOldFileStays) {
    const fs::path target = folder_ / "kept.vkrack";
    writeProjectFile(target, kDocument);
    json large = kDocument;
    // The padding string alone is `kMaxProjectFileBytes` characters, so the saved text, with its
    // quotes and the other keys, is over the limit.
    large["layout"]["pad"] = std::string(kMaxProjectFileBytes, 'x');
    try {
        writeProjectFile(target, large);
        ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Project exceeds 64 MiB.");
    }
    EXPECT_EQ(readBytes(target), kDocument.dump(2));
    EXPECT_FALSE(fs::exists(folder_ / "kept.vkrack.tmp"));
}

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnvironment {
public:
    // The old value is saved only if the variable exists, so an unset variable can be told apart
    // from an empty one.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        set(value.c_str());
    }
    // Restores the saved value, or removes the variable when it did not exist before.
    ~ScopedEnvironment() { set(saved_ ? saved_->c_str() : nullptr); }
    // A copy would restore the variable twice.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const char* value) {
#ifdef _WIN32
        // `_putenv_s` with an empty value removes the variable.
        _putenv_s(name_, value != nullptr ? value : "");
#else
        if (value != nullptr) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
#endif
    }

    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

class UserStorage : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The folder is not created here, so `userStorageFolder` must create the whole nested path
        // itself.
        folder_ = fs::temp_directory_path() / ("velkaphon-storage-" + std::to_string(random()));
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(UserStorage, CreatesTheProductFolderUnderLocalAppData) {
    const ScopedEnvironment local("LOCALAPPDATA", (folder_ / "nested").string());
    const fs::path storage = userStorageFolder();
    EXPECT_EQ(storage, folder_ / "nested" / "VELKAPHON RACK");
    EXPECT_TRUE(fs::is_directory(storage));
    // A second call, with the folder already present, gives the same path.
    EXPECT_EQ(userStorageFolder(), storage);
}

TEST_F(UserStorage, WithoutLocalAppData) {
    // An empty value must count the same as an unset one.
    const ScopedEnvironment local("LOCALAPPDATA", "");
#ifdef _WIN32
    try {
        userStorageFolder();
        FAIL() << "storage was found without LOCALAPPDATA";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Local application storage unavailable.");
    }
#else
    // This machine falls back to the XDG data folder.
    const ScopedEnvironment xdg("XDG_DATA_HOME", (folder_ / "xdg").string());
    EXPECT_EQ(userStorageFolder(), folder_ / "xdg" / "VELKAPHON RACK");
#endif
}

// Every door that takes a file name answers a name the system refuses as too long in one
// sentence, and any other refusal with its reason, never with the library's text of the path.
TEST_F(UserStorage, FileSystemRefusalsAreOneShortSentence) {
    // 4000 characters in a single path component, more than a file system accepts for one name.
    const std::string name = (folder_ / std::string(4000, 'n')).string();
    RackApplication rack(true);
    // Returns a call that sends a graph holding just one node of the given kind. `type` and
    // `configuration` are captured by value because the call runs later in the loop, after `lone`
    // has returned.
    const auto lone = [&](const char* type, json configuration) {
        return [&rack, type, configuration] {
            const json node = {{"id", "node"}, {"type", type}, {"configuration", configuration}};
            rack.handleCommand(testing::request(
                "graph", {{"schema", 1}, {"nodes", {node}}, {"cables", json::array()}}));
        };
    };
    struct Door {
        const char* name;
        std::function<void()> enter;
        std::string refusal;
    };
    const std::string tooLong = "The file name is too long.";
    std::vector<Door> doors = {
        {"open project", [&] { readProjectFile(name + ".vkrack"); }, tooLong},
        {"save project", [&] { writeProjectFile(name + ".vkrack", kDocument); }, tooLong},
        {"storage folder",
         [&] {
             // The variable is restored when the lambda ends, even when `userStorageFolder`
             // throws.
             const ScopedEnvironment local("LOCALAPPDATA", name);
             userStorageFolder();
         },
         tooLong},
        {"player", lone("player", {{"path", name + ".wav"}}), tooLong},
        {"recorder", lone("recorder", {{"path", name + ".wav"}, {"armed", true}}), tooLong},
        {"vst3 plug-in", lone("vst3", {{"path", name + ".vst3"}}), tooLong},
        {"clap plug-in", lone("clap", {{"path", name + ".clap"}}), tooLong},
    };
#ifndef _WIN32
    fs::create_directories(folder_);
    // A link named "loop.wav" that points at itself, so resolving it loops.
    fs::create_symlink("loop.wav", folder_ / "loop.wav");
    doors.push_back({"recorder through a looping link",
                     lone("recorder", {{"path", (folder_ / "loop.wav").string()}, {"armed", true}}),
                     "Cannot check the recording destination: Too many levels of symbolic links."});
#endif
    // Every door must throw; a door that accepts the name is a failure.
    for (const Door& door : doors) {
        try {
            door.enter();
            ADD_FAILURE() << door.name << " took the name";
        } catch (const std::exception& error) {
#ifdef _WIN32
            // Windows refuses such a name as not found, in its own words: never with the path.
            EXPECT_EQ(std::string(error.what()).find("nnnnnnnn"), std::string::npos) << door.name;
            // A bound on the message length, so the sentence stays short without naming the path.
            EXPECT_LT(std::string(error.what()).size(), 100u) << door.name;
#else
            EXPECT_EQ(error.what(), door.refusal) << door.name;
#endif
        }
    }
}

} // namespace
} // namespace velkaphon::rack
