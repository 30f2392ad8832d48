#include "host/host_file_system.h"

#include "platform/files.h"

namespace TolvHost {

namespace {

constexpr char kTempPrefix[] = "$TEMP";
constexpr std::size_t kTempPrefixLength = sizeof kTempPrefix - 1;

}  // namespace

HostFileSystem::HostFileSystem(Ownership ownership)
    : HostObject(TolvWorkFlow::kFileSystemType, TolvWorkFlow::kFileSystemInterface, ownership) {}

std::string HostFileSystem::Expand(const std::string& path) {
    if (path.compare(0, kTempPrefixLength, kTempPrefix) != 0) return path;
    if (path.size() > kTempPrefixLength && path[kTempPrefixLength] != '/' && path[kTempPrefixLength] != '\\') {
        return path;
    }
    return TolvPlatform::Files::TempDirectory() + path.substr(kTempPrefixLength);
}

bool HostFileSystem::ExpandPath(const String& path, String& out) {
    out = Expand(path.text != nullptr ? path.text : "").c_str();
    return true;
}

bool HostFileSystem::WriteBuffer(const String& path, const ByteBuffer& bytes) {
    const std::string file = Expand(path.text != nullptr ? path.text : "");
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
    return true;
}

}  // namespace TolvHost
