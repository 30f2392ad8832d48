// Files on Windows: kernel32 calls on 8-bit (ANSI) paths.
#include "platform/files.h"
#include "platform/files_shared.h"
#include "platform/files_save_calls.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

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

// The user this process runs as: its token's user, kept with the buffer
// that holds the SID.
class CurrentUser {
public:
    CurrentUser() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            code_ = GetLastError();
            return;
        }
        DWORD needed = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
        buffer_.resize(needed > 0 ? needed : 1);
        if (!GetTokenInformation(token, TokenUser, buffer_.data(), needed, &needed)) code_ = GetLastError();
        CloseHandle(token);
    }
    // Null when the user could not be found; Error() then says why.
    PSID Sid() const { return code_ == 0 ? reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid : nullptr; }
    DWORD Error() const { return code_; }

private:
    std::vector<unsigned char> buffer_;
    DWORD code_ = 0;
};

// What a new private file is created with: an access list that gives the
// current user everything and nobody else anything, protected from what
// the folder would pass on (the Windows form of 0600).
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity() {
        const PSID sid = user_.Sid();
        if (sid == nullptr) {
            code_ = user_.Error();
            return;
        }
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        ACL* acl = reinterpret_cast<ACL*>(acl_.data());
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            code_ = GetLastError();
            return;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // Null when it could not be built; Error() then says why.
    SECURITY_ATTRIBUTES* Attributes() { return code_ == 0 ? &attributes_ : nullptr; }
    DWORD Error() const { return code_; }

private:
    CurrentUser user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    DWORD code_ = 0;
};

// The access list of a file about to be replaced, as the security the
// file replacing it is created with: whoever could reach the old file
// reaches the new one, and nobody else, from its first moment.
class KeptAccess {
public:
    explicit KeptAccess(const std::string& path) {
        ACL* dacl = nullptr;
        code_ = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                      nullptr, &read_);
        if (code_ != ERROR_SUCCESS) {
            read_ = nullptr;
            return;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        const bool wasProtected =
            GetSecurityDescriptorControl(read_, &control, &revision) && (control & SE_DACL_PROTECTED);
        bool inherited = false, own = dacl == nullptr;
        for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
            void* entry = nullptr;
            if (!GetAce(dacl, i, &entry)) continue;
            (static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE ? inherited : own) = true;
        }
        // A list that only its folder passed on is passed on again by
        // creating the file without one. Any other is given as it stands,
        // protected unless part of it came from the folder: where the flag
        // is not read back (Wine keeps access as the mode) the folder's
        // entries would otherwise widen it.
        fromFolder_ = !wasProtected && inherited && !own;
        if (fromFolder_) return;
        if (!InitializeSecurityDescriptor(&given_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&given_, TRUE, dacl, FALSE) ||
            !SetSecurityDescriptorControl(&given_, SE_DACL_PROTECTED,
                                          wasProtected || !inherited ? SE_DACL_PROTECTED : 0)) {
            code_ = GetLastError();
        }
    }
    ~KeptAccess() {
        if (read_ != nullptr) LocalFree(read_);
    }
    KeptAccess(const KeptAccess&) = delete;
    KeptAccess& operator=(const KeptAccess&) = delete;

    // ERROR_SUCCESS, or why the list could not be read.
    DWORD Error() const { return code_; }
    // True when the old file's list came from its folder only.
    bool FromFolder() const { return fromFolder_; }
    // The descriptor to create the new file with (valid while this lives).
    const void* Descriptor() const { return &given_; }

private:
    DWORD code_ = ERROR_SUCCESS;
    PSECURITY_DESCRIPTOR read_ = nullptr;
    SECURITY_DESCRIPTOR given_{};
    bool fromFolder_ = false;
};

// Where the name of path starts: after its last separator or drive.
std::size_t NameStart(const std::string& path) {
    const std::size_t last = path.find_last_of("\\/:");
    return last == std::string::npos ? 0 : last + 1;
}

