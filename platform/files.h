// Files: the narrow door to the operating system's file calls for the host.
//
// Every operation is safe to call from any thread (they share no state
// except the test hooks below). Paths are 8-bit texts as the OS takes them.
// Failures answer false and put a one-line reason (the OS's description of
// the error, without the path) in *error; callers add the path themselves.
#pragma once

#include <cstddef>
#include <string>

namespace TolvPlatform {
namespace Files {

// The whole content of the file at path into out (replacing it).
// False when the file cannot be opened or read; out is then unchanged.
bool ReadWholeFile(const std::string& path, std::string& out, std::string* error);

// Replaces the file at path with exactly size bytes of data so that a crash
// or a full disk at any moment leaves either the old file or the new one:
// the bytes go to a new temporary file beside the target, are flushed to
// the disk, the temporary file is renamed over the target and the folder
// entry is flushed. The folder must exist. On failure the temporary file is
// removed and the target is untouched.
bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size,
                           std::string* error);

// Makes the folder and every missing parent. True when it exists afterwards.
bool CreateDirectories(const std::string& path, std::string* error);

// The folder part of path ("" when path has none; "/" for a file in the root).
std::string ParentDirectory(const std::string& path);

// The size of the regular file at path (following links). False for
// anything else (error "not a regular file") or when it cannot be examined.
bool RegularFileSize(const std::string& path, std::size_t& size, std::string* error);

// True when something exists at path.
bool Exists(const std::string& path);

// The user's temporary folder without a trailing separator: TMPDIR (else
// /tmp) on Linux, GetTempPath on Windows.
std::string TempDirectory();

// The full path of the running program, "" when it cannot be had.
std::string ExecutablePath();

// True when the program's standard error goes to a terminal (a person
// watches it), false for a file or a pipe.
bool StandardErrorIsTerminal();

// Appends lines to one file. Open/Append/Close are not synchronised: the
// owner serialises them (the host's log does).
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating) path for appending; closes any file open before.
    bool Open(const std::string& path, std::string* error);
    // Writes the bytes at the end of the file in one call.
    bool Append(const std::string& bytes);
    void Close();
    bool IsOpen() const { return handle_ != kNoHandle; }

private:
    static constexpr long long kNoHandle = -1;
    long long handle_ = kNoHandle;  // a descriptor or a HANDLE value
};

// ---- Test hooks (process-wide; set them only while no save is running) ---

// Where ReplaceFileAtomically can be made to fail, as a full or failing disk
// would make it: kWrite writes half of the bytes and then fails.
enum class Fault { kNone, kCreate, kWrite, kSync, kRename };
// The next ReplaceFileAtomically calls fail at fault (kNone: no fault).
void InjectFault(Fault fault);
// Called by ReplaceFileAtomically once half of the bytes are in the
// temporary file, before the rest (null: none). A test uses it to kill the
// process in the middle of a save.
void SetMidWriteHook(void (*hook)());

}  // namespace Files
}  // namespace TolvPlatform
