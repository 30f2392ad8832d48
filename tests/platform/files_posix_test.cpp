// The file layer on Linux against what may already sit at a path: FIFOs
// and devices (a read never waits or runs unbounded), symbolic links (a
// save writes through them), owners, hard links and permissions (kept, or
// said). Special files are made with the system's own commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_folder.h"

namespace {

namespace Files = TolvPlatform::Files;
namespace fs = std::filesystem;

constexpr Files::SizeLimit kLimit{1 << 20, "a test file"};

using TolvTesting::ReadFile;

// The output of a shell command, without its last line end.
std::string Shell(const std::string& command) {
    // Test programs run side by side: a name of their own for each call.
    std::random_device random;
    const fs::path out =
        fs::temp_directory_path() / ("tolv-shell-" + std::to_string(random()) + "-" + std::to_string(random()));
    // The exit status is ignored and the error output dropped, so a command that fails looks like
    // one that printed nothing.
    std::system((command + " >" + out.string() + " 2>/dev/null").c_str());
    std::string text = ReadFile(out);
    fs::remove(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// If id cannot run, Shell gives an empty text, which counts as not root, and the tests that need
// root are skipped.
bool RunningAsRoot() { return Shell("id -u") == "0"; }

class FilesPosixTest : public ::testing::Test {
protected:
    // The hook outlives the test that set it. TearDown also runs after a failed ASSERT, so no
    // later test's save calls it.
    void TearDown() override { TolvTesting::SetMidWriteHook(nullptr); }
    // Clears error_ first, so that a message checked afterwards comes from this save and not from
    // an earlier one.
    bool Save(const fs::path& path, const std::string& bytes, std::string* notice = nullptr) {
        error_.clear();
        return Files::ReplaceFileAtomically(path.string(), bytes.data(), bytes.size(), &error_, notice);
    }
    // Sorted, because directory_iterator gives no fixed order. Subfolders are listed by name but
    // not entered.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TolvTesting::TempFolder temp_;
    // Initialised from temp_, so it has to stay declared after it.
    const fs::path folder_ = temp_.Path();
    std::string error_;
};

// Nothing opens the FIFO for writing, so a plain blocking open would hang here, and /dev/zero
// never ends. /dev/null would pass for an empty file if only its content were looked at. Each has
// to be refused for its type, before the size limit comes into it.
TEST_F(FilesPosixTest, OnlyRegularFilesAreReadAndNoneWaitsOrRunsUnbounded) {
    const fs::path fifo = folder_ / "pipe";
    ASSERT_EQ(std::system(("mkfifo " + fifo.string()).c_str()), 0);
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo.string(), "it is a FIFO (named pipe), not a regular file"},
        {"/dev/zero", "it is a device, not a regular file"},
        {"/dev/null", "it is a device, not a regular file"},
        {folder_.string(), "it is a directory, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string out = "unchanged", error;
        EXPECT_FALSE(Files::ReadRegularFile(c.path, kLimit, out, &error));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(out, "unchanged");
    }
}

TEST_F(FilesPosixTest, NothingButARegularFileIsReplacedBySave) {
    const fs::path fifo = folder_ / "pipe";
    ASSERT_EQ(std::system(("mkfifo " + fifo.string()).c_str()), 0);
    EXPECT_FALSE(Save(fifo, "x"));
    EXPECT_EQ(error_, "it is a FIFO (named pipe); only a regular file is replaced by a save");
    EXPECT_TRUE(fs::is_fifo(fifo));
    // As root this would replace the system's /dev/null.
    EXPECT_FALSE(Save("/dev/null", "x"));
    EXPECT_EQ(error_, "it is a device; only a regular file is replaced by a save");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // The FIFO alone is left: the refused saves put no temporary file beside it.
    EXPECT_EQ(Names(), std::vector<std::string>{"pipe"});
}

TEST_F(FilesPosixTest, ASaveWritesThroughSymbolicLinksToTheirFinalTarget) {
    fs::create_directories(folder_ / "real");
    const fs::path target = folder_ / "real" / "node.json";
    ASSERT_TRUE(Save(target, "old")) << error_;
    // A relative target counts from the folder that holds the link, not from the working
    // directory. The chain is link.json to hop (absolute) to real/node.json, and the save must
    // replace only the last.
    fs::create_symlink("real/node.json", folder_ / "hop");  // relative, through a second link
    fs::create_symlink(folder_ / "hop", folder_ / "link.json");
    ASSERT_TRUE(Save(folder_ / "link.json", "new")) << error_;
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.json"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "hop"));
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(Names(), (std::vector<std::string>{"hop", "link.json", "real"}));

    // A link to a file not there yet: the file is made where it points.
    fs::create_symlink("real/fresh.json", folder_ / "dangling");
    ASSERT_TRUE(Save(folder_ / "dangling", "made")) << error_;
    EXPECT_EQ(ReadFile(folder_ / "real" / "fresh.json"), "made");

    // A link to itself never reaches a file. The save has to give up instead of following it
    // forever, and the link stays.
    fs::create_symlink("loop", folder_ / "loop");
    EXPECT_FALSE(Save(folder_ / "loop", "x"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "loop"));
}

TEST_F(FilesPosixTest, ALinkOfAnotherUserIsNotFollowed) {
    if (Shell("id -u") != "0") GTEST_SKIP() << "needs root to give a link to another user";
    const fs::path target = folder_ / "precious";
    ASSERT_TRUE(Save(target, "keep")) << error_;
    fs::create_symlink(target, folder_ / "planted");
    // With -h the link itself changes owner; without it chown would follow the link and change the
    // target. The target thus stays the saver's own, and only the link's owner can be the reason
    // for the refusal. A numeric uid needs no account on the system.
    ASSERT_EQ(std::system(("chown -h 4321 " + (folder_ / "planted").string()).c_str()), 0);
    EXPECT_FALSE(Save(folder_ / "planted", "overwritten"));
    EXPECT_EQ(error_, "it is a symbolic link of another user (uid 4321); a save follows only the saver's own links");
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_TRUE(fs::is_symlink(folder_ / "planted"));
}

TEST_F(FilesPosixTest, TheModeIsKeptAndTheTemporaryFileIsPrivateUntilThen) {
    const fs::path file = folder_ / "sealed.json";
    ASSERT_TRUE(Save(file, "old")) << error_;
    // Mode 0640, which differs from the 0644 that a new file gets under the common umask 022, so a
    // mode that was not carried over shows.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The hook's lambda captures nothing, so the folder it looks in and the mode it finds pass
    // through statics. They keep their values if the test is repeated in one process, and are
    // therefore set again below.
    static fs::perms seen;
    static fs::path watched;
    watched = folder_;
    // No file has this value: if the hook never ran or found no .tmp file, the comparison below
    // fails instead of passing unnoticed.
    seen = fs::perms::unknown;
    TolvTesting::SetMidWriteHook([] {
        for (const auto& entry : fs::directory_iterator(watched)) {
            if (entry.path().extension() == ".tmp") seen = fs::status(entry.path()).permissions();
        }
    });
    ASSERT_TRUE(Save(file, std::string(1000, 'n'))) << error_;
    // Halfway through the write the temporary file already has the old file's 0640, so the new
    // content is at no wider access at that point.
    EXPECT_EQ(seen, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FilesPosixTest, ASavedFileKeepsItsOwnerAndGroup) {
    if (!RunningAsRoot()) GTEST_SKIP() << "only root can give a file to another user";
    const fs::path file = folder_ / "theirs.json";
    ASSERT_TRUE(Save(file, "old")) << error_;
    // Two different numbers, so that a save which kept only one of them, or swapped them, is
    // caught. The file that replaces this one is made by root and would otherwise be root's.
    ASSERT_EQ(std::system(("chown 4321:4322 " + file.string()).c_str()), 0);
    // Filled beforehand to show that a save with nothing to tell empties the notice.
    std::string notice = "not cleared";
    ASSERT_TRUE(Save(file, "new", &notice)) << error_;
    EXPECT_EQ(notice, "");
    EXPECT_EQ(Shell("stat -c %u:%g " + file.string()), "4321:4322");
    EXPECT_EQ(ReadFile(file), "new");
}

TEST_F(FilesPosixTest, AHardLinkedFileIsReplacedAtItsNameAndTheOtherNamesAreSaid) {
    const fs::path file = folder_ / "node.json";
    ASSERT_TRUE(Save(file, "old")) << error_;
    // Both names now lead to one file with a link count of 2, hence "1 other" in the notice. The
    // save puts a new file under node.json only, so other.json keeps the old one. This is a notice
    // and not an error: the save succeeds.
    fs::create_hard_link(file, folder_ / "other.json");
    std::string notice;
    ASSERT_TRUE(Save(file, "new", &notice)) << error_;
    EXPECT_EQ(notice, "the file had 1 other hard link(s); they keep the previous content");
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ReadFile(folder_ / "other.json"), "old");
}

}  // namespace

namespace {

// What the node's movie is checked against once written: the very bytes,
// in a regular file of the user's, never through a link.
TEST_F(FilesPosixTest, HoldsExactlyTellsTheWrittenFileFromAnyOther) {
    // The escape ends at the space, which is no hex digit, so the text is 10 bytes. other.swf
    // begins with all 10 and goes on, and cut.swf holds the first 5: comparing just the common
    // part would accept both.
    const std::string movie = "FWS\x05 movie";
    ASSERT_TRUE(Save(folder_ / "written.swf", movie)) << error_;
    ASSERT_TRUE(Save(folder_ / "other.swf", "FWS\x05 movie, planted")) << error_;
    ASSERT_TRUE(Save(folder_ / "cut.swf", movie.substr(0, 5))) << error_;
    // The link leads to the right bytes, so only its being a link can make the answer false.
    fs::create_symlink(folder_ / "written.swf", folder_ / "link.swf");
    struct Case {
        const char* name;
        bool same;
    } cases[] = {
        {"written.swf", true}, {"other.swf", false}, {"cut.swf", false}, {"link.swf", false}, {"missing.swf", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Files::HoldsExactly((folder_ / c.name).string(), movie.data(), movie.size(), &error), c.same)
            << c.name;
        // A reason is given exactly when the answer is no.
        EXPECT_EQ(error.empty(), c.same) << c.name << ": " << error;
    }
    // The bytes still match, so the changed owner alone must turn the answer to false. This comes
    // after the table, whose first case needs the file under its own owner.
    if (RunningAsRoot()) {
        ASSERT_EQ(std::system(("chown 4321 " + (folder_ / "written.swf").string()).c_str()), 0);
        std::string error;
        EXPECT_FALSE(Files::HoldsExactly((folder_ / "written.swf").string(), movie.data(), movie.size(), &error));
    }
}

}  // namespace
