// The host file system: "$TEMP" expansion and exact, atomic writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "framework/byte_buffer.h"
#include "host/host_file_system.h"
#include "platform/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/file_faults.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TolvHost::HostFileSystem;
using TolvHost::Ownership;
using TolvTesting::ReadFile;
using TolvTesting::TempFolder;
using TolvTesting::WriteFile;
using TolvWorkFlow::ByteBuffer;
using TolvWorkFlow::String;

// The output starts with other text, so a path that expands to "" passes only if ExpandPath
// replaces what was there instead of leaving it or adding to it.
std::string Expand(HostFileSystem& fs, const char* path) {
    String out("previous content");
    EXPECT_TRUE(fs.ExpandPath(String(path), out));
    return out.text;
}

TEST(FileSystemExpandPath, OnlyALeadingTempFolderNameIsReplaced) {
    HostFileSystem fs(Ownership::kMade);
    std::string temp, problem;
    // The expected folder is asked of the platform, since it depends on TMPDIR and the user
    // running the test. The cases below are built from it, so a failure here ends the test.
    ASSERT_TRUE(TolvPlatform::Files::PrivateTempDirectory(temp, &problem)) << problem;
    struct Case {
        const char* path;
        std::string expected;
    };
    // The name counts only as a whole first component, in capitals, followed by the end or by
    // either slash. "$TEMPORARY/x" begins with the same five characters and stays as it is, and
    // the backslashes after the name are not converted.
    const Case cases[] = {
        {"$TEMP", temp},
        {"$TEMP/Brimvale/Config.swf", temp + "/Brimvale/Config.swf"},
        {"$TEMP\\Brimvale\\Config.swf", temp + "\\Brimvale\\Config.swf"},
        {"$TEMPORARY/x", "$TEMPORARY/x"},
        {"$temp/x", "$temp/x"},
        {"a/$TEMP/x", "a/$TEMP/x"},
        {"/var/data/file", "/var/data/file"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(fs, c.path), c.expected) << c.path;
}

// TMPDIR for this test's duration.
class TemporaryFolderSetting {
public:
    explicit TemporaryFolderSetting(const std::string& value) {
        const char* saved = std::getenv("TMPDIR");
        // Unset and set to "" are different states, and the destructor has to bring back the right
        // one. The value is copied before setenv, which may invalidate the pointer getenv gave.
        had_ = saved != nullptr;
        if (had_) saved_ = saved;
        setenv("TMPDIR", value.c_str(), 1);
    }
    // Runs also when a failed ASSERT returns early, so later tests in the process don't inherit
    // the setting.
    ~TemporaryFolderSetting() {
        if (had_) {
            setenv("TMPDIR", saved_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    bool had_ = false;
    std::string saved_;
};

TEST(FileSystemExpandPath, TheTemporaryFolderIsTheUsersOwnInsideTmpdir) {
    TempFolder folder;
    const std::string own = folder.File("tolv-" + std::to_string(::geteuid()));
    // The trailing slash must not show up doubled in the expansion, as own has a single one there.
    TemporaryFolderSetting tmpdir(folder.Path().string() + "/");
    HostFileSystem fs(Ownership::kMade);
    EXPECT_EQ(Expand(fs, "$TEMP/f"), own + "/f");
    struct stat info;
    // lstat doesn't follow links, so a link standing in for the folder would fail the directory
    // check.
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The private folder is checked on every use, and a folder that is not
// private (a link, too open, another user's: see the two-user tests) is
// refused with the reason, by the expansion and by a write alike.
TEST(FileSystemExpandPath, AFolderThatIsNotPrivateIsRefused) {
    TempFolder folder;
    const std::string own = folder.File("tolv-" + std::to_string(::geteuid()));
    TemporaryFolderSetting tmpdir(folder.Path().string());
    HostFileSystem fs(Ownership::kMade);
    ByteBuffer bytes;
    bytes.SetLength(3);
    std::memcpy(bytes.data, "abc", 3);
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"too open",
         [&] {
             ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
             // The mode is set apart from mkdir because the umask can take bits from mkdir's mode,
             // and the expected reason quotes 0755 exactly.
             ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
         },
         "its mode is 0755, not 0700"},
        {"a link to a private folder",
         [&] {
             // The target has mode 0700 itself, so only the link can be the cause of the refusal.
             ASSERT_EQ(::mkdir(folder.File("elsewhere").c_str(), 0700), 0);
             ASSERT_EQ(::symlink(folder.File("elsewhere").c_str(), own.c_str()), 0);
         },
         "it is a symbolic link or not a directory"},
        {"a file", [&] { WriteFile(own, "x"); }, "it is a symbolic link or not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all on a link removes the link and not its target, so both names are cleared
        // before each case.
        std::filesystem::remove_all(folder.File("elsewhere"));
        std::filesystem::remove_all(own);
        c.make();
        // A refused expansion must leave the caller's string untouched.
        String out("kept");
        EXPECT_FALSE(fs.ExpandPath(String("$TEMP/Brimvale/Config.swf"), out));
        EXPECT_STREQ(out.text, "kept");
        EXPECT_THAT(fs.LastError(),
                    ::testing::HasSubstr("the temporary folder " + own + " is not private: " + c.reason));
        EXPECT_FALSE(fs.WriteBuffer(String("$TEMP/Brimvale/Config.swf"), bytes));
        EXPECT_THAT(fs.LastError(), ::testing::HasSubstr(c.reason));
        // In the link case, a write that followed the link would have made Brimvale here.
        EXPECT_FALSE(std::filesystem::exists(folder.File("elsewhere/Brimvale")));
        // Other paths are not the folder's business.
        EXPECT_EQ(Expand(fs, "/var/data/file"), "/var/data/file");
    }
    // The last case left a plain file under this name; with it gone, the refusal below can only
    // come from the parent's mode.
    std::filesystem::remove_all(own);
    // A shared folder without the sticky bit: anyone could swap the private folder.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    String out;
    EXPECT_FALSE(fs.ExpandPath(String("$TEMP"), out));
    EXPECT_THAT(fs.LastError(), ::testing::HasSubstr("other users may rename what"));
    // With the sticky bit, users can't rename entries others own in a folder that isn't theirs.
    // The same fs now succeeds, so an earlier refusal is not remembered.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 01777), 0);
    EXPECT_EQ(Expand(fs, "$TEMP"), own);
}

class FileSystemWrite : public ::testing::Test {
protected:
    TempFolder folder_;
    HostFileSystem fs_{Ownership::kMade};
};

TEST_F(FileSystemWrite, WritesExactlyTheBuffersLengthIntoNewFolders) {
    ByteBuffer bytes(64, 64);
    std::memset(bytes.data, 'x', 64);  // bytes past the length must not reach the file
    // The zero byte in the middle would cut a write that treated the buffer as text down to "SWF".
    const char content[] = {'S', 'W', 'F', '\0', '\x05', '\xFF'};
    std::memcpy(bytes.data, content, sizeof content);
    bytes.SetLength(sizeof content);
    const std::string file = folder_.File("new/folders/movie.swf");
    ASSERT_TRUE(fs_.WriteBuffer(String(file.c_str()), bytes)) << fs_.LastError();
    EXPECT_EQ(ReadFile(file), std::string(content, sizeof content));

    // An empty buffer is still written: the six bytes from before must be gone.
    ByteBuffer empty;
    ASSERT_TRUE(fs_.WriteBuffer(String(file.c_str()), empty));
    EXPECT_EQ(ReadFile(file), "");
}

TEST_F(FileSystemWrite, WritesWhereExpandPathPoints) {
    // fs_ was made before this setting, so the test also needs TMPDIR to be read at use and not at
    // construction.
    TemporaryFolderSetting tmpdir(folder_.Path().string());
    ByteBuffer bytes;
    bytes.SetLength(3);
    std::memcpy(bytes.data, "abc", 3);
    // Written before any expansion, so the write itself has to make both the private folder and
    // Brimvale.
    EXPECT_TRUE(fs_.WriteBuffer(String("$TEMP/Brimvale/Config.swf"), bytes)) << fs_.LastError();
    EXPECT_EQ(ReadFile(folder_.File("tolv-" + std::to_string(::geteuid()) + "/Brimvale/Config.swf")), "abc");
    EXPECT_EQ(Expand(fs_, "$TEMP/Brimvale/Config.swf"),
              folder_.File("tolv-" + std::to_string(::geteuid()) + "/Brimvale/Config.swf"));
}

TEST_F(FileSystemWrite, ALengthOutsideTheBlockOrAFailedWriteKeepsTheOldFile) {
    const std::string file = folder_.File("kept.bin");
    WriteFile(file, "old");
    ByteBuffer bytes(10, 10);
    // The field is set directly, which leaves the block at ten bytes.
    bytes.length = 11;  // past the block: refused, never read
    EXPECT_FALSE(fs_.WriteBuffer(String(file.c_str()), bytes));
    bytes.length = -1;
    EXPECT_FALSE(fs_.WriteBuffer(String(file.c_str()), bytes));

    // The length is valid again, so the next failure comes from the injected fault alone.
    bytes.SetLength(10);
    TolvTesting::InjectFault(TolvTesting::Fault::kWrite);
    EXPECT_FALSE(fs_.WriteBuffer(String(file.c_str()), bytes));
    TolvTesting::InjectFault(TolvTesting::Fault::kNone);
    EXPECT_THAT(fs_.LastError(), ::testing::HasSubstr(file));
    EXPECT_EQ(ReadFile(file), "old");
    // The listing also shows that the failed write left no partial or temporary file beside the
    // old one.
    EXPECT_EQ(folder_.Listing(), "kept.bin;");
}

// A run of slashes separates like one, and a trailing slash adds no component, so "a/b/" gives
// "a". The root remains "/", while a bare name has no parent and gives "".
TEST(PlatformFiles, ParentDirectory) {
    using TolvPlatform::Files::ParentDirectory;
    EXPECT_EQ(ParentDirectory("a/b/c"), "a/b");
    EXPECT_EQ(ParentDirectory("a//b"), "a");
    EXPECT_EQ(ParentDirectory("a/b/"), "a");
    EXPECT_EQ(ParentDirectory("/a"), "/");
    EXPECT_EQ(ParentDirectory("file"), "");
    EXPECT_EQ(ParentDirectory(""), "");
}

}  // namespace
