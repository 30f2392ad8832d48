// Files on Linux: POSIX calls, retried on EINTR.
#include "platform/files.h"
#include "platform/files_shared.h"
#include "platform/files_save_calls.h"
#include "platform/heap.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace TolvPlatform {
namespace Files {

namespace {

bool Fail(std::string* error, int code) {
    if (error != nullptr) *error = std::error_code(code, std::generic_category()).message();
    return false;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void CloseQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Writes all of size bytes or answers the errno that stopped it.
int WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int SyncRetrying(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

// ---- the system's save calls ----

int SystemCreateNew(const std::string& path, bool privateFile, const void*, FileHandle* file) {
    const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, privateFile ? 0600 : 0666);
    if (fd < 0) return errno;
    *file = fd;
    return 0;
}

int SystemWriteAll(FileHandle file, const void* data, std::size_t size) {
    return WriteAll(static_cast<int>(file), static_cast<const unsigned char*>(data), size);
}

int SystemFlush(FileHandle file) { return SyncRetrying(static_cast<int>(file)); }

int SystemReplace(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string BaseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a file of this mode is, for a message that refuses it.
std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISFIFO(mode)) return "it is a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    if (S_ISSOCK(mode)) return "it is a socket";
    if (S_ISLNK(mode)) return "it is a symbolic link";
    if (S_ISREG(mode)) return "it is a regular file";
    return "it is not a regular file";
}

// The file a save of path lands in: symbolic links followed hop by hop
// (a link to a file not there yet names where the new file goes). existing
// tells whether something is there; info is then its lstat. False for a
// loop, or a link of another user than the saver or root.
bool ResolveLinks(const std::string& path, std::string& target, struct stat& info, bool& existing, std::string* error) {
    target = path;
    for (int hops = 0;; ++hops) {
        if (::lstat(target.c_str(), &info) != 0) {
            if (errno != ENOENT) return Fail(error, errno);
            existing = false;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            existing = true;
            return true;
        }
        // Only the saver's own links (and root's) are followed: another
        // user's link, in a shared folder such as /tmp, could otherwise
        // point the save at any file the saver may write.
        if (info.st_uid != ::geteuid() && info.st_uid != 0) {
            if (error != nullptr) {
                *error = "it is a symbolic link of another user (uid " + std::to_string(info.st_uid) +
                         "); a save follows only the saver's own links";
            }
            return false;
        }
        if (hops == 40) return Fail(error, ELOOP);
        char buffer[4096];
        const ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer);
        if (n < 0) return Fail(error, errno);
        if (static_cast<std::size_t>(n) >= sizeof buffer) return Fail(error, ENAMETOOLONG);
        const std::string link(buffer, static_cast<std::size_t>(n));
        const std::string folder = ParentDirectory(target);
        target = (link[0] == '/' || folder.empty()) ? link : (folder == "/" ? "/" : folder + "/") + link;
    }
}

// The longest file name the folder takes.
std::size_t NameMax(const std::string& directory) {
    const long most = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<std::size_t>(most) : 255;
}

// Removes what earlier saves of this target left when they were killed
// between making their temporary file and renaming it: only names made
// exactly as a save makes them (stem.<pid>.<n>.tmp), only the saver's own
// regular files (never through a link), and only when no process <pid>
// runs any more (a save in progress elsewhere keeps its file).
void RemoveAbandonedTemporaries(const std::string& directory, const std::string& stem) {
    DIR* folder = ::opendir(directory.c_str());
    if (folder == nullptr) return;
    const int folderFd = ::dirfd(folder);
    while (const struct dirent* entry = ::readdir(folder)) {
        const unsigned long long pid = TemporaryNameOwner(entry->d_name, stem);
        if (pid == 0 || pid > 0x7FFFFFFF || static_cast<pid_t>(pid) == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const char* name = entry->d_name;
        struct stat info;
        if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        ::unlinkat(folderFd, name, 0);
    }
    ::closedir(folder);
}

}  // namespace

bool ReadRegularFile(const std::string& path, const SizeLimit& limit, std::string& out, std::string* error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer for ever; it changes nothing for a regular file.
    int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Fail(error, errno);
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        CloseQuietly(fd);
        return Fail(error, code);
    }
    if (!S_ISREG(info.st_mode)) {
        CloseQuietly(fd);
        if (error != nullptr) *error = KindOf(info.st_mode) + ", not a regular file";
        return false;
    }
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > limit.bytes) {
        CloseQuietly(fd);
        return TooLarge(error, limit);
    }
    std::string content;
    // Room for all of it at once (growing would leave copies of the bytes,
    // a key say, in freed memory; the block is wiped for the same reason),
    // and 64 bytes past the end: a reader that scans in blocks (the
    // dictionary file's parser) can then read the text where it lies
    // instead of copying it.
    content.reserve(static_cast<std::size_t>(info.st_size) + 64);
    char block[65536];
    struct WipedOnExit {
        char* bytes;
        std::size_t size;
        ~WipedOnExit() { WipeMemory(bytes, size); }
    } wiped{block, sizeof block};
    for (;;) {
        // One byte past the limit tells a file that grew while being read.
        const std::size_t room = limit.bytes + 1 - content.size();
        ssize_t n = ::read(fd, block, room < sizeof block ? room : sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            CloseQuietly(fd);
            return Fail(error, code);
        }
        if (n == 0) break;
        content.append(block, static_cast<std::size_t>(n));
        if (content.size() > limit.bytes) {
            CloseQuietly(fd);
            WipeMemory(&content[0], content.size());
            return TooLarge(error, limit);
        }
    }
    CloseQuietly(fd);
    out.swap(content);
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, std::string* error,
                           std::string* notice, bool secret) {
    if (notice != nullptr) notice->clear();
    const SaveCalls& calls = CurrentSaveCalls();
    std::string target;
    struct stat old;
    bool replacing = false;
    if (!ResolveLinks(path, target, old, replacing, error)) return false;
    if (replacing && !S_ISREG(old.st_mode)) {
        if (error != nullptr) *error = KindOf(old.st_mode) + "; only a regular file is replaced by a save";
        return false;
    }
    std::string directory = ParentDirectory(target);
    if (directory.empty()) directory = ".";
    // The temporary name must fit the folder's limit: a long name is cut
    // (the same way every time, so that abandoned ones are found again).
    const std::string stem = TemporaryStem(BaseName(target), NameMax(directory));
    RemoveAbandonedTemporaries(directory, stem);
    const std::string prefix = (directory == "/" ? "/" : directory + "/") + stem;

    // A fresh name beside the target (same file system, so rename is atomic).
    // Private while it is being filled when it replaces a file: it takes the
    // old file's permissions only once its owner is settled.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TemporaryName(prefix, static_cast<unsigned long long>(::getpid()), NextTemporaryNumber());
        FileHandle created = -1;
        const int code = calls.createNew(temp, replacing || secret, nullptr, &created);
        if (code == 0) fd = static_cast<int>(created);
        if (code != 0 && code != EEXIST) return Fail(error, code);
    }
    if (fd < 0) return Fail(error, EEXIST);

    auto abandon = [&](int code) {
        CloseQuietly(fd);
        ::unlink(temp.c_str());
        return Fail(error, code);
    };

    if (replacing) {
        std::string kept;
        // Owner first: changing it clears the set-id bits that the mode
        // below puts back.
        struct stat fresh;
        if (::fstat(fd, &fresh) == 0 && (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid)) {
            if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
                if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
                    kept = "the owner (uid " + std::to_string(old.st_uid) +
                           ") could not be kept; the file is now "
                           "the saver's (uid " +
                           std::to_string(fresh.st_uid) + ")";
                } else {
                    kept = "the owner and group (uid " + std::to_string(old.st_uid) + ", gid " +
                           std::to_string(old.st_gid) + ") could not be kept; the file is now the saver's (uid " +
                           std::to_string(fresh.st_uid) + ", gid " + std::to_string(fresh.st_gid) + ")";
                }
            }
        }
        if (::fchmod(fd, old.st_mode & 07777) != 0) return abandon(errno);
        if (old.st_nlink > 1) {
            const std::string links = "the file had " + std::to_string(old.st_nlink - 1) +
                                      " other hard link(s); they keep the previous content";
            kept = kept.empty() ? links : kept + "; " + links;
        }
        if (notice != nullptr) *notice = kept;
    }

    if (int code = calls.writeAll(fd, data, size)) return abandon(code);
    if (int code = calls.flush(fd)) return abandon(code);
    if (::close(fd) != 0 && errno != EINTR) {
        fd = -1;
        int code = errno;
        ::unlink(temp.c_str());
        return Fail(error, code);
    }
    fd = -1;
    if (int code = calls.replace(temp, target)) return abandon(code);

    // The rename itself must reach the disk, or a crash could bring the old
    // folder entry back.
    int dirFd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        SyncRetrying(dirFd);
        CloseQuietly(dirFd);
    }
    return true;
}

