// The file layer as the host uses it, on both systems: the temporary
// folder, folders made, whole-file reads, and replacement that never leaves
// a half-written file or a stray temporary one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/file_faults.h"

namespace {

namespace Files = TolvPlatform::Files;
namespace fs = std::filesystem;

constexpr Files::SizeLimit kLimit{1 << 20, "a test file"};

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::path(Files::TempDirectory()) /
                  ("tolv-files-" + std::string(info->name()) + "-" + std::to_string(counter++));
        fs::remove_all(folder_);
    }
    void TearDown() override {
        TolvTesting::InjectFault(TolvTesting::Fault::kNone);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::vector<std::string> Entries(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }
    fs::path folder_;
};

TEST_F(FilesTest, TheTemporaryFolderExistsAndHasNoTrailingSeparator) {
    const std::string temp = Files::TempDirectory();
    ASSERT_FALSE(temp.empty());
    EXPECT_TRUE(Files::Exists(temp));
    EXPECT_NE(temp.back(), '/');
    EXPECT_NE(temp.back(), '\\');
}

TEST_F(FilesTest, FoldersAreMadeAndAReplacedFileHoldsExactlyTheNewBytes) {
    const fs::path nested = folder_ / "a" / "b";
    std::string error;
    ASSERT_TRUE(Files::CreateDirectories(nested.string(), &error)) << error;
    EXPECT_TRUE(Files::Exists(nested.string()));

    const std::string target = (nested / "movie.bin").string();
    const std::string first("first version, longer than the second", 38);
    ASSERT_TRUE(Files::ReplaceFileAtomically(target, first.data(), first.size(), &error)) << error;
    const std::string second("2nd\0with a zero", 15);
    ASSERT_TRUE(Files::ReplaceFileAtomically(target, second.data(), second.size(), &error)) << error;

    std::string read;
    ASSERT_TRUE(Files::ReadRegularFile(target, kLimit, read, &error)) << error;
    EXPECT_EQ(read, second);
    EXPECT_EQ(Entries(nested), std::vector<std::string>{"movie.bin"});
}

TEST_F(FilesTest, AFailedReplacementKeepsTheOldFileAndLeavesNothingBeside) {
    std::string error;
    ASSERT_TRUE(Files::CreateDirectories(folder_.string(), &error)) << error;
    const std::string target = (folder_ / "state.json").string();
    const std::string old = "old content";
    ASSERT_TRUE(Files::ReplaceFileAtomically(target, old.data(), old.size(), &error)) << error;

    const std::string fresh(4096, 'n');
    for (TolvTesting::Fault fault : {TolvTesting::Fault::kCreate, TolvTesting::Fault::kWrite, TolvTesting::Fault::kSync,
                                     TolvTesting::Fault::kRename}) {
        SCOPED_TRACE(static_cast<int>(fault));
        TolvTesting::InjectFault(fault);
        error.clear();
        EXPECT_FALSE(Files::ReplaceFileAtomically(target, fresh.data(), fresh.size(), &error));
        EXPECT_FALSE(error.empty());
        std::string read;
        ASSERT_TRUE(Files::ReadRegularFile(target, kLimit, read, &error));
        EXPECT_EQ(read, old);
        EXPECT_EQ(Entries(folder_), std::vector<std::string>{"state.json"});
    }
}

TEST_F(FilesTest, AReadTakesAFileUpToItsLimitAndRefusesALargerOneOrADirectory) {
    std::string error;
    ASSERT_TRUE(Files::CreateDirectories(folder_.string(), &error)) << error;
    const std::string file = (folder_ / "limit.bin").string();
    const Files::SizeLimit limit{4096, "a test file"};
    const std::string full(4096, 'a');
    ASSERT_TRUE(Files::ReplaceFileAtomically(file, full.data(), full.size(), &error)) << error;
    std::string read;
    ASSERT_TRUE(Files::ReadRegularFile(file, limit, read, &error)) << error;
    EXPECT_EQ(read, full);

    const std::string over(4097, 'b');
    ASSERT_TRUE(Files::ReplaceFileAtomically(file, over.data(), over.size(), &error)) << error;
    read = "unchanged";
    EXPECT_FALSE(Files::ReadRegularFile(file, limit, read, &error));
    EXPECT_EQ(error, "the file is larger than 4 KiB, the limit for a test file");
    EXPECT_EQ(read, "unchanged");

    EXPECT_FALSE(Files::ReadRegularFile(folder_.string(), limit, read, &error));
    EXPECT_EQ(error, "it is a directory, not a regular file");
    EXPECT_EQ(read, "unchanged");
}

TEST_F(FilesTest, ASaveOntoADirectoryIsRefusedAndWritesNothing) {
    std::string error;
    const fs::path inner = folder_ / "state.json";
    ASSERT_TRUE(Files::CreateDirectories(inner.string(), &error)) << error;
    const std::string bytes = "new";
    EXPECT_FALSE(Files::ReplaceFileAtomically(inner.string(), bytes.data(), bytes.size(), &error));
    EXPECT_NE(error.find("it is a directory"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(inner));
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"state.json"});
}

TEST_F(FilesTest, AReadOnlyFileIsToldApart) {
    std::string error;
    ASSERT_TRUE(Files::CreateDirectories(folder_.string(), &error)) << error;
    const std::string file = (folder_ / "locked.json").string();
    ASSERT_TRUE(Files::ReplaceFileAtomically(file, "x", 1, &error)) << error;
    EXPECT_FALSE(Files::IsReadOnly(file));
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_TRUE(Files::IsReadOnly(file));
    // Saving over it anyway (the caller's choice) replaces it, and it stays read-only.
    ASSERT_TRUE(Files::ReplaceFileAtomically(file, "forced", 6, &error)) << error;
    std::string read;
    ASSERT_TRUE(Files::ReadRegularFile(file, kLimit, read, &error)) << error;
    EXPECT_EQ(read, "forced");
    EXPECT_TRUE(Files::IsReadOnly(file));
    EXPECT_FALSE(Files::IsReadOnly((folder_ / "none.json").string()));
    EXPECT_FALSE(Files::IsReadOnly(folder_.string()));
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(FilesTest, ReadingAMissingFileFailsAndLeavesTheOutputAlone) {
    std::string out = "unchanged";
    std::string error;
    EXPECT_FALSE(Files::ReadRegularFile((folder_ / "none.json").string(), kLimit, out, &error));
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(error.empty());
}

}  // namespace
