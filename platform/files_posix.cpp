// Files on Linux: POSIX calls, retried on EINTR.
#include "platform/files.h"
#include "platform/files_test_hooks.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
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

std::string BaseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out, std::string* error) {
    int fd = OpenRetrying(path.c_str(), O_RDONLY);
    if (fd < 0) return Fail(error, errno);
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        CloseQuietly(fd);
        return Fail(error, EISDIR);
    }
    std::string content;
    if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
    char block[65536];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            CloseQuietly(fd);
            return Fail(error, code);
        }
        if (n == 0) break;
        content.append(block, static_cast<std::size_t>(n));
    }
    CloseQuietly(fd);
    out.swap(content);
    return true;
}

bool RegularFileSize(const std::string& path, std::size_t& size, std::string* error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return Fail(error, errno);
    if (!S_ISREG(info.st_mode)) {
        if (error != nullptr) *error = "not a regular file";
        return false;
    }
    size = static_cast<std::size_t>(info.st_size);
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size,
                           std::string* error) {
    const Fault fault = Hooks::CurrentFault();
    std::string directory = ParentDirectory(path);
    if (directory.empty()) directory = ".";
    const std::string prefix = (directory == "/" ? "/" : directory + "/") + "." + BaseName(path);

    // A fresh name beside the target (same file system, so rename is atomic).
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix + "." + std::to_string(::getpid()) + "." +
               std::to_string(Hooks::NextTemporaryNumber()) + ".tmp";
        if (fault == Fault::kCreate) return Fail(error, ENOSPC);
        fd = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno != EEXIST) return Fail(error, errno);
    }
    if (fd < 0) return Fail(error, EEXIST);

    auto abandon = [&](int code) {
        CloseQuietly(fd);
        ::unlink(temp.c_str());
        return Fail(error, code);
    };

    // Keep the mode of the file being replaced (a private file stays private).
    struct stat old;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
    }

    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const std::size_t half = size / 2;
    if (int code = WriteAll(fd, bytes, half)) return abandon(code);
    if (fault == Fault::kWrite) return abandon(ENOSPC);
    Hooks::RunMidWriteHook();
    if (int code = WriteAll(fd, bytes + half, size - half)) return abandon(code);
    if (fault == Fault::kSync) return abandon(EIO);
    if (int code = SyncRetrying(fd)) return abandon(code);
    if (::close(fd) != 0 && errno != EINTR) {
        fd = -1;
        int code = errno;
        ::unlink(temp.c_str());
        return Fail(error, code);
    }
    fd = -1;
    if (fault == Fault::kRename) return abandon(EIO);
    if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);

    // The rename itself must reach the disk, or a crash could bring the old
    // folder entry back.
    int dirFd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        SyncRetrying(dirFd);
        CloseQuietly(dirFd);
    }
    return true;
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

std::string ExecutablePath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<std::size_t>(n));
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, std::string* error) {
    Close();
    int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) return Fail(error, errno);
    handle_ = fd;
    return true;
}

bool AppendFile::Append(const std::string& bytes) {
    if (handle_ == kNoHandle) return false;
    return WriteAll(static_cast<int>(handle_), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size()) == 0;
}

void AppendFile::Close() {
    if (handle_ == kNoHandle) return;
    ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
}



}  // namespace Files
}  // namespace TolvPlatform

namespace TolvPlatform {
namespace Files {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace Files
}  // namespace TolvPlatform