bool IsReadOnly(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return (info.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

bool CreateDirectories(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? true : Fail(error, ENOTDIR);
    }
    std::string parent = ParentDirectory(path);
    if (!parent.empty() && parent != path && !CreateDirectories(parent, error)) return false;
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return Fail(error, errno);
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return Fail(error, ENOTDIR);
    return true;
}

std::string ParentDirectory(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names "a/b"
    std::size_t slash = path.find_last_of('/', end - 1);
    if (slash == std::string::npos) return "";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::string TempDirectory() {
    const char* value = std::getenv("TMPDIR");
    std::string directory = (value != nullptr && value[0] != '\0') ? value : "/tmp";
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    return directory;
}

bool PrivateTempDirectory(std::string& out, std::string* error) {
    const std::string base = TempDirectory();
    const std::string name = "tolv-" + std::to_string(::geteuid());
    const std::string folder = (base == "/" ? "" : base) + "/" + name;
    auto refuse = [&](const std::string& why) {
        if (error != nullptr) *error = "the temporary folder " + folder + " is not private: " + why;
        return false;
    };
    const int baseFd = OpenRetrying(base.c_str(), O_RDONLY | O_DIRECTORY);
    if (baseFd < 0) {
        const int code = errno;
        if (error != nullptr)
            *error = "the temporary folder " + base + ": " + std::error_code(code, std::generic_category()).message();
        return false;
    }
    struct stat info;
    if (::fstat(baseFd, &info) != 0) {
        const int code = errno;
        CloseQuietly(baseFd);
        return Fail(error, code);
    }
    // Whoever may rename entries of the folder could swap ours for theirs.
    if ((info.st_uid != ::geteuid() && info.st_uid != 0) ||
        ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)) {
        CloseQuietly(baseFd);
        return refuse("other users may rename what " + base + " holds (owner uid " + std::to_string(info.st_uid) +
                      ", no sticky bit)");
    }
    if (::mkdirat(baseFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        const int code = errno;
        CloseQuietly(baseFd);
        return refuse(std::error_code(code, std::generic_category()).message());
    }
    int fd;
    do {
        fd = ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const int openError = errno;
    CloseQuietly(baseFd);
    if (fd < 0) {
        return refuse(openError == ELOOP || openError == ENOTDIR
                          ? "it is a symbolic link or not a directory; remove it"
                          : std::error_code(openError, std::generic_category()).message());
    }
    const bool known = ::fstat(fd, &info) == 0;
    CloseQuietly(fd);
    if (!known) return refuse("cannot be examined");
    if (info.st_uid != ::geteuid()) {
        return refuse("it belongs to uid " + std::to_string(info.st_uid) + ", not to this user (uid " +
                      std::to_string(::geteuid()) + "); remove it or set TMPDIR");
    }
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return refuse(std::string("its mode is ") + mode + ", not 0700; other users may reach it");
    }
    out = folder;
    return true;
}

std::size_t LongestFileName(const std::string& folder) { return NameMax(folder.empty() ? "." : folder); }

bool OnlyOwnerMayAccess(const std::string& path, std::string* error) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return Fail(error, errno);
    std::string why;
    if (!S_ISREG(info.st_mode)) {
        why = KindOf(info.st_mode) + ", not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        why = "it belongs to uid " + std::to_string(info.st_uid);
    } else if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        why = std::string("its mode is ") + mode + ", which lets others in";
    }
    if (!why.empty() && error != nullptr) *error = why;
    return why.empty();
}

