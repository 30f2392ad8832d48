// The file layer as the host uses it, on both systems: the temporary
// folder, folders made, whole-file reads, replacement that never leaves a
// half-written file or a stray temporary one, private files, long names,
// and what killed saves leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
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

// Who may reach what a save or the log makes: a secret and a new log are
// the user's only from their first moment; a plain file takes the usual
// access; a replaced file keeps what it had, private or not.
TEST_F(FilesTest, SecretsAndLogsAreTheirOwnersOnlyAndAReplacedFileKeepsItsAccess) {
    std::string error;
    ASSERT_TRUE(Files::CreateDirectories(folder_.string(), &error)) << error;
    const std::string shared = (folder_ / "shared.json").string();
    ASSERT_TRUE(Files::ReplaceFileAtomically(shared, "plain", 5, &error)) << error;
    // Readable by others whatever the umask (on Windows the folder's access, which this does not narrow).
    fs::permissions(shared,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const std::string sealed = (folder_ / "sealed.json").string();
    const std::string log = (folder_ / "tolv.log").string();
    {
        Files::AppendFile file;
        ASSERT_TRUE(file.Open(log, &error)) << error;
        ASSERT_TRUE(file.Append("a line\n"));
    }
    struct Case {
        const char* what;
        std::string path;
        bool secret;  // the save's, when the case saves
        bool save;
        bool ownerOnly;
    } cases[] = {
        {"a new secret", sealed, true, true, true},
        {"a new log", log, false, false, true},
        {"a plain file others may read", shared, false, false, false},
        {"a secret saved again, as a plain save", sealed, false, true, true},
        {"a plain file saved over with a secret", shared, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.save) {
            std::string notice;
            ASSERT_TRUE(Files::ReplaceFileAtomically(c.path, "bytes", 5, &error, &notice, c.secret)) << error;
            EXPECT_EQ(notice, "");
        }
        error.clear();
        EXPECT_EQ(Files::OnlyOwnerMayAccess(c.path, &error), c.ownerOnly) << error;
        if (!c.ownerOnly) {
            EXPECT_FALSE(error.empty());
        }
    }
    // Opening the log again leaves its access alone.
    Files::AppendFile again;
    ASSERT_TRUE(again.Open(shared, &error)) << error;
    again.Close();
    EXPECT_FALSE(Files::OnlyOwnerMayAccess(shared, &error));
    EXPECT_FALSE(Files::OnlyOwnerMayAccess(folder_.string(), &error));
    EXPECT_FALSE(Files::OnlyOwnerMayAccess((folder_ / "none").string(), &error));
}

// Names as long as the folder takes save, again and again: the temporary
// name beside them is cut to fit (on Windows the path limit counts too).
TEST_F(FilesTest, ANameUpToTheLongestTheFolderTakesSaves) {
    std::string error;
    ASSERT_TRUE(Files::CreateDirectories(folder_.string(), &error)) << error;
    const std::size_t longest = Files::LongestFileName(folder_.string());
    ASSERT_GT(longest, 60u);
    for (std::size_t length : {std::size_t{20}, longest - 30, longest - 1, longest}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 5, 'n') + ".json";
        const std::string path = (folder_ / name).string();
        for (const std::string& bytes : {std::string("first"), std::string("second")}) {
            ASSERT_TRUE(Files::ReplaceFileAtomically(path, bytes.data(), bytes.size(), &error, nullptr, true)) << error;
            std::string read;
            ASSERT_TRUE(Files::ReadRegularFile(path, kLimit, read, &error)) << error;
            EXPECT_EQ(read, bytes);
        }
        EXPECT_EQ(Entries(folder_), std::vector<std::string>{name});
        fs::remove(path);
    }
}

