// HostFileSystem: the reference IFileSystem, type "FileSystem".
// Stateless apart from the last error; any thread.
#pragma once

#include <string>

#include "host/host_object.h"

namespace TolvHost {

using TolvWorkFlow::ByteBuffer;

class HostFileSystem : public HostObject<TolvWorkFlow::IFileSystem> {
public:
    explicit HostFileSystem(Ownership ownership);

    // "$TEMP" alone or followed by a separator ('/' or '\') becomes the
    // user's private temporary folder (Files::PrivateTempDirectory, checked
    // on every call); the rest of the path is kept as it is. Every other
    // path ("$TEMPX", "a/$TEMP") is answered unchanged. False, with the
    // reason as the last error and out unchanged, when the private folder
    // is refused.
    bool ExpandPath(const String& path, String& out) override;
    // Writes exactly bytes.length bytes (0 <= length <= capacity, else
    // false), making missing folders, replacing the file atomically. Under
    // "$TEMP" the file is read back afterwards: true only when what is
    // there is what was written.
    bool WriteBuffer(const String& path, const ByteBuffer& bytes) override;

    // The expansion as a std::string; false with the reason in *error.
    static bool Expand(const std::string& path, std::string& out, std::string* error);
};

}  // namespace TolvHost
