// The host file system: "$TEMP" expansion and exact, atomic writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/byte_buffer.h"
#include "host/host_file_system.h"
#include "platform/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/file_faults.h"

namespace {

using TolvHost::HostFileSystem;
using TolvHost::Ownership;
using TolvTesting::ReadFile;
using TolvTesting::TempFolder;
using TolvTesting::WriteFile;
using TolvWorkFlow::ByteBuffer;
using TolvWorkFlow::String;

std::string Expand(HostFileSystem& fs, const char* path) {
    String out("previous content");
    EXPECT_TRUE(fs.ExpandPath(String(path), out));
    return out.text;
}

TEST(FileSystemExpandPath, OnlyALeadingTempFolderNameIsReplaced) {
    HostFileSystem fs(Ownership::kMade);
    const std::string temp = TolvPlatform::Files::TempDirectory();
    struct Case {
        const char* path;
        std::string expected;
    };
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

TEST(FileSystemExpandPath, TheTemporaryFolderComesFromTmpdirWithoutATrailingSlash) {
    const char* saved = std::getenv("TMPDIR");
    const std::string restore = saved != nullptr ? saved : "";
    setenv("TMPDIR", "/some/where/", 1);
    HostFileSystem fs(Ownership::kMade);
    EXPECT_EQ(Expand(fs, "$TEMP/f"), "/some/where/f");
    unsetenv("TMPDIR");
    EXPECT_EQ(Expand(fs, "$TEMP/f"), "/tmp/f");
    if (saved != nullptr) setenv("TMPDIR", restore.c_str(), 1);
}

class FileSystemWrite : public ::testing::Test {
protected:
    TempFolder folder_;
    HostFileSystem fs_{Ownership::kMade};
};

TEST_F(FileSystemWrite, WritesExactlyTheBuffersLengthIntoNewFolders) {
    ByteBuffer bytes(64, 64);
    std::memset(bytes.data, 'x', 64);  // bytes past the length must not reach the file
    const char content[] = {'S', 'W', 'F', '\0', '\x05', '\xFF'};
    std::memcpy(bytes.data, content, sizeof content);
    bytes.SetLength(sizeof content);
    const std::string file = folder_.File("new/folders/movie.swf");
    ASSERT_TRUE(fs_.WriteBuffer(String(file.c_str()), bytes)) << fs_.LastError();
    EXPECT_EQ(ReadFile(file), std::string(content, sizeof content));

    ByteBuffer empty;
    ASSERT_TRUE(fs_.WriteBuffer(String(file.c_str()), empty));
    EXPECT_EQ(ReadFile(file), "");
}

TEST_F(FileSystemWrite, WritesWhereExpandPathPoints) {
    const char* saved = std::getenv("TMPDIR");
    const std::string restore = saved != nullptr ? saved : "";
    setenv("TMPDIR", folder_.Path().c_str(), 1);
    ByteBuffer bytes;
    bytes.SetLength(3);
    std::memcpy(bytes.data, "abc", 3);
    EXPECT_TRUE(fs_.WriteBuffer(String("$TEMP/Brimvale/Config.swf"), bytes));
    EXPECT_EQ(ReadFile(folder_.File("Brimvale/Config.swf")), "abc");
    if (saved != nullptr) {
        setenv("TMPDIR", restore.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(FileSystemWrite, ALengthOutsideTheBlockOrAFailedWriteKeepsTheOldFile) {
    const std::string file = folder_.File("kept.bin");
    WriteFile(file, "old");
    ByteBuffer bytes(10, 10);
    bytes.length = 11;  // past the block: refused, never read
    EXPECT_FALSE(fs_.WriteBuffer(String(file.c_str()), bytes));
    bytes.length = -1;
    EXPECT_FALSE(fs_.WriteBuffer(String(file.c_str()), bytes));

    bytes.SetLength(10);
    TolvTesting::InjectFault(TolvTesting::Fault::kWrite);
    EXPECT_FALSE(fs_.WriteBuffer(String(file.c_str()), bytes));
    TolvTesting::InjectFault(TolvTesting::Fault::kNone);
    EXPECT_THAT(fs_.LastError(), ::testing::HasSubstr(file));
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_EQ(folder_.Listing(), "kept.bin;");
}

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
