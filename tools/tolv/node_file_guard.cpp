/*
 * Detects whether a node file changed between being opened and being saved, and helps the saver
 * act on it. NodeFileState::Of takes a snapshot, CompareNodeFile sets the old one against a new
 * one, and DescribeNodeFileChange words the outcome for the user. NodeFileLock is meant to span
 * the second snapshot and the save, so that two runs do not interleave there. RecoveryPath picks
 * an unused name for edits that must go elsewhere.
 */
#include "tools/tolv/node_file_guard.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "host/read_limits.h"

namespace Tolv {

namespace fs = std::filesystem;

namespace {

// FNV-1a, 64 bits: a change detector, not a defence (size and time are
// compared too).
std::uint64_t Hash(std::string_view bytes) {
    std::uint64_t hash = 1469598103934665603ULL;
    // Read as unsigned char, so that a byte of 0x80 or more is not sign-extended over the high
    // bits of hash.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Asks about the path itself and not a link's target, so a dangling link counts as a name in use.
bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

NodeFileState NodeFileState::Of(const std::string& path) {
    NodeFileState state;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) return state;
    state.exists = true;
    state.readOnly = TolvPlatform::Files::IsReadOnly(path);
    state.size = fs::file_size(path, error);
    const auto modified = fs::last_write_time(path, error);
    if (!error) {
        state.modifiedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    }
    std::string bytes;
    std::string reason;
    if (TolvPlatform::Files::ReadRegularFile(path, TolvHost::ReadLimits::kDictionaryFile, bytes, &reason)) {
        state.readable = true;
        state.contentHash = Hash(bytes);
    }
    return state;
}

// An unreadable side never matches, not even itself, because it has no hash to compare;
// CompareNodeFile then reports kChanged.
bool NodeFileState::SameContent(const NodeFileState& other) const {
    return exists == other.exists && readable && other.readable && size == other.size &&
           modifiedNs == other.modifiedNs && contentHash == other.contentHash;
}

NodeFileChange CompareNodeFile(const NodeFileState& opened, const NodeFileState& now, bool respectReadOnly) {
    if (!now.exists) return NodeFileChange::kRemoved;
    if (!opened.SameContent(now)) return NodeFileChange::kChanged;
    // Only a file that became read-only counts: one that was already so when opened gives kNone.
    if (respectReadOnly && now.readOnly && !opened.readOnly) return NodeFileChange::kReadOnly;
    return NodeFileChange::kNone;
}

std::string DescribeNodeFileChange(NodeFileChange change) {
    switch (change) {
    case NodeFileChange::kNone: return "";
    case NodeFileChange::kChanged:
        return "Another program changed the file since it was opened. Press Configure again to save over it, or "
               "Cancel.";
    case NodeFileChange::kRemoved:
        return "The file was removed since it was opened. Press Configure again to save it anew, or Cancel.";
    case NodeFileChange::kReadOnly:
        return "The file was made read-only since it was opened. Press Configure again to keep your edits in a "
               "recovery file beside it, or Cancel.";
    }
    return "";
}

NodeFileLock::NodeFileLock(const std::string& path, int waitMs, int staleSeconds) : lockPath_(path + ".tolv-lock") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // "x": created here or not at all, whoever else tries at once.
        errno = 0;
        if (std::FILE* file = std::fopen(lockPath_.c_str(), "wx")) {
            // The file's existence is the lock, not an open handle, so it can be closed at once.
            std::fclose(file);
            held_ = true;
            return;
        }
        if (errno != EEXIST) return;  // the folder takes no lock: nobody else can hold one either
        std::error_code error;
        const auto modified = fs::last_write_time(lockPath_, error);
        if (error) continue;  // released meanwhile
        // Age is taken on the file clock, to match the modification time; the wait uses the steady
        // clock, which a change of system time does not move.
        if (fs::file_time_type::clock::now() - modified > std::chrono::seconds(staleSeconds)) {
            fs::remove(lockPath_, error);  // left by a run that died
            continue;
        }
        // Tested after the attempt, so a waitMs of 0 still tries once; 5000 ms allows about 250
        // tries.
        if (std::chrono::steady_clock::now() > deadline) {
            busy_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

NodeFileLock::~NodeFileLock() {
    // An object that gave up as busy must leave the file alone: it is another run's lock.
    if (!held_) return;
    std::error_code error;
    fs::remove(lockPath_, error);
}

std::string RecoveryPath(const std::string& path, const std::string& folder) {
    const fs::path file(path);
    fs::path where = !folder.empty()              ? fs::path(folder)
                     : file.parent_path().empty() ? fs::path(".")
                                                  : file.parent_path();
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    const std::tm* parts = std::gmtime(&now);  // UTC, so that runs in any zone sort alike
    // Without a time the stamp is empty, and the number below alone keeps names apart.
    if (parts == nullptr || std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", parts) == 0) stamp[0] = '\0';
    const std::string base = (where / file.filename()).string() + ".recovered-" + stamp;
    std::string candidate = base + ".json";
    // For a.json the names tried end in a.json.recovered-STAMP.json, then STAMP-2.json,
    // STAMP-3.json. The name is only looked up, not reserved.
    for (int n = 2; Exists(candidate); ++n) candidate = base + "-" + std::to_string(n) + ".json";
    return candidate;
}

}  // namespace Tolv
