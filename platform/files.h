// Files: the narrow door to the operating system's file calls for the host.
//
// Every operation is safe to call from any thread (they share no state;
// the calls a save makes can be replaced for tests, see files_save_calls.h). Paths are 8-bit texts as the OS takes
// them. Failures answer false and put a one-line reason (the OS's description of the error, without the path) in
// *error; callers add the path themselves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace TolvPlatform {
namespace Files {

// The most a read takes of one kind of file, and the kind's name for the
// message that refuses a larger one ("a dictionary file").
struct SizeLimit {
    std::size_t bytes;
    const char* what;
};

// The whole content of the regular file at path into out (replacing it).
// The file is opened once, without waiting (a FIFO with no writer does not
// block), and checked on the open handle: a directory, FIFO, device or
// socket is refused at once with a reason naming what it is; a file larger
// than limit.bytes is refused with the limit named, and at most
// limit.bytes + 1 bytes are ever read (a file growing meanwhile is refused
// too). False with the reason; out is then unchanged. The read leaves no
// copy of the bytes behind but out (the caller wipes out when it holds a
// secret).
bool ReadRegularFile(const std::string& path, const SizeLimit& limit, std::string& out, std::string* error);

// Replaces the file at path with exactly size bytes of data so that a crash
// or a full disk at any moment leaves either the old file or the new one:
// the bytes go to a new temporary file beside the target, are flushed to
// the disk, the temporary file is renamed over the target and the folder
// entry is flushed. The folder must exist. On failure the temporary file is
// removed and the target is untouched.
//
// What is at path already:
// - a symbolic link is followed (every hop) and its final target replaced,
//   so the link stays a link and whatever reads the target sees the save;
//   a link owned by another user than the saver or root is refused, not
//   followed (it could aim the save at any file the saver may write); on
//   Windows a link or junction is refused;
// - anything but a regular file (directory, FIFO, device, socket) is
//   refused, and nothing is written;
// - a replaced file's permissions are kept (on Windows its access list,
//   given to the new file as it is created; one that cannot be read leaves
//   the new file its owner's only, and *notice says so), and on Linux its
//   owner and group where the saver may set them; the temporary file is
//   private until then, so a sealed file is never readable by more people
//   than the file it replaces, not even for a moment. A read-only file is
//   replaced and stays read-only: refusing it is the caller's choice
//   (IsReadOnly);
// - a file with several hard links gets a new file at this name only: the
//   other names keep the old content (a save never writes into a file in
//   place, which is what keeps it atomic).
// The temporary file is named .<name>.<pid>.<n>.tmp (the name cut to fit
// LongestFileName, so a name up to that limit saves); such
// files that saves of the same target left when they were killed (the
// saver's own regular files, of a process no longer running) are removed.
// What could not be kept, and the broken hard links, are said in *notice
// (when given; "" when all was kept); the save still succeeds.
// secret: a new file is made readable and writable by its owner only (0600
// whatever the umask; on Windows an access list of the user alone,
// protected from the folder's); a replaced file keeps its permissions as
// above (on Windows its access list).
bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, std::string* error,
                           std::string* notice = nullptr, bool secret = false);

// The longest name a file in folder ("" for the current one) may have:
// the folder's limit for one name and, on Windows, what the path limit of
// the 8-bit calls (MAX_PATH) leaves after the folder's full path. A save
// of a name up to it succeeds.
std::size_t LongestFileName(const std::string& folder);

// True when nobody but the user reaches the file at path: a regular file
// (not a link) of the user's, on Linux with no permission for group or
// others, on Windows with an access list that lets in no one but the user
// (and the system itself) and holds nothing passed on by its folder. Else
// false with the reason.
bool OnlyOwnerMayAccess(const std::string& path, std::string* error);

// True when a regular file is at path (links followed) that may not be
// written: no write permission for anyone (even for root, who could), the
// caller lacks write access, or (Windows) it has the read-only attribute.
// False for a missing file or anything else.
bool IsReadOnly(const std::string& path);

// Makes the folder and every missing parent. True when it exists afterwards.
bool CreateDirectories(const std::string& path, std::string* error);

// The folder part of path ("" when path has none; "/" for a file in the root).
std::string ParentDirectory(const std::string& path);

// True when something exists at path.
bool Exists(const std::string& path);

// The user's temporary folder without a trailing separator: TMPDIR (else
// /tmp) on Linux, GetTempPath on Windows.
std::string TempDirectory();

// The user's own temporary folder, for files no other user may choose or
// read: on Linux TempDirectory()/tolv-<uid>, made 0700 when missing and
// checked on every call on the open folder, never through a link: a
// directory owned by the user with no access for anyone else, inside a
// folder that only its owner or root may rename entries of (its own, or
// sticky such as /tmp). On Windows GetTempPath, which is the user's own.
// False with the reason (naming the folder) when it is not private: it is
// then neither made nor used.
bool PrivateTempDirectory(std::string& out, std::string* error);

// True when the file at path is a regular file of the user's (on Linux:
// not a link) that holds exactly size bytes of data. Else false with the
// reason: a save's caller checks with it that what will be read is what
// it wrote.
bool HoldsExactly(const std::string& path, const void* data, std::size_t size, std::string* error);

// The full path of the running program, "" when it cannot be had.
std::string ExecutablePath();

// True when the program's standard error goes to a terminal (a person
// watches it), false for a file or a pipe.
bool StandardErrorIsTerminal();
// The same for standard output.
bool StandardOutputIsTerminal();

// Writes all size bytes to standard output, past the C library's stream
// buffer (which nobody wipes): for text that may be a secret, kept in a
// buffer the caller wipes. On Windows through the C runtime's descriptor,
// so that its text mode ends lines as the stream would. Whatever the
// stream still holds must be flushed first. False with the reason.
bool WriteStandardOutput(const void* data, std::size_t size, std::string* error);

// Appends lines to one file. Open/Append/Close are not synchronised: the
// owner serialises them (the host's log does).
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating) path for appending; closes any file open before.
    // A regular file or a device (/dev/null, a terminal); a FIFO, socket
    // or directory is refused at once. A new file is its owner's only
    // (0600 on Linux, an access list of the user alone on Windows); an
    // existing one keeps its permissions.
    bool Open(const std::string& path, std::string* error);
    // Writes the bytes at the end of the file in one call.
    bool Append(std::string_view bytes);
    void Close();
    bool IsOpen() const { return handle_ != kNoHandle; }

private:
    static constexpr long long kNoHandle = -1;
    long long handle_ = kNoHandle;  // a descriptor or a HANDLE value
};

}  // namespace Files
}  // namespace TolvPlatform
