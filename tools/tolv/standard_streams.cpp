#include "tools/tolv/standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/files.h"
#include "host/read_limits.h"
#include "host/state_cipher.h"

namespace Tolv {

namespace fs = std::filesystem;

namespace {

// A folder only this user can enter, under a name nobody can guess: made
// with create_directory, which fails on anything already there (a planted
// link included), then closed to others before a file goes in.
bool MakePrivateFolder(std::string& folder, std::string* error) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "tolv-stream-%08x%08x", static_cast<unsigned>(random()),
                      static_cast<unsigned>(random()));
        const fs::path path = fs::path(TolvPlatform::Files::TempDirectory()) / name;
        std::error_code code;
        if (!fs::create_directory(path, code)) {
            if (code && code != std::errc::file_exists) {
                *error = "cannot make a temporary folder for '-': " + code.message();
                return false;
            }
            continue;
        }
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, code);
        if (code) {
            fs::remove(path, code);
            *error = "cannot make a temporary folder for '-' private";
            return false;
        }
        folder = path.string();
        return true;
    }
    *error = "cannot make a temporary folder for '-'";
    return false;
}

}  // namespace

bool ReadStandardInput(std::size_t limit, const char* what, std::string& out, std::string* error) {
    out.clear();
    char buffer[65536];
    // A small read (a key) is never moved while it grows, so no copy of it
    // stays behind in freed memory; the buffer is wiped after.
    // stdio's own buffer is skipped for it, for the same reason.
    if (limit <= 1024 * 1024) {
        out.reserve(limit + sizeof buffer);
        std::setvbuf(stdin, nullptr, _IONBF, 0);
    }
    std::size_t got;
    bool tooLarge = false;
    while (!tooLarge && (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        out.append(buffer, got);
        tooLarge = out.size() > limit;
    }
    TolvHost::WipeBytes(buffer, sizeof buffer);
    if (tooLarge) {
        *error = "-: standard input is larger than " + std::string(what) + " may be (" + std::to_string(limit / 1024) +
                 " KiB)";
        return false;
    }
    if (std::ferror(stdin)) {
        *error = "-: cannot read standard input";
        return false;
    }
    return true;
}

StreamFile::~StreamFile() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

bool StreamFile::Open(const std::string& given, bool forReading, std::string* error) {
    if (given != kStandardStream) {
        path_ = given;
        return true;
    }
    if (!MakePrivateFolder(folder_, error)) return false;
    path_ = folder_ + "/stdin.json";
    if (!forReading) return true;
    std::string text;
    const TolvPlatform::Files::SizeLimit& limit = TolvHost::ReadLimits::kDictionaryFile;
    if (!ReadStandardInput(limit.bytes, limit.what, text, error)) return false;
    if (!TolvPlatform::Files::ReplaceFileAtomically(path_, text.data(), text.size(), error)) {
        *error = "-: cannot keep standard input: " + *error;
        return false;
    }
    return true;
}

std::string StreamFile::Named(const std::string& message) const {
    if (folder_.empty()) return message;
    std::string text = message;
    for (std::size_t at = text.find(path_); at != std::string::npos; at = text.find(path_, at + 1)) {
        text.replace(at, path_.size(), kStandardStream);
    }
    return text;
}

bool StreamFile::WriteOut(std::string* error) const {
    if (folder_.empty()) return true;
    std::string text;
    if (!TolvPlatform::Files::ReadRegularFile(path_, TolvHost::ReadLimits::kDictionaryFile, text, error)) {
        *error = "-: " + *error;
        return false;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        *error = std::string("cannot write the output") + (errno != 0 ? ": " + std::string(std::strerror(errno)) : "");
        // Said here; the end of main need not say it again.
        std::clearerr(stdout);
        return false;
    }
    return true;
}

}  // namespace Tolv
