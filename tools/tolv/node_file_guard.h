// Keeps tolv configure from saving over a node file that another program
// changed while the movie was open: what the file was when it was read,
// compared with what it is at Configure, a lock that two runs' saves take
// in turn, and where edits go when they cannot go to the file. Any thread;
// each object belongs to one.
#pragma once

#include <cstdint>
#include <string>

namespace Tolv {

// A node file at one moment. A file that cannot be read counts as absent
// when it is not there and as changed otherwise.
struct NodeFileState {
    bool exists = false;
    bool readable = false;
    bool readOnly = false;
    std::uintmax_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t contentHash = 0;

    static NodeFileState Of(const std::string& path);
    // Same bytes, same size and modification time (the mode aside).
    bool SameContent(const NodeFileState& other) const;
};

enum class NodeFileChange {
    kNone,      // as it was opened: saving over it loses nothing
    kChanged,   // another program wrote or replaced it
    kRemoved,   // it is gone
    kReadOnly,  // the same bytes, but it can no longer be written
};

// How now differs from opened; read-only only counts when respectReadOnly.
NodeFileChange CompareNodeFile(const NodeFileState& opened, const NodeFileState& now, bool respectReadOnly);

// What the user is told of a change, for the movie's balloon and stderr.
std::string DescribeNodeFileChange(NodeFileChange change);

// An exclusive lock beside path ("PATH.tolv-lock") held while the object
// lives, so that two runs check and save one file one after the other. A
// lock left by a run that died is taken over once it is older than
// staleSeconds. Busy(): another run held it for all of waitMs. Neither held
// nor busy: the folder takes no lock file (it cannot be written, or is
// gone), so no run can save there either.
class NodeFileLock {
public:
    explicit NodeFileLock(const std::string& path, int waitMs = 5000, int staleSeconds = 30);
    ~NodeFileLock();
    NodeFileLock(const NodeFileLock&) = delete;
    NodeFileLock& operator=(const NodeFileLock&) = delete;
    bool Held() const { return held_; }
    bool Busy() const { return busy_; }
    const std::string& LockPath() const { return lockPath_; }

private:
    std::string lockPath_;
    bool held_ = false;
    bool busy_ = false;
};

// A name for the edits of path that could not be saved there:
// "NAME.recovered-YYYYMMDD-HHMMSS[-N].json" (UTC) in folder, or beside path
// when folder is empty; a name that no file has yet.
std::string RecoveryPath(const std::string& path, const std::string& folder = "");

}  // namespace Tolv