bool HoldsExactly(const std::string& path, const void* data, std::size_t size, std::string* error) {
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return Fail(error, errno);
    struct stat info;
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                static_cast<unsigned long long>(info.st_size) == size;
    const unsigned char* expected = static_cast<const unsigned char*>(data);
    std::size_t at = 0;
    unsigned char block[65536];
    while (same) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0 && at == size;
            break;
        }
        const std::size_t got = static_cast<std::size_t>(n);
        same = got <= size - at && std::memcmp(block, expected + at, got) == 0;
        at += got;
    }
    CloseQuietly(fd);
    if (!same && error != nullptr) *error = "the file there is not the one just written (another writer replaced it)";
    return same;
}

std::string ExecutablePath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<std::size_t>(n));
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, std::string* error) {
    Close();
    // Without waiting: a FIFO nobody reads would block the open for ever.
    // 0600: a log may name what the user works on; an existing file keeps its mode.
    int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return Fail(error, errno);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        const std::string kind = KindOf(info.st_mode);
        CloseQuietly(fd);
        if (error != nullptr) *error = kind + ", not a file or a terminal";
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    return true;
}

bool AppendFile::Append(std::string_view bytes) {
    if (handle_ == kNoHandle) return false;
    return WriteAll(static_cast<int>(handle_), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 0;
}

void AppendFile::Close() {
    if (handle_ == kNoHandle) return;
    ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
}

const SaveCalls& SystemSaveCalls() {
    static const SaveCalls calls{&SystemCreateNew, &SystemWriteAll, &SystemFlush, &SystemReplace};
    return calls;
}

int DiskFullError() { return ENOSPC; }
int DiskFailureError() { return EIO; }

}  // namespace Files
}  // namespace TolvPlatform

namespace TolvPlatform {
namespace Files {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool WriteStandardOutput(const void* data, std::size_t size, std::string* error) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            *error = written < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace Files
}  // namespace TolvPlatform
