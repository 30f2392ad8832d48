// Files on Windows: kernel32 calls on 8-bit (ANSI) paths.
#include "platform/files.h"
#include "platform/files_shared.h"
#include "platform/files_save_calls.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace TolvPlatform {
namespace Files {

namespace {

std::string Describe(DWORD code) {
    char* text = nullptr;
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = (n > 0 && text != nullptr) ? std::string(text, n) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.')) {
        result.pop_back();
    }
    return result;
}

bool Fail(std::string* error, DWORD code) {
    if (error != nullptr) *error = Describe(code);
    return false;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool WriteAll(HANDLE file, const unsigned char* data, std::size_t size, DWORD* code) {
    while (size > 0) {
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr)) {
            *code = GetLastError();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// ---- the system's save calls ----

HANDLE HandleOf(FileHandle file) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }

int SystemCreateNew(const std::string& path, bool, FileHandle* file) {
    // A new file's access follows its folder's; nothing to narrow here.
    HANDLE created = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    *file = static_cast<FileHandle>(reinterpret_cast<intptr_t>(created));
    return 0;
}

int SystemWriteAll(FileHandle file, const void* data, std::size_t size) {
    DWORD code = 0;
    return WriteAll(HandleOf(file), static_cast<const unsigned char*>(data), size, &code) ? 0 : static_cast<int>(code);
}

int SystemFlush(FileHandle file) { return FlushFileBuffers(HandleOf(file)) ? 0 : static_cast<int>(GetLastError()); }

int SystemReplace(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : static_cast<int>(GetLastError());
}

}  // namespace

bool ReadRegularFile(const std::string& path, const SizeLimit& limit, std::string& out, std::string* error) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (error != nullptr) *error = "it is a directory, not a regular file";
        return false;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(error, GetLastError());
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        if (error != nullptr) *error = "it is a device or a pipe, not a regular file";
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        DWORD code = GetLastError();
        CloseHandle(file);
        return Fail(error, code);
    }
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit.bytes) {
        CloseHandle(file);
        return TooLarge(error, limit);
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(size.QuadPart));
    char block[65536];
    struct WipedOnExit {
        char* bytes;
        std::size_t size;
        ~WipedOnExit() { SecureZeroMemory(bytes, size); }
    } wiped{block, sizeof block};
    for (;;) {
        // One byte past the limit tells a file that grew while being read.
        const std::size_t room = limit.bytes + 1 - content.size();
        DWORD n = 0;
        if (!ReadFile(file, block, room < sizeof block ? static_cast<DWORD>(room) : sizeof block, &n, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(file);
            return Fail(error, code);
        }
        if (n == 0) break;
        content.append(block, n);
        if (content.size() > limit.bytes) {
            CloseHandle(file);
            return TooLarge(error, limit);
        }
    }
    CloseHandle(file);
    out.swap(content);
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, std::string* error,
                           std::string* notice, bool) {
    if (notice != nullptr) notice->clear();
    const SaveCalls& calls = CurrentSaveCalls();
    const DWORD existing = GetFileAttributesA(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if (existing & FILE_ATTRIBUTE_DIRECTORY) {
            if (error != nullptr) *error = "it is a directory; only a regular file is replaced by a save";
            return false;
        }
        if (existing & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (error != nullptr) *error = "it is a symbolic link or junction; a save does not follow it";
            return false;
        }
        HANDLE probe = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            const DWORD type = GetFileType(probe);
            CloseHandle(probe);
            if (type != FILE_TYPE_DISK) {
                if (error != nullptr) *error = "it is a device or a pipe; only a regular file is replaced by a save";
                return false;
            }
        }
    }
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp =
            path + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(NextTemporaryNumber()) + ".tmp";
        FileHandle created = 0;
        const int code = calls.createNew(temp, true, &created);
        if (code == 0) file = HandleOf(created);
        if (code != 0 && static_cast<DWORD>(code) != ERROR_FILE_EXISTS) return Fail(error, static_cast<DWORD>(code));
    }
    if (file == INVALID_HANDLE_VALUE) return Fail(error, ERROR_FILE_EXISTS);

    auto abandon = [&](DWORD code) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteFileA(temp.c_str());
        return Fail(error, code);
    };

    const FileHandle handle = static_cast<FileHandle>(reinterpret_cast<intptr_t>(file));
    if (int code = calls.writeAll(handle, data, size)) return abandon(static_cast<DWORD>(code));
    if (int code = calls.flush(handle)) return abandon(static_cast<DWORD>(code));
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    // A read-only file stays read-only, as its mode is kept on Linux; the
    // attribute would otherwise refuse the replacement itself (whoever
    // asked to save over it has been asked for --force by then).
    const bool readOnly = existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY);
    if (readOnly) SetFileAttributesA(path.c_str(), existing & ~FILE_ATTRIBUTE_READONLY);
    if (int replaced = calls.replace(temp, path)) {
        const DWORD code = static_cast<DWORD>(replaced);
        if (readOnly) SetFileAttributesA(path.c_str(), existing);
        return abandon(code);
    }
    if (readOnly) SetFileAttributesA(path.c_str(), GetFileAttributesA(path.c_str()) | FILE_ATTRIBUTE_READONLY);
    return true;
}

