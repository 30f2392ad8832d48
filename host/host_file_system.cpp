/*
 * Leads paths that begin with $TEMP into a private folder and writes a byte block as a whole file.
 * Both interface methods go through Expand, so a path is read the same way in either. WriteBuffer
 * then checks the buffer, makes the folder, replaces the file and, for $TEMP paths, compares the
 * result with the bytes given; it stops at the first failure and leaves the reason as the last
 * error.
 */
#include "host/host_file_system.h"

#include "platform/files.h"

namespace TolvHost {

namespace {

constexpr char kTempPrefix[] = "$TEMP";
constexpr std::size_t kTempPrefixLength = sizeof kTempPrefix - 1;

}  // namespace

HostFileSystem::HostFileSystem(Ownership ownership)
    : HostObject(TolvWorkFlow::kFileSystemType, TolvWorkFlow::kFileSystemInterface, ownership) {}

namespace {

bool IsTempPath(const std::string& path) {
    // A path shorter than the prefix simply compares unequal, so the index on the next line stays
    // within the string.
    if (path.compare(0, kTempPrefixLength, kTempPrefix) != 0) return false;
    return path.size() == kTempPrefixLength || path[kTempPrefixLength] == '/' || path[kTempPrefixLength] == '\\';
}

}  // namespace

bool HostFileSystem::Expand(const std::string& path, std::string& out, std::string* error) {
    if (!IsTempPath(path)) {
        out = path;
        return true;
    }
    std::string folder;
    if (!TolvPlatform::Files::PrivateTempDirectory(folder, error)) return false;
    // The separator stays with the rest: if the folder is /t, $TEMP/a.bin gives /t/a.bin and $TEMP
    // alone gives /t.
    out = folder + path.substr(kTempPrefixLength);
    return true;
}

bool HostFileSystem::ExpandPath(const String& path, String& out) {
    std::string expanded, problem;
    if (!Expand(path.text != nullptr ? path.text : "", expanded, &problem)) {
        SetLastError(problem);
        return false;
    }
    out = expanded.c_str();
    return true;
}

bool HostFileSystem::WriteBuffer(const String& path, const ByteBuffer& bytes) {
    const std::string given = path.text != nullptr ? path.text : "";
    std::string file, refused;
    if (!Expand(given, file, &refused)) {
        SetLastError(given + ": " + refused);
        return false;
    }
    // A negative length would become a huge size in the casts below. Length 0 is accepted even
    // with null data.
    if (bytes.length < 0 || bytes.length > bytes.capacity || (bytes.length > 0 && bytes.data == nullptr)) {
        SetLastError(file + ": the buffer's length is outside its block");
        return false;
    }
    std::string problem;
    const std::string folder = TolvPlatform::Files::ParentDirectory(file);
    if (!folder.empty() && !TolvPlatform::Files::CreateDirectories(folder, &problem)) {
        SetLastError(file + ": cannot make the folder " + folder + ": " + problem);
        return false;
    }
    if (!TolvPlatform::Files::ReplaceFileAtomically(file, bytes.data, static_cast<std::size_t>(bytes.length),
                                                    &problem)) {
        SetLastError(file + ": cannot write: " + problem);
        return false;
    }
    // What is read from the private folder later must be these bytes.
    if (IsTempPath(given) &&
        !TolvPlatform::Files::HoldsExactly(file, bytes.data, static_cast<std::size_t>(bytes.length), &problem)) {
        SetLastError(file + ": " + problem);
        return false;
    }
    return true;
}

}  // namespace TolvHost
