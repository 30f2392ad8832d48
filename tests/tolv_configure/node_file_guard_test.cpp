// tolv configure's guard against saving over another program's change:
// each way a file can change while the movie is open, told apart from a
// file left alone; the lock two runs take in turn; recovery names.
#include "tools/tolv/node_file_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Tolv::CompareNodeFile;
using Tolv::NodeFileChange;
using Tolv::NodeFileLock;
using Tolv::NodeFileState;

// Binary mode keeps the bytes and the size equal to text on every platform. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before a test takes its
// next look at it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One row: a change made to a freshly written node file between two looks at it, and the answer
// the comparison of the two must give.
struct ChangeCase {
    const char* what;
    std::function<void(const std::string& path, const std::string& folder)> change;
    // False stands for a save with --force: the same removal of write permission then has to
    // compare as kNone instead of kReadOnly.
    bool respectReadOnly;
    NodeFileChange expected;
};

TEST(NodeFileGuard, TellsEachChangeFromAFileLeftAlone) {
    // Puts the old modification time back after the change, so that a comparison by size and time
    // alone would find nothing.
    const auto keepTime = [](const std::string& path, const std::function<void()>& change) {
        const auto time = fs::last_write_time(path);
        change();
        fs::last_write_time(path, time);
    };
    const ChangeCase cases[] = {
        {"left alone", [](const std::string&, const std::string&) {}, true, NodeFileChange::kNone},
        {"written with other bytes", [](const std::string& p, const std::string&) { Write(p, "{\"b\": 2}\n"); }, true,
         NodeFileChange::kChanged},
        // Same size and modification time: only the bytes tell.
        {"same size and time, other bytes",
         [&](const std::string& p, const std::string&) { keepTime(p, [&] { Write(p, "{\"a\": 2}\n"); }); }, true,
         NodeFileChange::kChanged},
        {"the same bytes written again later",
         [&](const std::string& p, const std::string&) {
             // Only the time moves, by a step far larger than a file system's time resolution; a
             // real rewrite could land on the same timestamp. The bytes stay equal, yet the row
             // expects kChanged.
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
         },
         true, NodeFileChange::kChanged},
        {"replaced by another file",
         [](const std::string& p, const std::string& folder) {
             // The replacement is made in the same folder so that the rename stays within one file
             // system. It has the nine bytes of the original's size, so size does not give it
             // away.
             Write(folder + "/other", "{\"c\": 3}\n");
             fs::rename(folder + "/other", p);
         },
         true, NodeFileChange::kChanged},
        {"removed", [](const std::string& p, const std::string&) { fs::remove(p); }, true, NodeFileChange::kRemoved},
        {"made read-only",
         [](const std::string& p, const std::string&) {
             // All three write bits go, while content and modification time stay as they were,
             // leaving the permission as the one difference.
             fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         },
         true, NodeFileChange::kReadOnly},
        {"made read-only, saved with --force",
         [](const std::string& p, const std::string&) {
             fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         },
         false, NodeFileChange::kNone},
    };
    for (const ChangeCase& c : cases) {
        TolvTesting::TempFolder folder;
        const std::string path = folder.File("node.json");
        Write(path, "{\"a\": 1}\n");
        // Has to be taken before the change runs: it is the state that the second look is compared
        // with.
        const NodeFileState opened = NodeFileState::Of(path);
        ASSERT_TRUE(opened.exists && opened.readable) << c.what;
        c.change(path, folder.Path().string());
        EXPECT_EQ(CompareNodeFile(opened, NodeFileState::Of(path), c.respectReadOnly), c.expected) << c.what;
        // Fails only for a change without a description; for kNone an empty text is accepted.
        EXPECT_FALSE(Tolv::DescribeNodeFileChange(c.expected).empty() && c.expected != NodeFileChange::kNone) << c.what;
    }
}

TEST(NodeFileGuard, OneLockAtATimeAndAStaleOneIsTakenOver) {
    TolvTesting::TempFolder folder;
    const std::string path = folder.File("node.json");
    {
        NodeFileLock first(path);
        ASSERT_TRUE(first.Held());
        NodeFileLock second(path, 100);
        EXPECT_FALSE(second.Held()) << "two holders at once";
        EXPECT_TRUE(second.Busy());
    }
    // A folder that takes no lock file: answered at once, neither held nor busy.
    const auto start = std::chrono::steady_clock::now();
    // The folder "gone" is never made, so no lock file can be created there. Waiting cannot help,
    // and the 5000 given must not be waited out: the answer is due within a second.
    NodeFileLock nowhere(folder.File("gone/node.json"), 5000);
    EXPECT_FALSE(nowhere.Held());
    EXPECT_FALSE(nowhere.Busy());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Both locks of the block are destroyed by now. The suffix is written out here and below, so
    // it has to follow the name the guard gives its lock file.
    EXPECT_FALSE(fs::exists(path + ".tolv-lock")) << "the lock stays after its holder";
    NodeFileLock again(path, 100);
    EXPECT_TRUE(again.Held());

    // A lock left by a run that died long ago.
    const std::string other = folder.File("other.json");
    Write(other + ".tolv-lock", "");
    // Without the earlier time the file would look like the lock of a run still at work. Five
    // minutes has to stay above the age at which the guard takes a lock over.
    fs::last_write_time(other + ".tolv-lock", fs::file_time_type::clock::now() - std::chrono::minutes(5));
    NodeFileLock taken(other, 100);
    EXPECT_TRUE(taken.Held());
}

TEST(NodeFileGuard, RecoveryNamesAreNewFilesBesideTheNodeFileOrInTheFolderGiven) {
    TolvTesting::TempFolder folder;
    const std::string path = folder.File("node.json");
    const std::string first = Tolv::RecoveryPath(path);
    EXPECT_EQ(fs::path(first).parent_path(), folder.Path());
    EXPECT_EQ(fs::path(first).filename().string().rfind("node.json.recovered-", 0), 0u) << first;
    // Occupies the first name, so the next call has to find another; without this file both calls
    // could rightly give the same one.
    Write(first, "x");
    const std::string second = Tolv::RecoveryPath(path);
    EXPECT_NE(second, first);
    // RecoveryPath only picks a name: the file is left for the caller to create.
    EXPECT_FALSE(fs::exists(second));
    TolvTesting::TempFolder elsewhere;
    EXPECT_EQ(fs::path(Tolv::RecoveryPath(path, elsewhere.Path().string())).parent_path(), elsewhere.Path());
}

}  // namespace