bool IsReadOnly(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
}

bool CreateDirectories(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? true : Fail(error, ERROR_DIRECTORY);
    }
    std::string parent = ParentDirectory(path);
    if (!parent.empty() && parent != path && !CreateDirectories(parent, error)) return false;
    if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return Fail(error, GetLastError());
    }
    return true;
}

std::string ParentDirectory(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && IsSeparator(path[end - 1])) --end;
    std::size_t slash = std::string::npos;
    for (std::size_t i = end; i > 0; --i) {
        if (IsSeparator(path[i - 1])) {
            slash = i - 1;
            break;
        }
    }
    if (slash == std::string::npos) return "";
    while (slash > 0 && IsSeparator(path[slash - 1])) --slash;
    if (slash == 0) return path.substr(0, 1);
    if (slash == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
    return path.substr(0, slash);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string TempDirectory() {
    char buffer[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    std::string directory = (n > 0 && n < sizeof buffer) ? std::string(buffer, n) : std::string("C:\\Windows\\Temp");
    while (directory.size() > 3 && IsSeparator(directory.back())) directory.pop_back();
    return directory;
}

bool PrivateTempDirectory(std::string& out, std::string*) {
    out = TempDirectory();
    return true;
}

bool HoldsExactly(const std::string& path, const void* data, std::size_t size, std::string* error) {
    std::string content;
    if (!ReadRegularFile(path, SizeLimit{size, "the file just written"}, content, error)) return false;
    if (content.size() == size && (size == 0 || std::memcmp(content.data(), data, size) == 0)) return true;
    if (error != nullptr) *error = "the file there is not the one just written (another writer replaced it)";
    return false;
}

std::string ExecutablePath() {
    char buffer[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return "";
    return std::string(buffer, n);
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, std::string* error) {
    Close();
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(error, GetLastError());
    handle_ = reinterpret_cast<long long>(file);
    return true;
}

bool AppendFile::Append(const std::string& bytes) {
    if (handle_ == kNoHandle) return false;
    DWORD code = 0;
    return WriteAll(reinterpret_cast<HANDLE>(handle_), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), &code);
}

void AppendFile::Close() {
    if (handle_ == kNoHandle) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNoHandle;
}

const SaveCalls& SystemSaveCalls() {
    static const SaveCalls calls{&SystemCreateNew, &SystemWriteAll, &SystemFlush, &SystemReplace};
    return calls;
}

int DiskFullError() { return static_cast<int>(ERROR_DISK_FULL); }
int DiskFailureError() { return static_cast<int>(ERROR_WRITE_FAULT); }

}  // namespace Files
}  // namespace TolvPlatform

namespace TolvPlatform {
namespace Files {

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace Files
}  // namespace TolvPlatform
