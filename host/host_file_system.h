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
    // user's temporary folder; the rest of the path is kept as it is.
    // Every other path ("$TEMPX", "a/$TEMP") is answered unchanged.
    bool ExpandPath(const String& path, String& out) override;
    // Writes exactly bytes.length bytes (0 <= length <= capacity, else
    // false), making missing folders, replacing the file atomically.
    bool WriteBuffer(const String& path, const ByteBuffer& bytes) override;

    // The expansion as a std::string.
    static std::string Expand(const std::string& path);
};

}  // namespace TolvHost
