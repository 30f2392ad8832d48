// Files on Windows: kernel32 calls on 8-bit (ANSI) paths.
#include "platform/files.h"
#include "platform/files_test_hooks.h"


#include <windows.h>

namespace TolvPlatform {
namespace Files {

namespace {

std::string Describe(DWORD code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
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

}  // namespace

bool RegularFileSize(const std::string& path, std::size_t& size, std::string* error) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) return Fail(error, GetLastError());
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        if (error != nullptr) *error = "not a regular file";
        return false;
    }
    const unsigned long long bytes = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    size = static_cast<std::size_t>(bytes > static_cast<std::size_t>(-1) ? static_cast<std::size_t>(-1) : bytes);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& out, std::string* error) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(error, GetLastError());
    std::string content;
    char block[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, block, sizeof block, &n, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(file);
            return Fail(error, code);
        }
        if (n == 0) break;
        content.append(block, n);
    }
    CloseHandle(file);
    out.swap(content);
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size,
                           std::string* error) {
    const Fault fault = Hooks::CurrentFault();
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = path + "." + std::to_string(GetCurrentProcessId()) + "." +
               std::to_string(Hooks::NextTemporaryNumber()) + ".tmp";
        if (fault == Fault::kCreate) return Fail(error, ERROR_DISK_FULL);
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            return Fail(error, GetLastError());
        }
    }
    if (file == INVALID_HANDLE_VALUE) return Fail(error, ERROR_FILE_EXISTS);

    auto abandon = [&](DWORD code) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteFileA(temp.c_str());
        return Fail(error, code);
    };

    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const std::size_t half = size / 2;
    DWORD code = 0;
    if (!WriteAll(file, bytes, half, &code)) return abandon(code);
    if (fault == Fault::kWrite) return abandon(ERROR_DISK_FULL);
    Hooks::RunMidWriteHook();
    if (!WriteAll(file, bytes + half, size - half, &code)) return abandon(code);
    if (fault == Fault::kSync) return abandon(ERROR_WRITE_FAULT);
    if (!FlushFileBuffers(file)) return abandon(GetLastError());
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (fault == Fault::kRename) return abandon(ERROR_WRITE_FAULT);
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return abandon(GetLastError());
    }
    return true;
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

std::string ExecutablePath() {
    char buffer[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return "";
    return std::string(buffer, n);
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, std::string* error) {
    Close();
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