// The temporary file of a save killed half-way is removed by the next save
// of the same file once its process is gone, and nothing else is: not a
// save's still running, not another file's, not a name of another
// pattern nor a folder. Long names too, whose temporary
// names are cut; on Windows, the names earlier versions gave them too.
TEST_F(FilesTest, ASaveRemovesWhatKilledSavesOfTheSameFileLeftAndNothingElse) {
    std::string error;
    ASSERT_TRUE(Files::CreateDirectories(folder_.string(), &error)) << error;
    const std::string stall =
        Files::ParentDirectory(Files::ExecutablePath()) + "/" + std::string(TOLV_SAVE_AND_STALL_NAME);
    // A save of path stopped half-way, its temporary file written.
    auto startStalledSave = [&](const std::string& path) {
        auto child = TolvPlatform::ChildProcess::Start(stall, {path}, &error);
        EXPECT_NE(child, nullptr) << error;
        std::string line;
        if (child != nullptr) {
            EXPECT_EQ(child->ReadLine(line, 30000), TolvPlatform::ChildProcess::ReadResult::kLine);
            EXPECT_EQ(line, "writing");
        }
        return child;
    };
    // The names in the folder that are no target's.
    auto temporaries = [&](const std::vector<std::string>& targets) {
        std::vector<std::string> names;
        for (const std::string& name : Entries(folder_)) {
            if (std::find(targets.begin(), targets.end(), name) == targets.end()) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::size_t longest = Files::LongestFileName(folder_.string());
    for (const std::string& name : {std::string("n.json"), std::string(longest - 5, 'l') + ".json"}) {
        SCOPED_TRACE(name.size());
        const std::string path = (folder_ / name).string();
        ASSERT_TRUE(Files::ReplaceFileAtomically(path, "old", 3, &error)) << error;

        // One save stays stopped half-way while another is killed there.
        auto running = startStalledSave(path);
        ASSERT_NE(running, nullptr);
        const std::vector<std::string> runningOwn = temporaries({name});
        ASSERT_EQ(runningOwn.size(), 1u);
        auto killed = startStalledSave(path);
        ASSERT_NE(killed, nullptr);
        std::vector<std::string> left = temporaries({name});
        left.erase(std::remove(left.begin(), left.end(), runningOwn[0]), left.end());
        ASSERT_EQ(left.size(), 1u);
        killed->Kill();
        int code = 0;
        ASSERT_TRUE(killed->Wait(10000, code));
        killed.reset();

        // stem.<pid>.<n>.tmp, read from its end: the stem may hold dots.
        const std::string bare = left[0].substr(0, left[0].size() - 4);
        const std::size_t numberDot = bare.rfind('.');
        const std::size_t pidDot = bare.rfind('.', numberDot - 1);
        const std::string stem = bare.substr(0, pidDot);
        const std::string gonePid = bare.substr(pidDot + 1, numberDot - pidDot - 1);
        // What looks like a killed save's but is not.
        const std::vector<std::string> lookalikes = {
            ".other.json." + gonePid + ".1.tmp",  // another file's
            stem + ".backup.tmp",
            stem + "." + gonePid + ".tmp",
            stem + "." + gonePid + ".1x.tmp",
            stem + ".x" + gonePid + ".1.tmp",
        };
        for (const std::string& lookalike : lookalikes) {
            ASSERT_TRUE(Files::ReplaceFileAtomically((folder_ / lookalike).string(), "x", 1, &error)) << error;
        }
        const std::string folderLike = stem + "." + gonePid + ".9.tmp";
        ASSERT_TRUE(Files::CreateDirectories((folder_ / folderLike).string(), &error)) << error;
        // Named after the file itself, as Windows saves of earlier versions
        // named theirs: a gone process's is removed there, a running one's
        // kept; no save of this system ever made one elsewhere.
        const std::string runningPid =
            runningOwn[0].substr(stem.size() + 1, runningOwn[0].find('.', stem.size() + 1) - stem.size() - 1);
        std::vector<std::string> oldForm;
        if (name.size() < 100) {
            for (const std::string& pid : {gonePid, runningPid}) {
                oldForm.push_back(name + "." + pid + ".7.tmp");
                ASSERT_TRUE(Files::ReplaceFileAtomically((folder_ / oldForm.back()).string(), "x", 1, &error)) << error;
            }
#if defined(_WIN32)
            oldForm.erase(oldForm.begin());
#endif
        }

        ASSERT_TRUE(Files::ReplaceFileAtomically(path, "new", 3, &error)) << error;
        std::vector<std::string> expected = lookalikes;
        expected.insert(expected.end(), oldForm.begin(), oldForm.end());
        expected.push_back(folderLike);
        expected.push_back(runningOwn[0]);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(temporaries({name}), expected);

        running->Kill();
        ASSERT_TRUE(running->Wait(10000, code));
        running.reset();
        for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    }
}

}  // namespace