// True when no process pid runs any more. A process that cannot be opened
// for want of rights runs (another user's).
bool ProcessGone(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Removes what earlier saves of this target left when they were killed
// between making their temporary file and renaming it: only names made
// exactly as a save makes them (stem.<pid>.<n>.tmp), only the saver's own
// regular files (never a link or junction), and only when no process <pid>
// runs any more (a save in progress elsewhere keeps its file). folder is
// "" or ends with its separator.
void RemoveAbandonedTemporaries(const std::string& folder, const std::string& stem) {
    const CurrentUser user;
    if (user.Sid() == nullptr) return;
    WIN32_FIND_DATAA found;
    // The pattern also meets short (8.3) names; the long name is checked exactly.
    HANDLE search = FindFirstFileA((folder + stem + ".*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const unsigned long long pid = TemporaryNameOwner(found.cFileName, stem);
        if (pid == 0 || pid > 0xFFFFFFFFull || pid == GetCurrentProcessId()) continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (!ProcessGone(static_cast<DWORD>(pid))) continue;
        // Checked and removed through one handle: what is removed is what was checked.
        HANDLE file = CreateFileA((folder + found.cFileName).c_str(), READ_CONTROL | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info;
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const bool regular = GetFileInformationByHandle(file, &info) && GetFileType(file) == FILE_TYPE_DISK &&
                             !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        const bool mine = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                          nullptr, &descriptor) == ERROR_SUCCESS &&
                          owner != nullptr && EqualSid(owner, user.Sid());
        if (descriptor != nullptr) LocalFree(descriptor);
        if (regular && mine) {
            FILE_DISPOSITION_INFO disposition{TRUE};
            SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
        }
        CloseHandle(file);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// ---- the system's save calls ----

HANDLE HandleOf(FileHandle file) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }

int SystemCreateNew(const std::string& path, bool privateFile, const void* security, FileHandle* file) {
    // A private file is its owner's only from its first moment; one given
    // security has it from its first moment. Any other new file's access
    // follows its folder's.
    std::optional<OwnerOnlySecurity> owner;
    SECURITY_ATTRIBUTES given{sizeof given, const_cast<void*>(security), FALSE};
    SECURITY_ATTRIBUTES* attributes = security != nullptr ? &given : nullptr;
    if (security == nullptr && privateFile) {
        owner.emplace();
        attributes = owner->Attributes();
        if (attributes == nullptr) return static_cast<int>(owner->Error());
    }
    HANDLE created =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
                           std::string* notice, bool secret) {
    if (notice != nullptr) notice->clear();
    const SaveCalls& calls = CurrentSaveCalls();
    const DWORD existing = GetFileAttributesA(path.c_str());
    const bool replacing = existing != INVALID_FILE_ATTRIBUTES;
    if (replacing) {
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
    // The temporary name must fit both the volume's limit for one name and
    // the path limit: a long name is cut (the same way every time, so that
    // abandoned ones are found again).
    const std::string folder = path.substr(0, NameStart(path));
    const std::string name = path.substr(folder.size());
    const std::string stem = TemporaryStem(name, LongestFileName(folder));
    RemoveAbandonedTemporaries(folder, stem);
    // Saves of earlier versions named theirs after the file itself
    // (name.<pid>.<n>.tmp); what they left goes by the same rules.
    RemoveAbandonedTemporaries(folder, name);

    // A replacement is created with the old file's access; a secret, or a
    // replacement whose old access cannot be read, its owner's only.
    std::optional<KeptAccess> kept;
    if (replacing) kept.emplace(path);
    const bool keptKnown = kept && kept->Error() == ERROR_SUCCESS;
    const void* security = keptKnown && !kept->FromFolder() ? kept->Descriptor() : nullptr;
    const bool privateFile = keptKnown ? !kept->FromFolder() : replacing || secret;
    if (replacing && !keptKnown && notice != nullptr) {
        *notice =
            "its access rights could not be kept (" + Describe(kept->Error()) + "); the file is now its owner's only";
    }
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = TemporaryName(folder + stem, GetCurrentProcessId(), NextTemporaryNumber());
        FileHandle created = 0;
        const int code = calls.createNew(temp, privateFile, security, &created);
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
    const bool readOnly = replacing && (existing & FILE_ATTRIBUTE_READONLY);
    if (readOnly) SetFileAttributesA(path.c_str(), existing & ~FILE_ATTRIBUTE_READONLY);
    if (int replaced = calls.replace(temp, path)) {
        const DWORD code = static_cast<DWORD>(replaced);
        if (readOnly) SetFileAttributesA(path.c_str(), existing);
        return abandon(code);
    }
    if (readOnly) SetFileAttributesA(path.c_str(), GetFileAttributesA(path.c_str()) | FILE_ATTRIBUTE_READONLY);
    return true;
}

std::size_t LongestFileName(const std::string& folder) {
    // One name takes at most 255 characters on every file system Windows
    // writes (NTFS, the long names of FAT, exFAT); asking the volume costs
    // a device open per save, which Wine also reports on stderr for its Z:
    // drive. The 8-bit calls take a whole path of at most MAX_PATH - 1
    // characters, counted on the full path.
    constexpr std::size_t kComponent = 255;
    char full[4 * MAX_PATH];
    const DWORD n = GetFullPathNameA(folder.empty() ? "." : folder.c_str(), sizeof full, full, nullptr);
    const std::string base = (n > 0 && n < sizeof full) ? std::string(full, n) : folder;
    const std::size_t before = base.size() + (base.empty() || IsSeparator(base.back()) ? 0 : 1);
    const std::size_t byPath = MAX_PATH - 1 > before ? MAX_PATH - 1 - before : 0;
    return std::min(kComponent, byPath);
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

bool OnlyOwnerMayAccess(const std::string& path, std::string* error) {
    auto refuse = [error](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    const CurrentUser user;
    if (user.Sid() == nullptr) return Fail(error, user.Error());
    HANDLE file =
        CreateFileA(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(error, GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    const bool regular = GetFileInformationByHandle(file, &info) &&
                         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    PSID owner = nullptr;
    ACL* dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(file);
    if (code != ERROR_SUCCESS) return Fail(error, code);
    struct FreedOnExit {
        PSECURITY_DESCRIPTOR descriptor;
        ~FreedOnExit() { LocalFree(descriptor); }
    } freed{descriptor};
    if (!regular) return refuse("it is not a regular file");
    auto sidText = [](PSID sid) {
        char* text = nullptr;
        if (sid == nullptr || !ConvertSidToStringSidA(sid, &text)) return std::string("an unknown account");
        std::string result(text);
        LocalFree(text);
        return result;
    };
    if (owner == nullptr || !EqualSid(owner, user.Sid())) return refuse("it belongs to " + sidText(owner));
    if (dacl == nullptr) return refuse("it has no access list: everyone may reach it");
    // The system itself (Local System) may reach every file; Wine, which
    // keeps access as the file's mode, always lists it.
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
        return Fail(error, GetLastError());
    }
    std::string why;
    for (DWORD i = 0; i < dacl->AceCount && why.empty(); ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            why = "its access list cannot be read";
            break;
        }
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // takes nothing away from the owner's privacy
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            why = "its access list holds an entry of type " + std::to_string(header->AceType);
        } else if (header->AceFlags & INHERITED_ACE) {
            why = "its access list takes what its folder passes on";
        } else {
            PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
            if (!EqualSid(sid, user.Sid()) && !EqualSid(sid, system)) {
                why = "its access list lets " + sidText(sid) + " in";
            }
        }
    }
    FreeSid(system);
    return why.empty() ? true : refuse(why);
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
    // A new log is its owner's only (it may name what the user works on);
    // an existing one keeps its access list, which OPEN_ALWAYS leaves alone.
    OwnerOnlySecurity owner;
    if (owner.Attributes() == nullptr) return Fail(error, owner.Error());
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, owner.Attributes(),
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(error, GetLastError());
    handle_ = reinterpret_cast<long long>(file);
    return true;
}

bool AppendFile::Append(std::string_view bytes) {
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

bool StandardOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool WriteStandardOutput(const void* data, std::size_t size, std::string* error) {
    const char* at = static_cast<const char*>(data);
    const int descriptor = _fileno(stdout);
    while (size > 0) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        const int written = _write(descriptor, at, chunk);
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
